// SPDX-License-Identifier: Apache-2.0
#include "campaigncomparison.h"

#include <QJsonArray>
#include <cmath>

namespace zotipsd {

namespace {

// Numbers as numbers where both are ("2" before "10"), else as texts.
bool lowerNumber(const TipDocument &a, const TipDocument &b)
{
    bool aIsNumber = false;
    bool bIsNumber = false;
    const qlonglong x = a.propertyTagNum().toLongLong(&aIsNumber);
    const qlonglong y = b.propertyTagNum().toLongLong(&bIsNumber);
    if (aIsNumber && bIsNumber && x != y)
        return x < y;
    // A number sorts before any other text. Equal numbers written differently, such as "7" and
    // "07", go on to the text comparison, and the id settles equal texts, so the order does not
    // depend on the input's.
    if (aIsNumber != bIsNumber)
        return aIsNumber;
    return a.propertyTagNum() != b.propertyTagNum() ? a.propertyTagNum() < b.propertyTagNum() : a.id < b.id;
}

// The z for which a two-sided test has the given p: erfc is monotonic, so halving finds it to
// well below the digits shown.
double criticalZ(double p)
{
    double low = 0;
    double high = 40;
    for (int i = 0; i < 200; ++i) {
        const double middle = (low + high) / 2;
        (std::erfc(middle / std::sqrt(2.0)) > p ? low : high) = middle;
    }
    return (low + high) / 2;
}

QString whyNotCompared(const TipDocument &tip, const TipDocument &anchor)
{
    // Called only for tips left out of the comparison. The first reason that applies is given, so
    // the last line is reached only when the tip's days miss the period.
    if (!CampaignComparison::areVariants(tip, anchor))
        return CampaignComparison::kOtherGroup;
    if (!tip.enabled())
        return QStringLiteral("disabled");
    if (tip.showProblems() != 0)
        return QStringLiteral("never shown by the module");
    return QStringLiteral("not offered in this period");
}

QJsonObject liftJson(const CampaignComparison::Lift &lift)
{
    return {{QStringLiteral("lift"), lift.lift}, {QStringLiteral("low"), lift.low}, {QStringLiteral("high"), lift.high},
            {QStringLiteral("p"), lift.p}, {QStringLiteral("differs"), lift.shown}};
}

} // namespace

bool CampaignComparison::areVariants(const TipDocument &a, const TipDocument &b)
{
    return a.propertyTag() == b.propertyTag() && a.priority() == b.priority() && a.users() == b.users()
           && a.templateTypes() == b.templateTypes() && a.channelTypes() == b.channelTypes() && a.sonChannelTypes() == b.sonChannelTypes();
}

bool CampaignComparison::offeredIn(const TipDocument &tip, const Period &period)
{
    // Both ends count: a tip whose first day is the period's last day was offered. An empty day
    // sets no bound on that side.
    const bool started = tip.firstDay().isEmpty() || tip.firstDay() <= period.lastDay;
    const bool notEnded = tip.lastDay().isEmpty() || tip.lastDay() >= period.firstDay;
    return tip.enabled() && tip.showProblems() == 0 && started && notEnded;
}

std::optional<CampaignComparison::Lift> CampaignComparison::liftOf(const SessionFigures &control, const SessionFigures &variant, int comparisons)
{
    if (control.shown <= 0 || variant.shown <= 0)
        return std::nullopt;
    double xc = double(control.clicked);
    double nc = double(control.shown);
    double xv = double(variant.clicked);
    double nv = double(variant.shown);
    // A count of 0 would put log(0) or 1/0 into the formulas, and two full counts would make the
    // error 0. All four cells get the half, so each shown count grows by 1: 0 of 100 against 5 of
    // 100 becomes 0.5/101 against 5.5/101, a lift of 10.
    if (xc == 0 || xv == 0 || xc == nc || xv == nv) {
        xc += 0.5;
        nc += 1;
        xv += 0.5;
        nv += 1;
    }
    const double logRatio = std::log((xv / nv) / (xc / nc));
    const double error = std::sqrt(1 / xv - 1 / nv + 1 / xc - 1 / nc);
    // The allowed error is shared among the comparisons: 0.05 for one variant, 0.025 each for two.
    // The max keeps a count of 0 from dividing by zero.
    const double alpha = (1 - kLevel) / std::max(1, comparisons);
    const double z = criticalZ(alpha);
    Lift lift;
    lift.lift = std::exp(logRatio) - 1;
    // The interval is symmetric on the log scale only, and its low end stays above -1. With
    // control 100 of 1000, variant 130 of 1000 and one comparison, the lift is 0.30, the interval
    // about 0.017 to 0.66 and p about 0.036. That differs at 0.05, but would not with two
    // comparisons at 0.025.
    lift.low = std::exp(logRatio - z * error) - 1;
    lift.high = std::exp(logRatio + z * error) - 1;
    lift.p = std::erfc(std::abs(logRatio / error) / std::sqrt(2.0));
    lift.shown = lift.p < alpha;
    return lift;
}

CampaignComparison CampaignComparison::of(const TipDocument &anchor, const QList<TipDocument> &tips, const Period &period,
                                          const QList<DayFigures> &figures, const QHash<QString, SessionFigures> &sessions,
                                          const QList<TipChange> &changes)
{
    CampaignComparison comparison;
    comparison.tag = anchor.propertyTag();
    QHash<QString, TipFigures> sums;
    // Rows are added up by number alone, with no look at tag or day, so the caller must pass
    // figures already narrowed to this campaign and period.
    for (const DayFigures &row : figures)
        sums[row.num].addCounts(row.figures);
    QList<Row> compared;
    QList<Row> others;
    for (const TipDocument &tip : tips) {
        if (tip.propertyTag() != anchor.propertyTag())
            continue;
        // The braces fill Row's fields in their declared order, so a change to that order must be
        // made here too. A tip without figures or sessions gets default ones.
        Row row{tip, Role::NotCompared, {}, sums.value(tip.propertyTagNum()), sessions.value(tip.propertyTagNum()), std::nullopt, {}};
        for (const TipChange &change : changes) {
            // Changes are matched by the tip's id, whereas figures and sessions are matched by its
            // number.
            if (change.tip == tip.id)
                row.changes.append(change);
        }
        const bool isCompared = areVariants(tip, anchor) && offeredIn(tip, period);
        if (!isCompared)
            row.why = whyNotCompared(tip, anchor);
        (isCompared ? compared : others).append(row);
    }
    const auto byNumber = [](const Row &a, const Row &b) { return lowerNumber(a.tip, b.tip); };
    std::sort(compared.begin(), compared.end(), byNumber);
    std::sort(others.begin(), others.end(), byNumber);
    // The control is whichever row sorted first, so this must follow the sort. Numbers 2, 5 and 10
    // make 2 the control and give two comparisons.
    if (compared.size() >= 2) {
        comparison.comparisons = int(compared.size()) - 1;
        compared.first().role = Role::Control;
        for (qsizetype i = 1; i < compared.size(); ++i) {
            compared[i].role = Role::Variant;
            // The lift stays empty when either side had no sessions shown; the row keeps its
            // Variant role all the same.
            compared[i].lift = liftOf(compared.first().sessions, compared.at(i).sessions, comparison.comparisons);
        }
    } else {
        for (Row &row : compared)
            row.why = QStringLiteral("no other variant offered in this period to compare with");
    }
    comparison.rows = compared + others;
    return comparison;
}

QString CampaignComparison::testWords()
{
    return QStringLiteral("The unit is the session: each variant's rate is the share of the sessions shown it that clicked it. "
                          "The lift is a variant's rate over the control's, less one, with its interval at 95 %, corrected for "
                          "the number of variants compared (Bonferroni), by a two-sided z-test on the log of the ratio; "
                          "a count of 0 gets half a session added to each cell.");
}

QJsonObject CampaignComparison::toJson() const
{
    // Indexed by the value of Role, so the texts must stay in the order of the enum.
    static const QStringList kRoles = {QStringLiteral("control"), QStringLiteral("variant"), QStringLiteral("not compared")};
    QJsonArray tips;
    for (const Row &row : rows) {
        QJsonObject tip{{QStringLiteral("id"), row.tip.id},
                        {QStringLiteral("num"), row.tip.propertyTagNum()},
                        {QStringLiteral("role"), kRoles.at(int(row.role))},
                        {QStringLiteral("pop"), row.figures.pop},
                        {QStringLiteral("click"), row.figures.click},
                        {QStringLiteral("sessionsShown"), row.sessions.shown},
                        {QStringLiteral("sessionsClicked"), row.sessions.clicked}};
        if (!row.why.isEmpty())
            tip.insert(QStringLiteral("why"), row.why);
        if (row.lift)
            tip.insert(QStringLiteral("lift"), liftJson(*row.lift));
        QJsonArray changed;
        for (const TipChange &change : row.changes)
            changed.append(QJsonObject{{QStringLiteral("at"), change.at}, {QStringLiteral("change"), change.change}});
        if (!changed.isEmpty())
            tip.insert(QStringLiteral("changes"), changed);
        tips.append(tip);
    }
    // campaignSessions is not filled in by of(), so it reads 0 here unless the caller set it
    // first.
    return {{QStringLiteral("tag"), tag}, {QStringLiteral("sessions"), campaignSessions}, {QStringLiteral("comparisons"), comparisons},
            {QStringLiteral("test"), testWords()}, {QStringLiteral("tips"), tips}};
}

} // namespace zotipsd
