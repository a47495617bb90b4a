// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tipdocument.h"
#include "tipstore.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace zotipsd {

// A campaign is the tips of one tag. Its variants are those of its tips that share a priority and
// an audience, as the module's draw chooses between them; of these, the ones offered in the period
// are compared, against the one of the lowest number, the control. The unit is the session: a
// session is shown one variant (the draw keeps it), and its pops are not independent of each other,
// so each variant's rate is the share of the sessions shown it that clicked it. Each variant's lift
// over the control is the ratio of the two rates less one, with its interval and a two-sided z-test
// on the log of that ratio, at 95 % corrected for the number of variants compared (Bonferroni);
// a count of 0 gets half a session added to each cell (Haldane and Anscombe).
class CampaignComparison
{
public:
    static constexpr double kLevel = 0.95;
    // Why a tip of the campaign is not among the variants compared.
    static inline const QString kOtherGroup = QStringLiteral("another priority or audience, so not drawn against these");

    enum class Role { Control, Variant, NotCompared };
    struct Lift
    {
        double lift = 0; // the variant's rate over the control's, less 1
        double low = 0;
        double high = 0;
        double p = 1; // two-sided, uncorrected
        bool shown = false; // p below the corrected level: the variant differs from the control
    };
    struct Row
    {
        TipDocument tip;
        Role role = Role::NotCompared;
        QString why; // NotCompared: why not, in words
        TipFigures figures; // pops and clicks in the period
        SessionFigures sessions;
        std::optional<Lift> lift; // a variant's, once both it and the control were shown
        QList<TipChange> changes; // in the period
    };
    struct Period
    {
        QString firstDay;
        QString lastDay;
    };

    // The campaign of `anchor` (its tag), with anchor's variants compared; tips: the catalogue.
    static CampaignComparison of(const TipDocument &anchor, const QList<TipDocument> &tips, const Period &period,
                                 const QList<DayFigures> &figures, const QHash<QString, SessionFigures> &sessions,
                                 const QList<TipChange> &changes);
    // The variant against the control, with `comparisons` variants compared in all.
    static std::optional<Lift> liftOf(const SessionFigures &control, const SessionFigures &variant, int comparisons);
    // Tips of one tag, priority and audience: the module's weighted choice picks one of them.
    static bool areVariants(const TipDocument &a, const TipDocument &b);
    // Whether a tip is offered on some day of the period (enabled, its days meeting it, and shown
    // by the module at all).
    static bool offeredIn(const TipDocument &tip, const Period &period);
    // The test as the console and the API state it.
    static QString testWords();

    QString tag;
    QList<Row> rows; // control first, then the variants, then the rest, each by number
    int comparisons = 0;
    qint64 campaignSessions = 0; // set by the caller: the sessions that saw any tip of the tag, each once

    QJsonObject toJson() const;
};

} // namespace zotipsd
