// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "adminauth.h"
#include "browserrequest.h"
#include "httpserver.h"
#include "operator.h"

#include <functional>
#include <memory>
#include <variant>

namespace zotipsd {

class TipStore;

// The door of every console page and form: the browser's session read on the store's thread,
// its operator's role against what the page needs, and a form's Origin and session-bound token.
// Every refusal is 403 with its reason; a browser that is not signed in gets the sign-in page.
class ConsoleGate
{
public:
    struct Hooks
    {
        std::function<std::shared_ptr<const AdminAuth>()> auth;
        // Runs work on the store's thread.
        std::function<void(std::function<void(TipStore &)>)> onStore;
        // The same for a page's or a form's first step: respond is answered once, by work, or
        // with the store's refusal when it did not take work within its deadline.
        std::function<void(std::function<void(TipStore &, const HttpServer::Respond &)>, HttpServer::Respond)> onStoreInTime;
    };
    using Work = std::function<HttpReply(TipStore &, const Operator &, const BrowserRequest &)>;
    // Work that answers later, from any thread, through respond.
    using LaterWork = std::function<void(TipStore &, const Operator &, const BrowserRequest &, const HttpServer::Respond &respond)>;

    explicit ConsoleGate(Hooks hooks) : m_hooks(std::move(hooks)) {}

    // A page for an operator of at least `needed`, made by work on the store's thread.
    HttpServer::Answer page(const HttpRequest &request, Role needed, Work work) const;
    // A form post of an operator of at least `needed` from this server's own page, with the
    // form token of the operator's session.
    HttpServer::Answer post(const HttpRequest &request, Role needed, Work work) const;
    HttpServer::Answer postLater(const HttpRequest &request, Role needed, LaterWork work) const;
    // Work's answer, made on the store's thread.
    HttpServer::Answer onStore(std::function<HttpReply(TipStore &)> work) const;
    void run(std::function<void(TipStore &)> work) const { m_hooks.onStore(std::move(work)); }
    std::shared_ptr<const AdminAuth> auth() const { return m_hooks.auth(); }

    // The sign-in page, with an error above the form when there is one.
    static HttpReply signInPage(TipStore &store, const BrowserRequest &request, const QString &error = {}, int status = 200);
    static HttpReply message(const QString &text, int status);
    static HttpReply unavailable();
    static HttpReply seeOther(const QString &location);
    // An answer made off the server's thread, handed on to the one who waits for it.
    static void deliver(HttpServer::Answer answer, const HttpServer::Respond &respond);
    static const QString &notFromHere();

private:
    HttpServer::Answer signedIn(const HttpRequest &request, Role needed, bool isPost, LaterWork work) const;
    static LaterWork answering(Work work);
    // The browser's operator, or the answer that refuses it.
    static std::variant<Operator, HttpReply> admit(TipStore &store, const BrowserRequest &browser, const AdminAuth &auth, Role needed,
                                                   bool isPost);

    Hooks m_hooks;
};

} // namespace zotipsd
