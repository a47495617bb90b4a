// SPDX-License-Identifier: Apache-2.0
#include "campaigncomparison.h"

#include <QJsonDocument>
#include <QTest>

using namespace zotipsd;

namespace {

// Shown and clickable, drawn among those of its priority and audience.
TipDocument tip(qint64 id, const QString &tag, const QString &num, const QJsonObject &members = {})
{
    // The caller's members are copied first and the fixed ones inserted over them, so a "linkUrl"
    // or "id" passed in members would be replaced. The tests therefore vary only other members
    // such as "enabled", "priority" and the days.
    QJsonObject object = members;
    object.insert("propertyTag", tag);
    object.insert("propertyTagNum", num);
    object.insert("tipsShowTimes", 5);
    object.insert("linkUrl", "zo://open-[1]");
    object.insert("id", id);
    std::optional<TipDocument> document = TipDocument::fromJson(object, nullptr);
    Q_ASSERT(document);
    return *document;
}

// The fixtures of whichTipsAreCompared sit just around these bounds: one tip ends on 20261130, one
// starts on 20270101 and one ends on 20261201, the first day itself.
const CampaignComparison::Period kPeriod{"20261201", "20261230"};

} // namespace

// The first test checks the arithmetic of liftOf on bare counts, the other how
// CampaignComparison::of sorts a campaign's tips into control, variants and tips left out.
class TstCampaignComparison : public QObject
{
    Q_OBJECT
private slots:
    void liftAgainstHandComputedFigures_data();
    void liftAgainstHandComputedFigures();
    void whichTipsAreCompared();
};

// Lift is the ratio of the two click rates less one: 0.075 / 0.05 - 1 = 0.5. The bounds come from
// the interval around the logarithm of that ratio, taken back through the exponential:
// exp(0.405465 - 1.96 * 0.177012) - 1 is about 0.0603.
void TstCampaignComparison::liftAgainstHandComputedFigures_data()
{
    QTest::addColumn<qint64>("controlShown");
    QTest::addColumn<qint64>("controlClicked");
    QTest::addColumn<qint64>("variantShown");
    QTest::addColumn<qint64>("variantClicked");
    QTest::addColumn<int>("comparisons");
    QTest::addColumn<double>("lift");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("p");
    QTest::addColumn<bool>("differs");
    // ln 1.5 = 0.405465 over sqrt(1/75 - 1/1000 + 1/50 - 1/1000) = 0.177012: z = 2.2906.
    QTest::newRow("5 % and 7.5 % of 1,000") << qint64(1000) << qint64(50) << qint64(1000) << qint64(75) << 1 << 0.5 << 0.060274 << 1.122093
                                            << 0.021986 << true;
    // The same at 97.5 % for each of two variants: z 2.2414 for the interval, still below p.
    QTest::newRow("the same beside another variant") << qint64(1000) << qint64(50) << qint64(1000) << qint64(75) << 2 << 0.5 << 0.008747
                                                     << 1.230489 << 0.021986 << true;
    // Equal rates give ln 1 = 0, so p is 1 and the interval lies on both sides of 0. It is
    // symmetric in the logarithm but not in the lift, hence -0.32 against +0.47.
    QTest::newRow("no difference") << qint64(1000) << qint64(50) << qint64(1000) << qint64(50) << 1 << 0.0 << -0.317551 << 0.465311 << 1.0
                                   << false;
    // The rates are 5 % and 3.5 %, and 0.035 / 0.05 - 1 = -0.3. The whole interval is below 0, so
    // a loss counts as a difference just as a gain does.
    QTest::newRow("fewer clicks") << qint64(2000) << qint64(100) << qint64(2000) << qint64(70) << 1 << -0.3 << -0.480952 << -0.055964
                                  << 0.019420 << true;
    // The rates of the first row with 600 sessions each instead of 1,000: the lift stays 0.5, but
    // the interval widens until it includes 0 and p passes 0.05.
    QTest::newRow("half as many sessions: not shown") << qint64(600) << qint64(30) << qint64(600) << qint64(45) << 1 << 0.5 << -0.041542
                                                      << 1.347520 << 0.076014 << false;
    // A count of 0: half a session in each cell, 0.5 of 41 against 3.5 of 41.
    QTest::newRow("a control never clicked") << qint64(40) << qint64(0) << qint64(40) << qint64(3) << 1 << 6.0 << -0.626743 << 130.276695
                                             << 0.193239 << false;
}

void TstCampaignComparison::liftAgainstHandComputedFigures()
{
    QFETCH(qint64, controlShown);
    QFETCH(qint64, controlClicked);
    QFETCH(qint64, variantShown);
    QFETCH(qint64, variantClicked);
    QFETCH(int, comparisons);
    QFETCH(double, lift);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, p);
    QFETCH(bool, differs);
    const std::optional<CampaignComparison::Lift> found = CampaignComparison::liftOf({controlShown, controlClicked}, {variantShown, variantClicked},
                                                                                      comparisons);
    QVERIFY(found);
    // The tolerance is absolute up to 1 and relative above it. The expected figures carry six
    // decimals, so 0.5 may be off by 0.000005 and the bound 130.276695 by about 0.00065.
    const auto near = [](double a, double b) { return std::abs(a - b) < 5e-6 * std::max(1.0, std::abs(b)); };
    QVERIFY2(near(found->lift, lift) && near(found->low, low) && near(found->high, high) && near(found->p, p),
             qPrintable(QStringLiteral("%1 (%2 to %3), p %4").arg(found->lift).arg(found->low).arg(found->high).arg(found->p)));
    QCOMPARE(found->shown, differs);
    // A control shown in no session has no click rate to divide by, so there is no lift at all,
    // whatever the variant's counts.
    QVERIFY(!CampaignComparison::liftOf({0, 0}, {variantShown, variantClicked}, comparisons));
}

// Only the variants offered in the period are compared, against the lowest number; the rest of
// the campaign is shown with the reason it is not.
void TstCampaignComparison::whichTipsAreCompared()
{
    const QJsonObject newUsers{{"audience", QJsonObject{{"users", "new"}}}};
    // Numbers 10 and 2 are listed in this order, and would sort so as texts, to show that the
    // control is the lowest by value. Tips 3 to 8 each differ in one respect that keeps them out,
    // while number 9 is still offered on the period's first day.
    const QList<TipDocument> tips = {
        tip(1, "sale", "10"),
        tip(2, "sale", "2"),
        tip(3, "sale", "3", {{"enabled", false}}),
        tip(4, "sale", "4", {{"firstDay", "20270101"}}),
        tip(5, "sale", "5", {{"lastDay", "20261130"}}),
        tip(6, "sale", "6", newUsers),
        tip(7, "sale", "7", {{"priority", 2}}),
        tip(8, "other", "1"),
        tip(9, "sale", "9", {{"lastDay", "20261201"}}),
    };
    // Number 3 has sessions although it is disabled, so its missing lift below comes from being
    // left out and not from a lack of figures. Number 9 has none on purpose.
    const QHash<QString, SessionFigures> sessions = {{"2", {100, 5}}, {"10", {100, 10}}, {"3", {50, 50}}};
    const auto popsAndClicks = [](qint64 pops, qint64 clicks) {
        TipFigures figures;
        figures.pop = pops;
        figures.click = clicks;
        return figures;
    };
    const QList<DayFigures> figures = {{"sale", "2", "20261205", popsAndClicks(120, 6)}, {"sale", "2", "20261206", popsAndClicks(30, 1)}};
    const QList<TipChange> changes = {{1, "10", 1765000000, "edited"}};
    // The comparison is asked for from number 10, which is not the control: the control follows
    // from the numbers, not from the tip given.
    const CampaignComparison comparison = CampaignComparison::of(tips.at(0), tips, kPeriod, figures, sessions, changes);
    // Each row becomes one text of its number and its role, or the reason when it has neither
    // role, so a single comparison checks the order, the roles and the reasons.
    QStringList rows;
    for (const CampaignComparison::Row &row : comparison.rows)
        rows.append(row.tip.propertyTagNum() + ": " + (row.role == CampaignComparison::Role::Control ? "control"
                                                         : row.role == CampaignComparison::Role::Variant ? "variant" : row.why));
    QCOMPARE(rows, (QStringList{"2: control", "9: variant", "10: variant", "3: disabled", "4: not offered in this period",
                                "5: not offered in this period", "6: another priority or audience, so not drawn against these",
                                "7: another priority or audience, so not drawn against these"}));
    // Both variants count, 9 and 10, even though 9 was shown in no session and gets no lift.
    QCOMPARE(comparison.comparisons, 2);
    // The two days of number 2 are added up: 120 + 30.
    QCOMPARE(comparison.rows.at(0).figures.pop, 150);
    QCOMPARE(comparison.rows.at(2).changes.size(), 1);
    // 10 clicks of 100 against 5 of 100 is twice the rate, a lift of 1.
    QVERIFY(comparison.rows.at(2).lift && std::abs(comparison.rows.at(2).lift->lift - 1.0) < 1e-9);
    QVERIFY(!comparison.rows.at(1).lift); // shown in no session
    QVERIFY(!comparison.rows.at(3).lift);

    // A variant alone has nothing to be compared with.
    const CampaignComparison alone = CampaignComparison::of(tips.at(7), tips, kPeriod, {}, {}, {});
    // The tips of "sale" do not appear beside the one of "other": rows are limited to the campaign
    // of the tip asked about.
    QCOMPARE(alone.rows.size(), 1);
    QCOMPARE(alone.comparisons, 0);
    QCOMPARE(alone.rows.first().why, QStringLiteral("no other variant offered in this period to compare with"));
}

QTEST_GUILESS_MAIN(TstCampaignComparison)
#include "tst_campaigncomparison.moc"
