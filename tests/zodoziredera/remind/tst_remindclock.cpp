// SPDX-License-Identifier: Apache-2.0
#include "utcplus8.h"

#include "remindclock.h"

#include <QTest>

#include <limits>

namespace {

// Seconds since 1970 that testNow gives out. setRemindClock is handed a plain function without
// arguments, so the time of a row reaches the clock through this variable.
qint64 g_now = 0;

qint64 testNow()
{
    return g_now;
}

// The largest 64-bit count of seconds, which lies in no calendar year the clock can name. The rows
// expect month 0 for it, and no date to be today.
const qint64 farBeyondCalendar = std::numeric_limits<qint64>::max();

} // namespace

// Each data-driven test sets g_now and installs testNow itself, because systemClockByDefault
// leaves the clock reset. No test therefore depends on which one ran before it.
class TestRemindClock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void systemClockByDefault();
    void currentMonth_data();
    void currentMonth();
    void isDateToday_data();
    void isDateToday();
    void intervalElapsed_data();
    void intervalElapsed();
};

void TestRemindClock::initTestCase()
{
    useTimeZoneFarFromUtcPlus8();
}

void TestRemindClock::cleanupTestCase()
{
    zdr::setRemindClock(nullptr);
}

void TestRemindClock::systemClockByDefault()
{
    // Installed first so that the reset has something to undo. Without it the test would also pass
    // if nullptr were simply ignored.
    zdr::setRemindClock(testNow);
    zdr::setRemindClock(nullptr);
    // time() reads the coarse system clock, which may trail the precise one by a tick across a
    // second boundary.
    const qint64 before = QDateTime::currentSecsSinceEpoch() - 1;
    const qint64 now = zdr::nowSeconds();
    // The upper bound is read after nowSeconds, so a second that ends between the two calls does
    // not fail the test.
    QVERIFY(now >= before && now <= QDateTime::currentSecsSinceEpoch());
}

void TestRemindClock::currentMonth_data()
{
    QTest::addColumn<qint64>("now");
    QTest::addColumn<int>("month");
    QTest::newRow("last second of January at UTC+8") << atUtcPlus8(2024, 1, 31, 23, 59, 59) << 1;
    // This is 16:00 on 31 January at UTC, so a month taken from UTC would be 1.
    QTest::newRow("midnight of 1 February at UTC+8") << atUtcPlus8(2024, 2, 1, 0, 0) << 2;
    QTest::newRow("new year at UTC+8") << atUtcPlus8(2025, 1, 1, 0, 30) << 1;
    // Second 0 is 08:00 on 1 January 1970 at UTC+8, still January.
    QTest::newRow("1970 at UTC") << qint64(0) << 1;
    // A negative count: 12:00 at UTC+8 is 04:00 at UTC, 20 hours before 1970, or -72000 seconds.
    QTest::newRow("before 1970") << atUtcPlus8(1969, 12, 31, 12, 0) << 12;
    QTest::newRow("beyond the calendar") << farBeyondCalendar << 0;
}

void TestRemindClock::currentMonth()
{
    QFETCH(qint64, now);
    QFETCH(int, month);
    g_now = now;
    zdr::setRemindClock(testNow);
    QCOMPARE(zdr::currentMonth(), month);
}

void TestRemindClock::isDateToday_data()
{
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("today");

    const qint64 lateOn15th = atUtcPlus8(2024, 1, 15, 23, 0);
    // At UTC this is still 16:30 on the 15th, so both rows that use it fail if the day is taken
    // from UTC.
    const qint64 earlyOn16th = atUtcPlus8(2024, 1, 16, 0, 30);
    QTest::newRow("23:00 on the 15th, the 15th") << lateOn15th << "20240115" << true;
    QTest::newRow("00:30 on the 16th, the 16th") << earlyOn16th << "20240116" << true;
    QTest::newRow("00:30 on the 16th, the 15th") << earlyOn16th << "20240115" << false;
    QTest::newRow("another year") << lateOn15th << "20230115" << false;
    QTest::newRow("another month") << lateOn15th << "20240215" << false;
    QTest::newRow("seven characters") << lateOn15th << "2024015" << false;
    QTest::newRow("empty") << lateOn15th << "" << false;
    // Characters seven and eight are "07", the last two "15"; the row passes only when the day is
    // read from the end.
    QTest::newRow("longer: the day is the last two") << lateOn15th << "2024010715" << true;
    QTest::newRow("day not a number") << lateOn15th << "202401x5" << false;
    QTest::newRow("separators") << lateOn15th << "2024-01-15" << false;
    QTest::newRow("beyond the calendar") << farBeyondCalendar << "20240115" << false;
}

void TestRemindClock::isDateToday()
{
    QFETCH(qint64, now);
    QFETCH(QString, text);
    QFETCH(bool, today);
    g_now = now;
    zdr::setRemindClock(testNow);
    QCOMPARE(zdr::isDateToday(text), today);
}

void TestRemindClock::intervalElapsed_data()
{
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("elapsed");

    const qint64 served = atUtcPlus8(2024, 1, 15, 10, 0);
    const QString servedText = QString::number(served);
    QTest::newRow("3 days, 71 h 59 min later") << atUtcPlus8(2024, 1, 18, 9, 59) << servedText << 3 << false;
    QTest::newRow("3 days, 72 h later") << atUtcPlus8(2024, 1, 18, 10, 0) << servedText << 3 << true;
    QTest::newRow("0 days, at once") << served << servedText << 0 << true;
    QTest::newRow("served in the future") << served << QString::number(served + 60) << 3 << true;
    QTest::newRow("not a number: served in 1970") << served << "soon" << 3 << true;
    QTest::newRow("digits then junk: served in 1970") << served << (servedText + "x") << 3 << true;
    // The low 32 bits equal the present second. A truncating parse would give "served just now"
    // and false; the text has to count as 0 instead.
    QTest::newRow("beyond 32 bits: served in 1970") << served << QString::number(served + (qint64(1) << 32))
                                                    << 3 << true;
    // 178956971 x 24 is 4294967304, which is 8 once wrapped at 2^32. Ten hours have passed, so the
    // interval is over.
    QTest::newRow("interval x 24 wraps at 32 bits") << served + 10 * 3600 << servedText << 178956971
                                                    << true;
    // -1 x 24 taken as unsigned 32 bits is 4294967272 hours, against the 8760 hours of a year that
    // have passed.
    QTest::newRow("negative interval never passes") << served + 3600 * 24 * 365 << servedText << -1
                                                    << false;
    // In 32 bits the clock stands at 3600 and the serving at 4294963695. The difference modulo
    // 2^32 is 7201 seconds, or 2 whole hours of the 24, so a small clock value must not be taken
    // for a serving in the future.
    QTest::newRow("clock past 32 bits, 2 h after a serving before the wrap")
        << (qint64(1) << 32) + 3600 << QString::number(4294967295u - 3600) << 1 << false;
}

void TestRemindClock::intervalElapsed()
{
    QFETCH(qint64, now);
    QFETCH(QString, last);
    QFETCH(int, days);
    QFETCH(bool, elapsed);
    g_now = now;
    zdr::setRemindClock(testNow);
    QCOMPARE(zdr::intervalElapsed(last, days), elapsed);
}

QTEST_MAIN(TestRemindClock)
#include "tst_remindclock.moc"
