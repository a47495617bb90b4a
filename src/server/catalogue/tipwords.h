// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

namespace zotipsd {

class TipDocument;

// A tip's state, audience and days as the console says them to an operator.
class TipWords
{
public:
    // "live", "scheduled", "ended" or "disabled", on the day today (UTC+8).
    static QString status(const TipDocument &tip, const QString &today);
    static QString audience(const TipDocument &tip);
    static QString days(const TipDocument &tip);
    // An eight-digit day as "25 Dec 2026".
    static QString day(const QString &day);
    // Clicks per pop as a percentage, "–" without pops.
    static QString clickThrough(qint64 clicks, qint64 pops);
};

} // namespace zotipsd
