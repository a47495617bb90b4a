// SPDX-License-Identifier: Apache-2.0
#include "figurechart.h"

#include <QTest>

using namespace zotipsd;

// The chart's count scales: round steps that reach the largest count with little room above it,
// the pops' and the clicks' in as many steps, so that they share the grid.
class TstFigureChart : public QObject
{
    Q_OBJECT
private slots:
    void scalesStayNearTheData_data();
    void scalesStayNearTheData();
};

void TstFigureChart::scalesStayNearTheData_data()
{
    QTest::addColumn<qint64>("pops");
    QTest::addColumn<qint64>("clicks");
    QTest::addColumn<qint64>("popStep");
    QTest::addColumn<qint64>("popTop");
    QTest::addColumn<qint64>("clickTop");
    // A peak of 1,055 pops at 7 % click-through once had a top of 2,000 and the clicks on the floor.
    QTest::newRow("a peak of 1,055 at 7 %") << qint64(1055) << qint64(74) << qint64(250) << qint64(1250) << qint64(100);
    QTest::newRow("nothing counted") << qint64(0) << qint64(0) << qint64(1) << qint64(4) << qint64(4);
    QTest::newRow("35 and 8") << qint64(35) << qint64(8) << qint64(10) << qint64(40) << qint64(8);
    QTest::newRow("at a top") << qint64(1000) << qint64(50) << qint64(200) << qint64(1000) << qint64(50);
    QTest::newRow("one past a top") << qint64(1001) << qint64(50) << qint64(250) << qint64(1250) << qint64(50);
    QTest::newRow("steps of 25") << qint64(95) << qint64(0) << qint64(25) << qint64(100) << qint64(4);
    QTest::newRow("no steps of 2.5") << qint64(9) << qint64(0) << qint64(2) << qint64(10) << qint64(5);
}

void TstFigureChart::scalesStayNearTheData()
{
    QFETCH(qint64, pops);
    QFETCH(qint64, clicks);
    QFETCH(qint64, popStep);
    QFETCH(qint64, popTop);
    QFETCH(qint64, clickTop);
    const auto [popScale, clickScale] = FigureChart::scalesFor(pops, clicks);
    QCOMPARE(popScale.step, popStep);
    QCOMPARE(popScale.top, popTop);
    QCOMPARE(clickScale.top, clickTop);
    QCOMPARE(popScale.top / popScale.step, clickScale.top / clickScale.step);
    QCOMPARE(popScale.top % popScale.step, 0);
}

QTEST_MAIN(TstFigureChart)
#include "tst_figurechart.moc"
