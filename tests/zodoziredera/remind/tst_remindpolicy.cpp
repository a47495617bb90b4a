// SPDX-License-Identifier: Apache-2.0
#include "utcplus8.h"

#include "remindclock.h"
#include "remindpolicy.h"

#include <QTest>

#include <optional>

namespace {

// The time of the current row. The clock is installed once in initTestCase, so a test only has to
// set this before it calls the policy.
qint64 g_now = 0;

qint64 testNow()
{
    return g_now;
}

// The serving time of the default item, and the moment from which the rows count their hours.
const qint64 servedOn15th = atUtcPlus8(2024, 1, 15, 10, 0);

// An item as texts, the interval included, so that a row can hold what a history file might. The
// defaults describe a tip valid and served on 15 January with an interval of one day; each row
// changes only the fields it is about.
struct Served
{
    QString tag = QStringLiteral("summer_2");
    QString validTagDate = QStringLiteral("20240115");
    QString lastTickCount = QString::number(servedOn15th);
    QString remindCount = QStringLiteral("3");
    QString month = QStringLiteral("1");
    QString interval = QStringLiteral("1");
};

// The user's item as the history file gives it: the interval read as a number, the texts as they are.
std::optional<RemindItem> itemOf(const Served &served)
{
    RemindItem item;
    item.propertyTag = served.tag;
    item.validTagDate = served.validTagDate;
    item.lastTickCount = served.lastTickCount;
    item.remindCount = served.remindCount;
    item.month = served.month;
    // toUInt gives 0 for a text that is not an unsigned number, so such an interval becomes 0
    // days.
    item.interval = static_cast<qint32>(served.interval.toUInt());
    return item;
}

// The policy takes a pointer, null when the user has no item. The pointer leads into the optional
// passed in and is good only as long as that lives.
const RemindItem *orNull(const std::optional<RemindItem> &item)
{
    return item ? &*item : nullptr;
}

// Takes a plain function pointer, so the lambdas in the rows cannot capture: they work with
// globals such as servedOn15th or compute their times themselves.
Served with(void (*change)(Served &))
{
    Served served;
    change(served);
    return served;
}

} // namespace

// Lets test columns carry the optional item. It stands outside the unnamed namespace because the
// macro specialises a template of Qt's.
Q_DECLARE_METATYPE(std::optional<RemindItem>)

class TestRemindPolicy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void mayRequest_data();
    void mayRequest();
    void checkAndRecord_data();
    void checkAndRecord();
};

void TestRemindPolicy::initTestCase()
{
    useTimeZoneFarFromUtcPlus8();
    // Stays installed for every row of both tests.
    zdr::setRemindClock(testNow);
}

void TestRemindPolicy::cleanupTestCase()
{
    zdr::setRemindClock(nullptr);
}

// A request is refused only while the stored item is valid today and its interval is still
// running. An item of another month is forgotten, and the count of reminders then starts again at
// 1. The tag is reported only for an item valid today.
void TestRemindPolicy::mayRequest_data()
{
    QTest::addColumn<std::optional<RemindItem>>("item");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("remindTimes");
    QTest::addColumn<bool>("isToday");
    QTest::addColumn<QString>("todayPropertyTag");
    QTest::addColumn<bool>("itemKept");

    const qint64 lateOn15th = atUtcPlus8(2024, 1, 15, 23, 0);
    QTest::newRow("no item of the user") << std::optional<RemindItem>() << lateOn15th << true << 1 << false << ""
                                         << false;
    // Served at 10:00 and asked at 23:00: 13 of 24 hours have passed.
    QTest::newRow("valid today, 13 h into 1 day") << itemOf({}) << lateOn15th << false << 3 << true
                                                  << "summer_2" << true;
    // Only 14 whole hours have passed, yet the request is allowed, because the valid date 20240115
    // is no longer today and the interval is then not looked at.
    QTest::newRow("00:30 on the next day at UTC+8") << itemOf({}) << atUtcPlus8(2024, 1, 16, 0, 30)
                                                    << true << 3 << false << "" << true;
    // From 09:00 on the 14th to 10:00 on the 15th is 25 hours, past the 24 of the interval.
    QTest::newRow("valid today, interval passed")
        << itemOf(with([](Served &s) { s.lastTickCount = QString::number(atUtcPlus8(2024, 1, 14, 9, 0)); })) << servedOn15th
        << true << 3 << true << "summer_2" << true;
    QTest::newRow("valid today, interval 0") << itemOf(with([](Served &s) { s.interval = "0"; }))
                                             << servedOn15th << true << 3 << true << "summer_2" << true;
    QTest::newRow("valid today, served in the future")
        << itemOf(with([](Served &s) { s.lastTickCount = QString::number(atUtcPlus8(2024, 1, 15, 12, 0)); })) << servedOn15th
        << true << 3 << true << "summer_2" << true;
    // A serving time that is no number counts as 1970, so the interval has long passed.
    QTest::newRow("valid today, serving time not a number")
        << itemOf(with([](Served &s) { s.lastTickCount = "later"; })) << servedOn15th
        << true << 3 << true << "summer_2" << true;
    // 13 hours of 30 days would refuse the request if the interval counted on its own; the valid
    // date of another day lets it through. The count of 3 remains, since the month is the same.
    QTest::newRow("valid another day, long interval")
        << itemOf(with([](Served &s) { s.validTagDate = "20240114"; s.interval = "30"; }))
        << lateOn15th << true << 3 << false << "" << true;
    QTest::newRow("valid date of seven characters")
        << itemOf(with([](Served &s) { s.validTagDate = "2024015"; s.interval = "30"; }))
        << lateOn15th << true << 3 << false << "" << true;
    // The month is compared as a number: "01" equals 1, so the item is kept and its running
    // interval refuses the request.
    QTest::newRow("month stored as 01") << itemOf(with([](Served &s) { s.month = "01"; }))
                                        << lateOn15th << false << 3 << true << "summer_2" << true;
    // The count reads as 0, but the item is kept; only its month decides whether it is forgotten.
    QTest::newRow("count not a number") << itemOf(with([](Served &s) { s.remindCount = "many"; }))
                                        << lateOn15th << false << 0 << true << "summer_2" << true;

    // Served an hour before the month ends with 30 days to go, so only the change of month can
    // allow a request.
    const Served lastOfJanuary = with([](Served &s) {
        s.validTagDate = "20240131";
        s.lastTickCount = QString::number(atUtcPlus8(2024, 1, 31, 23, 0));
        s.remindCount = "5";
        s.interval = "30";
    });
    QTest::newRow("last second of the month at UTC+8")
        << itemOf(lastOfJanuary) << atUtcPlus8(2024, 1, 31, 23, 59, 59) << false << 5 << true
        << "summer_2" << true;
    // One second after the row before, month 2 no longer matches the stored 1: the item goes, and
    // with it the refusal and the count of 5.
    QTest::newRow("midnight of the next month at UTC+8")
        << itemOf(lastOfJanuary) << atUtcPlus8(2024, 2, 1, 0, 0) << true << 1 << false << "" << false;
    // A month that is no number matches no current month, so the item is forgotten like one of an
    // earlier month.
    QTest::newRow("month not a number") << itemOf(with([](Served &s) { s.month = "Jan"; }))
                                        << lateOn15th << true << 1 << false << "" << false;
}

void TestRemindPolicy::mayRequest()
{
    QFETCH(std::optional<RemindItem>, item);
    QFETCH(qint64, now);
    QFETCH(bool, allowed);
    QFETCH(int, remindTimes);
    QFETCH(bool, isToday);
    QFETCH(QString, todayPropertyTag);
    QFETCH(bool, itemKept);
    g_now = now;

    const RemindPolicy::Request request = RemindPolicy::mayRequest(orNull(item));

    QCOMPARE(request.allowed, allowed);
    QCOMPARE(request.remindTimes, remindTimes);
    QCOMPARE(request.isToday, isToday);
    QCOMPARE(request.todayPropertyTag, todayPropertyTag);
    // An item is kept if there was one and the policy does not ask to forget it. Without an item,
    // forgetsItem is not looked at.
    QCOMPARE(item && !request.forgetsItem, itemKept);
}

// mayShow refuses only the same tag within the interval offered with it. The count expected
// afterwards is one more than the stored one, in the refused rows too.
void TestRemindPolicy::checkAndRecord_data()
{
    QTest::addColumn<std::optional<RemindItem>>("item");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("remindCount");
    QTest::addColumn<QString>("month");

    const std::optional<RemindItem> summer = itemOf(with([](Served &s) { s.interval = "3"; }));
    const qint64 after71Hours = atUtcPlus8(2024, 1, 18, 9, 59);
    const qint64 after72Hours = atUtcPlus8(2024, 1, 18, 10, 0);
    QTest::newRow("no item of the user") << std::optional<RemindItem>() << servedOn15th << "summer_2" << 3 << true
                                         << "1" << "1";
    QTest::newRow("same tip after 71 whole hours of 3 days")
        << summer << after71Hours << "summer_2" << 3 << false << "4" << "1";
    QTest::newRow("same tip after 72 hours of 3 days")
        << summer << after72Hours << "summer_2" << 3 << true << "4" << "1";
    // The stored 0 days would allow the tip at once; the 3 days offered need 72 hours, and 71 have
    // passed.
    QTest::newRow("offered interval counts, not a shorter stored one")
        << itemOf(with([](Served &s) { s.interval = "0"; })) << after71Hours << "summer_2" << 3
        << false << "4" << "1";
    // The stored 30 days would refuse the tip; the 3 days offered are over after 72 hours.
    QTest::newRow("offered interval counts, not a longer stored one")
        << itemOf(with([](Served &s) { s.interval = "30"; })) << after72Hours << "summer_2" << 3
        << true << "4" << "1";
    QTest::newRow("interval 0: the same tip at once") << summer << servedOn15th << "summer_2" << 0 << true
                                                      << "4" << "1";
    // Another tag does not wait for the interval. The count still goes from 3 to 4, as it belongs
    // to the user and not to the tip.
    QTest::newRow("another tip at once") << summer << servedOn15th + 60 << "summer_3" << 3 << true << "4"
                                         << "1";
    QTest::newRow("tags differ only in case") << summer << servedOn15th + 60 << "Summer_2" << 3 << true
                                              << "4" << "1";
    // "many" counts as 0, so this serving is number 1.
    QTest::newRow("count not a number starts again")
        << itemOf(with([](Served &s) { s.remindCount = "many"; })) << after72Hours << "summer_2" << 3
        << true << "1" << "1";
    // Recording sets the new month but does not restart the count: 3 becomes 4. The restart comes
    // from mayRequest, which is not called here.
    QTest::newRow("recorded in February from midnight at UTC+8")
        << summer << atUtcPlus8(2024, 2, 1, 0, 0) << "summer_2" << 3 << true << "4" << "2";
}

void TestRemindPolicy::checkAndRecord()
{
    QFETCH(std::optional<RemindItem>, item);
    QFETCH(qint64, now);
    QFETCH(QString, tag);
    QFETCH(int, days);
    QFETCH(bool, allowed);
    QFETCH(QString, remindCount);
    QFETCH(QString, month);
    g_now = now;

    // The decision has to be made on the stored item, before the offer takes its place below.
    QCOMPARE(RemindPolicy::mayShow(orNull(item), tag, days), allowed);

    // The offer is recorded whether or not it may be shown.
    const RemindItem recorded =
        RemindPolicy::recorded(item.value_or(RemindItem()), RemindPolicy::servingNow(tag, QStringLiteral("20240118"), days));
    QCOMPARE(recorded.propertyTag, tag);
    // The valid date is stored as offered and not derived from the clock: it is the 18th even in
    // rows whose time is the 15th.
    QCOMPARE(recorded.validTagDate, QStringLiteral("20240118"));
    QCOMPARE(recorded.lastTickCount, QString::number(now));
    QCOMPARE(recorded.remindCount, remindCount);
    QCOMPARE(recorded.month, month);
    QCOMPARE(recorded.interval, days);
}

QTEST_MAIN(TestRemindPolicy)
#include "tst_remindpolicy.moc"
