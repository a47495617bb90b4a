// SPDX-License-Identifier: Apache-2.0
#include "consolegate.h"

#include "dashboardpage.h"
#include "formguard.h"
#include "returntarget.h"
#include "serverclock.h"
#include "sessionguard.h"
#include "tipstore.h"

namespace zotipsd {

using Answer = HttpServer::Answer;

// One text for two checks, the Origin in postLater and the form token in admit, so the answer does
// not tell which of them failed.
const QString &ConsoleGate::notFromHere()
{
    static const QString text = QStringLiteral("This form did not come from this server's page, so nothing was changed.");
    return text;
}

HttpReply ConsoleGate::message(const QString &text, int status)
{
    return DashboardPage::reply(DashboardPage::message(text), status);
}

HttpReply ConsoleGate::unavailable()
{
    return message(QStringLiteral("The database is not available."), 503);
}

// A browser follows a 303 with a GET, so reloading the page after a change does not post the form
// again.
HttpReply ConsoleGate::seeOther(const QString &location)
{
    return HttpReply{303, QByteArrayLiteral("text/plain"), {}, {{"Location", location.toUtf8()}}};
}

// An Answer is either a reply, sent at once, or a Later, which takes respond over and must call it
// itself.
void ConsoleGate::deliver(Answer answer, const HttpServer::Respond &respond)
{
    if (HttpReply *reply = std::get_if<HttpReply>(&answer))
        respond(std::move(*reply));
    else
        std::get<HttpServer::Later>(answer)(respond);
}

// Before sign-in there is no session to bind a form token to, so FormGuard makes the form's hidden
// field and cookie from the request and the server's secret. Without the secret the answer is 503.
HttpReply ConsoleGate::signInPage(TipStore &store, const BrowserRequest &request, const QString &error, int status)
{
    const std::optional<QByteArray> secret = store.operators().serverSecret();
    if (!secret)
        return unavailable();
    const FormGuard guard(request, *secret);
    HttpReply page = DashboardPage::reply(DashboardPage::loginForm(error, guard.hiddenField(), ReturnTarget::of(request)), status);
    if (!guard.setCookieHeader().isEmpty())
        page.withHeader("Set-Cookie", guard.setCookieHeader());
    return page;
}

// Reads no session and checks no role, so work gets no operator. Nothing runs until the server
// calls the Later.
Answer ConsoleGate::onStore(std::function<HttpReply(TipStore &)> work) const
{
    return HttpServer::Later([onStore = m_hooks.onStoreInTime, work = std::move(work)](const HttpServer::Respond &respond) {
        onStore([work](TipStore &store, const HttpServer::Respond &answer) { answer(work(store)); }, respond);
    });
}

ConsoleGate::LaterWork ConsoleGate::answering(Work work)
{
    return [work = std::move(work)](TipStore &store, const Operator &signedIn, const BrowserRequest &request, const HttpServer::Respond &respond) {
        respond(work(store, signedIn, request));
    };
}

Answer ConsoleGate::page(const HttpRequest &request, Role needed, Work work) const
{
    return signedIn(request, needed, false, answering(std::move(work)));
}

Answer ConsoleGate::post(const HttpRequest &request, Role needed, Work work) const
{
    return postLater(request, needed, answering(std::move(work)));
}

// The Origin is checked first, so a form from elsewhere is refused without any work on the store's
// thread.
Answer ConsoleGate::postLater(const HttpRequest &request, Role needed, LaterWork work) const
{
    if (!BrowserRequest::of(request).isSameOrigin())
        return Answer(message(notFromHere(), 403));
    return signedIn(request, needed, true, std::move(work));
}

// The order decides the answer: a session that can be read, a signed-in operator, the form's
// token, and last the role.
std::variant<Operator, HttpReply> ConsoleGate::admit(TipStore &store, const BrowserRequest &browser, const AdminAuth &auth, Role needed,
                                                    bool isPost)
{
    // The outer optional is empty when the session could not be read, the inner one when nobody is
    // signed in; mixing them up would send operators to sign in while the database is down.
    const std::optional<std::optional<Operator>> session = SessionGuard::signedIn(store, browser, auth, nowSeconds());
    if (!session)
        return unavailable();
    if (!*session && isPost)
        return message(QStringLiteral("Sign in first; nothing was changed."), 403);
    // /dashboard shows the sign-in form in place; other pages redirect to a sign-in address that
    // is made from the request.
    if (!*session)
        return browser.path == "/dashboard" ? signInPage(store, browser) : seeOther(ReturnTarget::signInAddress(browser));
    const Operator &signedIn = **session;
    if (isPost && !SessionGuard::carriesFormToken(signedIn, browser))
        return message(notFromHere(), 403);
    if (const QString why = whyRefused(signedIn.role, needed); !why.isEmpty())
        return message(isPost ? why + QStringLiteral(" Nothing was changed.") : why, 403);
    return signedIn;
}

Answer ConsoleGate::signedIn(const HttpRequest &request, Role needed, bool isPost, LaterWork work) const
{
    // The request is copied into a BrowserRequest, as the work runs after this call has returned.
    // The shared pointer keeps the AdminAuth alive until then, even if the hook hands out another
    // meanwhile.
    return HttpServer::Later([onStore = m_hooks.onStoreInTime, browser = BrowserRequest::of(request), auth = m_hooks.auth(), needed, isPost,
                              work = std::move(work)](const HttpServer::Respond &respond) {
        onStore([browser, auth, needed, isPost, work](TipStore &store, const HttpServer::Respond &answer) {
            std::variant<Operator, HttpReply> admitted = admit(store, browser, *auth, needed, isPost);
            if (HttpReply *refusal = std::get_if<HttpReply>(&admitted))
                return answer(std::move(*refusal));
            // The operator lives in admitted and ends with this lambda, so a LaterWork that
            // answers afterwards must keep its own copy, as ConsoleRoutes::tipsPost does.
            work(store, std::get<Operator>(admitted), browser, answer);
        }, respond);
    });
}

} // namespace zotipsd
