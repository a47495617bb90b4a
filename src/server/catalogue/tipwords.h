// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace zotipsd {

class TipDocument;

// A tip's audience and days as the console says them to an operator.
class TipWords
{
public:
    static QString audience(const TipDocument &tip);
    // The same of an audience given member by member (users: 0 all, 1 new, 2 existing).
    static QString audience(int users, const QList<qint64> &templateTypes, const QList<qint64> &channelTypes,
                            const QStringList &sonChannelTypes, const std::optional<int> &maxTipsTimes);
    static QString days(const TipDocument &tip);
    // An eight-digit day as "25 Dec 2026".
    static QString day(const QString &day);
    // An instant (seconds since 1970) at UTC+8 as "25 Dec 2026 14:05".
    static QString instant(qint64 secondsSinceEpoch);
    // Clicks per pop as a percentage, "–" without pops.
    static QString clickThrough(qint64 clicks, qint64 pops);
};

} // namespace zotipsd
