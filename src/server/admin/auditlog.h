// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace zotipsd {

class TipStore;
struct AuditFilter;

// The audit's small interface for the code that changes things: one entry per change, with who
// made it, what it was, its subject and the fields before and after (never a password, a hash, a
// secret or a token). Recorded inside the change's transaction, after the change, so that the
// change and its entry are kept together or not at all. Nothing changes or deletes an entry.
class AuditLog
{
public:
    struct Verdict
    {
        qint64 entries = 0;
        qint64 firstBroken = 0; // 0: the chain is whole
        QString why;
    };

    explicit AuditLog(TipStore &store) : m_store(store) {}

    bool record(const QString &who, const QString &what, const QString &subject, const QJsonObject &before = {},
                const QJsonObject &after = {});
    // The whole chain read in order and every link checked; nothing when the store failed.
    std::optional<Verdict> verify();

    // The filter bounded to the days since and until (eight digits at UTC+8, both included, either
    // empty for no bound); false when one is no day.
    static bool boundToDays(AuditFilter &filter, const QString &since, const QString &until);

    static QString tipSubject(qint64 id);
    static QString imageSubject(const QString &name);
    static QString accountSubject(const QString &name);
    // Whom a failed sign-in names when its name is no account's.
    static QString unknownName();

private:
    TipStore &m_store;
};

} // namespace zotipsd
