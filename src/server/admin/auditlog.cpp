// SPDX-License-Identifier: Apache-2.0
#include "auditlog.h"

#include "serverclock.h"
#include "tipstore.h"

#include <QDateTime>

namespace zotipsd {

namespace {
// Writes audit entries and proves that the stored ones still form an unbroken hash chain.
// Recording fills in an entry's texts and hands it to the store with the current time. Verifying
// pages through the entries oldest first, carrying the running count and the last hash from page
// to page, then compares both with the end the store keeps. The static helpers turn day texts into
// a filter's millisecond bounds and build subject texts.
constexpr int kVerifyStep = 1000;
} // namespace

bool AuditLog::record(const QString &who, const QString &what, const QString &subject, const QJsonObject &before, const QJsonObject &after)
{
    AuditEntry entry;
    entry.who = who;
    entry.what = what;
    entry.subject = subject;
    entry.before = AuditEntry::textOf(before);
    entry.after = AuditEntry::textOf(after);
    return m_store.operators().appendAudit(entry, QDateTime::currentMSecsSinceEpoch());
}

// Each entry's number follows the one before, it holds that one's hash, and its own hash is what
// its fields make; the chain's end names the last entry, so one taken off the end is found too.
std::optional<AuditLog::Verdict> AuditLog::verify()
{
    Verdict verdict;
    QByteArray previous = AuditEntry::firstPreviousHash();
    AuditFilter filter;
    filter.oldestFirst = true;
    filter.limit = kVerifyStep;
    for (;;) {
        const std::optional<QList<AuditEntry>> entries = m_store.operators().auditEntries(filter);
        if (!entries)
            return std::nullopt;
        for (const AuditEntry &entry : *entries) {
            const qint64 expected = verdict.entries + 1;
            // Numbers start at 1 without gaps: after 41 sound entries the next must be 42, so
            // meeting 43 reports 42 as missing.
            if (entry.id != expected)
                return Verdict{verdict.entries, expected, QStringLiteral("entry %1 is missing").arg(expected)};
            if (entry.previousHash != previous)
                return Verdict{verdict.entries, entry.id, QStringLiteral("entry %1 does not hold the hash of the entry before it").arg(entry.id)};
            if (entry.hash != entry.chainHash())
                return Verdict{verdict.entries, entry.id, QStringLiteral("entry %1 is not what its hash says it was").arg(entry.id)};
            previous = entry.hash;
            ++verdict.entries;
        }
        // A short page is the last one. With exactly 1000 entries a second, empty page ends the
        // loop, so constLast() is not reached on an empty list.
        if (entries->size() < kVerifyStep)
            break;
        filter.afterId = entries->constLast().id;
    }
    const std::optional<std::pair<qint64, QByteArray>> end = m_store.operators().auditEnd();
    if (!end)
        return std::nullopt;
    if (end->first != verdict.entries || end->second != previous)
        return Verdict{verdict.entries, verdict.entries + 1,
                       QStringLiteral("the chain ends at entry %1, but %2 entries are there").arg(end->first).arg(verdict.entries)};
    return verdict;
}

bool AuditLog::boundToDays(AuditFilter &filter, const QString &since, const QString &until)
{
    // Both days are checked before the filter is touched, so a false return leaves it as it was.
    if ((!since.isEmpty() && !isDayText(since)) || (!until.isEmpty() && !isDayText(until)))
        return false;
    filter.fromMs = since.isEmpty() ? 0 : startOfDayAtUtc8(since) * 1000;
    // The bound is the start of the day after until, which keeps the whole of that day in:
    // 20240131 gives the start of 20240201 at UTC+8.
    filter.untilMs = until.isEmpty() ? 0 : startOfDayAtUtc8(dayBefore(until, -1)) * 1000;
    return true;
}

QString AuditLog::tipSubject(qint64 id)
{
    return QStringLiteral("tip:%1").arg(id);
}

QString AuditLog::imageSubject(const QString &name)
{
    return QStringLiteral("image:") + name;
}

QString AuditLog::accountSubject(const QString &name)
{
    return QStringLiteral("account:") + name;
}

QString AuditLog::unknownName()
{
    // Parentheses and spaces are not allowed in account names, so this text cannot be taken for a
    // real account.
    return QStringLiteral("(an unknown name)");
}

} // namespace zotipsd
