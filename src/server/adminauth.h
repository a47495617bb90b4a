#pragma once

#include <QByteArray>

class QHttpServerRequest;

namespace zotipsd {

// The admin token and the dashboard's session cookie. A cookie is its expiry signed with the
// token, so every server that shares the token accepts it and none keeps sessions in memory.
class AdminAuth
{
public:
    static constexpr qint64 kSessionSeconds = 12 * 3600;
    static constexpr const char *kCookieName = "zotipsd_session";

    AdminAuth() = default;
    explicit AdminAuth(QByteArray token) : m_token(std::move(token)) {}

    // The first line of the file, without surrounding blanks; empty (no admin) when unreadable.
    static AdminAuth fromTokenFile(const QString &path);

    bool enabled() const { return !m_token.isEmpty(); }
    bool isToken(const QByteArray &candidate) const;
    // A bearer token in the Authorization header, or a valid session cookie.
    bool authorizes(const QHttpServerRequest &request) const;
    QByteArray sessionCookieHeader(qint64 now) const;

private:
    QByteArray signature(const QByteArray &expiry) const;
    bool isValidCookie(const QByteArray &value, qint64 now) const;

    QByteArray m_token;
};

} // namespace zotipsd
