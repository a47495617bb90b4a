// SPDX-License-Identifier: Apache-2.0
#include "formguard.h"

#include "adminauth.h"
#include "browserrequest.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace zotipsd {

FormGuard::FormGuard(const BrowserRequest &request, const QByteArray &key) : m_cookie(request.cookieNamed(kCookieName))
{
    // A cookie of the right length is kept, so fields in pages already open still belong to it; a
    // missing one has length 0 and is replaced.
    if (m_cookie.size() != 32) {
        quint32 random[4];
        QRandomGenerator::system()->fillRange(random);
        // Four 32-bit numbers are 16 bytes, hence the 32 hex digits that the length checks expect.
        m_cookie = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
        m_isNew = true;
    }
    m_field = fieldFor(key, m_cookie);
}

QByteArray FormGuard::setCookieHeader() const
{
    if (!m_isNew)
        return {};
    return QByteArray(kCookieName) + '=' + m_cookie + "; Path=/dashboard; HttpOnly; SameSite=Strict";
}

QString FormGuard::hiddenField() const
{
    return hiddenFieldOf(m_field);
}

QString FormGuard::hiddenFieldOf(const QByteArray &token)
{
    return QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">").arg(QLatin1String(kFieldName), QString::fromLatin1(token));
}

bool FormGuard::accepts(const BrowserRequest &request, const QByteArray &key)
{
    const QByteArray cookie = request.cookieNamed(kCookieName);
    // The length check refuses a post without the cookie before any field is computed. A missing
    // form field is empty and cannot equal the 64 hex digits.
    return request.isSameOrigin() && cookie.size() == 32
           && AdminAuth::equalInConstantTime(request.form.value(kFieldName), fieldFor(key, cookie));
}

QByteArray FormGuard::fieldFor(const QByteArray &key, const QByteArray &cookie)
{
    // The leading text keeps this HMAC apart from others made under the same key for another
    // purpose.
    return QMessageAuthenticationCode::hash("zotipsd form " + cookie, key, QCryptographicHash::Sha256).toHex();
}

} // namespace zotipsd
