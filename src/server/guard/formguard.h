// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

namespace zotipsd {

struct BrowserRequest;

// What the sign-in form, the one form a browser posts before it has a session, carries and is
// checked for: the post comes from a page of this server (its Origin names the host it was sent
// to), and it holds a hidden field that only a server of this store can make for the browser's
// form cookie, keyed with the store's shared secret. A page on another origin, another port of the
// same host included, can send neither: it may plant a cookie there, but cannot sign it.
class FormGuard
{
public:
    static constexpr const char *kCookieName = "zotipsd_form";
    static constexpr const char *kFieldName = "form_token";

    // For a page that shows the form: the browser's form cookie, or a new one to set.
    FormGuard(const BrowserRequest &request, const QByteArray &key);

    // The Set-Cookie header to send with the page, empty when the browser has its cookie.
    QByteArray setCookieHeader() const;
    // The hidden input the form carries.
    QString hiddenField() const;

    // A form post from this server's own page with a field that belongs to its cookie.
    static bool accepts(const BrowserRequest &request, const QByteArray &key);
    // The hidden input of a form with this token.
    static QString hiddenFieldOf(const QByteArray &token);

private:
    static QByteArray fieldFor(const QByteArray &key, const QByteArray &cookie);

    QByteArray m_cookie;
    QByteArray m_field;
    bool m_isNew = false;
};

} // namespace zotipsd
