// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace zotipsd {

// The admin token file's token: the bootstrap admin, in the API as a bearer token and on the
// dashboard as the password of the name "token". A new token ends every dashboard session that the
// old one opened, since each holds its token's fingerprint.
class AdminAuth
{
public:
    static constexpr int kMinTokenLength = 32;

    AdminAuth() = default;
    explicit AdminAuth(QByteArray token) : m_token(std::move(token)) {}

    // The first line of the file, without surrounding blanks, when it is a good token in a regular
    // file that only its owner (and its group, to read) may use; else why not, and how to make one.
    static std::optional<AdminAuth> fromTokenFile(const QString &path, QString *why);
    // The first line of a file that holds a secret of the same form, by the same rules; `what`
    // names it in the reasons.
    static std::optional<QByteArray> readSecretFile(const QString &path, const QString &what, QString *why);
    static bool isGoodToken(const QByteArray &token);

    bool enabled() const { return !m_token.isEmpty(); }
    bool operator==(const AdminAuth &other) const { return equalInConstantTime(m_token, other.m_token); }
    bool isToken(const QByteArray &candidate) const;
    // An Authorization header holding "Bearer <token>".
    bool authorizesBearer(const QByteArray &authorization) const;
    // What names this token without giving it away: its sessions keep it; empty when disabled.
    QByteArray fingerprint() const;

    static QByteArray bearerOf(const QByteArray &authorization);
    static bool equalInConstantTime(const QByteArray &a, const QByteArray &b);

private:
    QByteArray m_token;
};

} // namespace zotipsd
