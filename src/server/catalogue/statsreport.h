// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace zotipsd {

// One statistics report as the module sends it: a session report or an event report whose eid
// names the action and the tip.
struct StatsReport
{
    enum class Kind { Session, Event };

    Kind kind = Kind::Event;
    QString query; // the report as it came, kept whole
    QString sessionId;
    QString action; // pop, click, close or disappear
    QString tag;
    QString num;
    int tipsTimes = 0;
    QString zouid;
    qint64 receivedAt = 0;
    QString day; // of receipt, at UTC+8

    static constexpr qsizetype kMaxZouidBytes = 64;
    static constexpr qsizetype kMaxEidBytes = 512;

    // Nothing when the query is not a report the module could have sent: every field, once
    // percent-decoded, valid UTF-8 without control characters, and each within its bound.
    static std::optional<StatsReport> fromQuery(const QByteArray &rawQuery, qint64 receivedAt);
};

} // namespace zotipsd
