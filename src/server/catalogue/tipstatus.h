// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zotipsd {

class TipDocument;

// Whether a request can get a tip today, and if not, why: "live" only for a tip the catalogue
// would answer to some request today and the module would then show.
class TipStatus
{
public:
    enum class State { Live, Scheduled, Ended, Disabled, NeverShown, Outranked };

    State state = State::Live;
    // Outranked: the tip of higher priority offered today whose audience holds all of this one's
    // (the highest such priority, then the lowest id).
    qint64 outrankedBy = 0;
    // Live: tips of higher priority offered today whose audiences share part of this one's, the
    // first of each audience; where they meet, they are chosen instead.
    QList<qint64> partlyOutrankedBy;
    QStringList partlyOutrankedWhere; // the audience where each of them meets this one, in words
    // TipDocument::ShowProblem bits of the tip, whatever its state.
    quint8 showProblems = 0;

    // The status of every tip on the day today (eight digits at UTC+8), in the order of tips.
    static QList<TipStatus> of(const QList<TipDocument> &tips, const QString &today);
    // The states as the console names them, in the order of State: its filters and its sort.
    static const QStringList &words();
    QString word() const;
    // The state with its reason: "outranked by tip 12", "never shown: style 1 without content".
    QString says() const;
    // What else an operator should know of a tip a request can get: the parts of its audience
    // taken by tips of higher priority, a link that opens nothing.
    QStringList notes() const;
};

} // namespace zotipsd
