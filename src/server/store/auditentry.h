// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace zotipsd {

// One entry of the audit: who did what to which subject, when, with the fields before and after
// (compact JSON objects, "{}" for none). Each entry holds the hash of the one before it and its
// own, made from that and its fields, so an entry changed, taken out or put in breaks the chain.
struct AuditEntry
{
    qint64 id = 0;   // 1, 2, 3 ... in the order of the chain
    qint64 atMs = 0; // milliseconds since 1970 UTC
    QString who;     // an account's name, "token", or "cli:" and the system user
    QString what;    // "tip.edit", "account.role", "session.sign-in" ...
    QString subject; // "tip:12", "image:NAME", "account:NAME"; empty for none
    QByteArray before = QByteArrayLiteral("{}");
    QByteArray after = QByteArrayLiteral("{}");
    QByteArray previousHash;
    QByteArray hash;

    // The hash the first entry holds as its previous one.
    static QByteArray firstPreviousHash();
    static QByteArray textOf(const QJsonObject &fields);
    // The hash made from previousHash and the fields: what `hash` must be.
    QByteArray chainHash() const;
    // As `zotipsd audit` prints it: its time at UTC and at UTC+8, and the before and after as objects.
    QJsonObject toJson() const;
};

} // namespace zotipsd
