// SPDX-License-Identifier: Apache-2.0
#include "secretbox.h"

#include "adminauth.h"

#include <sodium.h>

namespace zotipsd {

// Seals secrets under a key hashed from a key file's text, and opens them again. The constructor
// fills m_key, and seal and open only read it, so both need a box made from the same text. They
// share one layout: the nonce first, then what secretbox makes of the secret.
std::optional<SecretBox> SecretBox::fromKeyFile(const QString &path, QString *why)
{
    const std::optional<QByteArray> key = AdminAuth::readSecretFile(path, QStringLiteral("secret key"), why);
    return key ? std::optional<SecretBox>(SecretBox(*key)) : std::nullopt;
}

SecretBox::SecretBox(const QByteArray &keyText) : m_key(crypto_secretbox_KEYBYTES, '\0')
{
    // Hashing brings a text of another length to exactly the size the cipher takes. A change here
    // makes everything sealed before unreadable.
    crypto_generichash(reinterpret_cast<unsigned char *>(m_key.data()), size_t(m_key.size()),
                       reinterpret_cast<const unsigned char *>(keyText.constData()), size_t(keyText.size()), nullptr, 0);
}

QByteArray SecretBox::seal(const QByteArray &secret) const
{
    // The nonce is 24 bytes and the tag 16, so a secret of 20 bytes takes 60, or 80 characters of
    // base64.
    QByteArray sealed(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + secret.size(), '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(sealed.data());
    // A fresh nonce for each call: repeating one under the same key would give away how two
    // secrets relate.
    randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(secret.constData()),
                          size_t(secret.size()), bytes, reinterpret_cast<const unsigned char *>(m_key.constData()));
    return sealed.toBase64();
}

std::optional<QByteArray> SecretBox::open(const QByteArray &sealed) const
{
    const QByteArray bytes = QByteArray::fromBase64(sealed);
    const qsizetype overhead = qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    // The size is tested before the subtraction below, which would go negative on a short input.
    if (!enabled() || bytes.size() < overhead)
        return std::nullopt;
    QByteArray secret(bytes.size() - overhead, '\0');
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(secret.data()), in + crypto_secretbox_NONCEBYTES,
                                   size_t(bytes.size()) - crypto_secretbox_NONCEBYTES, in,
                                   reinterpret_cast<const unsigned char *>(m_key.constData())) != 0)
        return std::nullopt;
    return secret;
}

} // namespace zotipsd
