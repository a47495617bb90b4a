// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "adminauth.h"

#include <QByteArray>
#include <QString>

namespace zotipsd {

struct HttpRequest;

// What every state-changing form of the dashboard carries and is checked for: the post comes
// from a page of this server (its Origin names the host it was sent to), and it holds a hidden
// field that only this server can make for the browser's form cookie. A page on another origin,
// another port of the same host included, can send neither: it may plant a cookie there, but
// cannot sign it.
class FormGuard
{
public:
    static constexpr const char *kCookieName = "zotipsd_form";
    static constexpr const char *kFieldName = "form_token";

    // For a page that shows a form: the browser's form cookie, or a new one to set.
    FormGuard(const HttpRequest &request, const AdminAuth &auth);

    // The Set-Cookie header to send with the page, empty when the browser has its cookie.
    QByteArray setCookieHeader() const;
    // The hidden input every form on the page carries.
    QString hiddenField() const;

    // A form post from this server's own page with a field that belongs to its cookie.
    static bool accepts(const HttpRequest &request, const AdminAuth &auth);

private:
    static QByteArray fieldFor(const AdminAuth &auth, const QByteArray &cookie);
    static bool isSameOrigin(const HttpRequest &request);

    QByteArray m_cookie;
    QByteArray m_field;
    bool m_isNew = false;
};

} // namespace zotipsd
