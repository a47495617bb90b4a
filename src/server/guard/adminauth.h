// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace zotipsd {

// The admin token and the dashboard's session cookie. A cookie is its expiry signed with the
// token, so every server that shares the token accepts it, none keeps sessions in memory, and a
// new token ends every session at once.
class AdminAuth
{
public:
    static constexpr qint64 kSessionSeconds = 12 * 3600;
    static constexpr const char *kCookieName = "zotipsd_session";
    static constexpr int kMinTokenLength = 32;

    AdminAuth() = default;
    explicit AdminAuth(QByteArray token) : m_token(std::move(token)) {}

    // The first line of the file, without surrounding blanks, when it is a good token in a regular
    // file that only its owner (and its group, to read) may use; else why not, and how to make one.
    static std::optional<AdminAuth> fromTokenFile(const QString &path, QString *why);
    static bool isGoodToken(const QByteArray &token);

    bool enabled() const { return !m_token.isEmpty(); }
    bool operator==(const AdminAuth &other) const { return equalInConstantTime(m_token, other.m_token); }
    bool isToken(const QByteArray &candidate) const;
    // An Authorization header holding "Bearer <token>".
    bool authorizesBearer(const QByteArray &authorization) const;
    // A Cookie header holding a session cookie this token signed and that has not expired.
    bool authorizesCookie(const QByteArray &cookieHeader, qint64 now) const;
    QByteArray sessionCookieHeader(qint64 now) const;
    static QByteArray clearedCookieHeader();
    // A keyed digest of text under the token, for values the server hands out and checks later.
    QByteArray sign(const QByteArray &text) const;

    static QByteArray cookieValue(const QByteArray &cookieHeader, const QByteArray &name);
    static bool equalInConstantTime(const QByteArray &a, const QByteArray &b);

private:
    bool isValidCookie(const QByteArray &value, qint64 now) const;

    QByteArray m_token;
};

} // namespace zotipsd
