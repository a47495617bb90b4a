/*
 * Decides whether an HTTP request may act as the admin, by one token read from a file. A request
 * with a Bearer header is judged by that alone, even if it also has a cookie. Otherwise its
 * session cookie must hold an expiry in seconds that is still ahead and a matching HMAC-SHA256 of
 * it, keyed with the token. No session is kept here, so a changed token ends those signed with the
 * old one.
 */
#include "adminauth.h"

#include "serverclock.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QMessageAuthenticationCode>

namespace zotipsd {

namespace {

bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the whole length, so the time taken does not tell how many
    // leading bytes agree.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

QByteArray cookieValue(const QByteArray &cookieHeader, const QByteArray &name)
{
    for (const QByteArray &pair : cookieHeader.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        if (trimmed.startsWith(name + '='))
            return trimmed.mid(name.size() + 1);
    }
    return {};
}

} // namespace

AdminAuth AdminAuth::fromTokenFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return AdminAuth(file.readLine(4096).trimmed());
}

bool AdminAuth::isToken(const QByteArray &candidate) const
{
    return enabled() && equalInConstantTime(candidate, m_token);
}

bool AdminAuth::authorizes(const QHttpServerRequest &request) const
{
    if (!enabled())
        return false;
    const QByteArray authorization = request.value(QByteArrayLiteral("Authorization"));
    if (authorization.startsWith("Bearer "))
        return isToken(authorization.mid(7).trimmed());
    return isValidCookie(cookieValue(request.value(QByteArrayLiteral("Cookie")), kCookieName), nowSeconds());
}

QByteArray AdminAuth::sessionCookieHeader(qint64 now) const
{
    const QByteArray expiry = QByteArray::number(now + kSessionSeconds);
    return QByteArray(kCookieName) + '=' + expiry + '.' + signature(expiry) + "; Path=/; Max-Age="
           + QByteArray::number(kSessionSeconds) + "; HttpOnly; SameSite=Strict";
}

QByteArray AdminAuth::signature(const QByteArray &expiry) const
{
    return QMessageAuthenticationCode::hash("zotipsd session " + expiry, m_token, QCryptographicHash::Sha256).toHex();
}

bool AdminAuth::isValidCookie(const QByteArray &value, qint64 now) const
{
    const qsizetype dot = value.indexOf('.');
    // Position 0 means an empty expiry and -1 no dot at all; both are refused before anything is
    // parsed.
    if (dot <= 0)
        return false;
    const QByteArray expiry = value.left(dot);
    bool isNumber = false;
    const qint64 expiresAt = expiry.toLongLong(&isNumber);
    return isNumber && expiresAt > now && equalInConstantTime(value.mid(dot + 1), signature(expiry));
}

} // namespace zotipsd
