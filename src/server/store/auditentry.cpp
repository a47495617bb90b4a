// SPDX-License-Identifier: Apache-2.0
#include "auditentry.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace zotipsd {

// Links audit entries by hash and renders them as JSON. The first entry starts from a fixed
// previous hash, and chainHash() covers previousHash and the stored texts, so previousHash must be
// set before it is called.
QByteArray AuditEntry::firstPreviousHash()
{
    return QByteArray(64, '0');
}

QByteArray AuditEntry::textOf(const QJsonObject &fields)
{
    // QJsonObject keeps its keys sorted, so equal fields give equal bytes whatever order they were
    // inserted in.
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

// The stored texts themselves, each a JSON string of an array, so that no field can run into the next.
QByteArray AuditEntry::chainHash() const
{
    // The order and the decimal text of the numbers are part of the hash: changing either breaks
    // every stored chain.
    const QJsonArray fields{QString::number(id), QString::number(atMs), who, what, subject, QString::fromUtf8(before), QString::fromUtf8(after)};
    return QCryptographicHash::hash(previousHash + '\n' + QJsonDocument(fields).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256).toHex();
}

QJsonObject AuditEntry::toJson() const
{
    // An atMs of 0 prints as 1970-01-01T00:00:00.000Z and 1970-01-01T08:00:00.000+08:00.
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC);
    // The stored hash is printed, not recomputed; a before or after that does not parse shows as
    // {}.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("at"), utc.toString(Qt::ISODateWithMs)},
            {QStringLiteral("atUtc8"), utc.toOffsetFromUtc(8 * 3600).toString(Qt::ISODateWithMs)},
            {QStringLiteral("who"), who},
            {QStringLiteral("what"), what},
            {QStringLiteral("subject"), subject},
            {QStringLiteral("before"), QJsonDocument::fromJson(before).object()},
            {QStringLiteral("after"), QJsonDocument::fromJson(after).object()},
            {QStringLiteral("previousHash"), QString::fromLatin1(previousHash)},
            {QStringLiteral("hash"), QString::fromLatin1(hash)}};
}

} // namespace zotipsd
