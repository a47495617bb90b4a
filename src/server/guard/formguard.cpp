// SPDX-License-Identifier: Apache-2.0
#include "formguard.h"

#include "httprequest.h"

#include <QRandomGenerator>

namespace zotipsd {

FormGuard::FormGuard(const HttpRequest &request, const AdminAuth &auth)
    : m_cookie(AdminAuth::cookieValue(request.header("Cookie"), kCookieName))
{
    if (m_cookie.size() != 32) {
        quint32 random[4];
        QRandomGenerator::system()->fillRange(random);
        m_cookie = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
        m_isNew = true;
    }
    m_field = fieldFor(auth, m_cookie);
}

QByteArray FormGuard::setCookieHeader() const
{
    if (!m_isNew)
        return {};
    return QByteArray(kCookieName) + '=' + m_cookie + "; Path=/dashboard; HttpOnly; SameSite=Strict";
}

QString FormGuard::hiddenField() const
{
    return QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">").arg(QLatin1String(kFieldName), QString::fromLatin1(m_field));
}

bool FormGuard::accepts(const HttpRequest &request, const AdminAuth &auth)
{
    const QByteArray cookie = AdminAuth::cookieValue(request.header("Cookie"), kCookieName);
    return isSameOrigin(request) && cookie.size() == 32
           && AdminAuth::equalInConstantTime(request.form.value(kFieldName), fieldFor(auth, cookie));
}

QByteArray FormGuard::fieldFor(const AdminAuth &auth, const QByteArray &cookie)
{
    return auth.sign("zotipsd form " + cookie);
}

// Browsers send Origin with every form post; the page that sent it must be this server's, as the
// browser reached it (the Host it sent the post to), behind a proxy with TLS too.
bool FormGuard::isSameOrigin(const HttpRequest &request)
{
    const QByteArray origin = request.header("Origin");
    const QByteArray host = request.header("Host");
    return !host.isEmpty() && (origin == "http://" + host || origin == "https://" + host);
}

} // namespace zotipsd
