// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace zotipsd {

// Secrets the server must read back, such as the second factor's, sealed before they reach the
// database (libsodium's secretbox: XSalsa20 and Poly1305) under a key kept outside it, in a file
// of its own that every server and the command line read: the database alone gives none away.
class SecretBox
{
public:
    SecretBox() = default;
    // The key from a file of the admin token file's form and rules.
    static std::optional<SecretBox> fromKeyFile(const QString &path, QString *why);
    explicit SecretBox(const QByteArray &keyText);

    bool enabled() const { return !m_key.isEmpty(); }
    // A random nonce and the sealed bytes, in base64.
    QByteArray seal(const QByteArray &secret) const;
    // Nothing when it was sealed under another key, or changed.
    std::optional<QByteArray> open(const QByteArray &sealed) const;

private:
    QByteArray m_key;
};

} // namespace zotipsd
