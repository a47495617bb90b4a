// SPDX-License-Identifier: Apache-2.0
#include "apitokens.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <sodium.h>

namespace zotipsd {

QByteArray ApiTokens::make()
{
    QByteArray bytes(32, '\0');
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    // 32 bytes give 43 characters without padding, exactly what looksLike asks for after the
    // prefix.
    return kPrefix + bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool ApiTokens::looksLike(const QByteArray &bearer)
{
    static const QRegularExpression form(QStringLiteral("^zot_[A-Za-z0-9_-]{43}$"));
    return form.match(QString::fromLatin1(bearer)).hasMatch();
}

QByteArray ApiTokens::hashOf(const QByteArray &token)
{
    // Unsalted, so the same token gives the same 64 hex digits each time and can be found by its
    // hash.
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

} // namespace zotipsd
