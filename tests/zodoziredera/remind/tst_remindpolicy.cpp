#include "historyfolder.h"
#include "utcplus8.h"

#include "remindclock.h"
#include "remindstore.h"

#include <QTest>

namespace {

constexpr quint64 user = 42;
constexpr quint64 otherUser = 7;

qint64 g_now = 0;

qint64 testNow()
{
    return g_now;
}

const qint64 servedOn15th = atUtcPlus8(2024, 1, 15, 10, 0);

struct Served
{
    QString tag = QStringLiteral("summer_2");
    QString validTagDate = QStringLiteral("20240115");
    QString lastTickCount = QString::number(servedOn15th);
    QString remindCount = QStringLiteral("3");
    QString month = QStringLiteral("1");
    QString interval = QStringLiteral("1");
};

QByteArray historyOf(const Served &served)
{
    return historyXml({itemAttributes(QString::number(otherUser), "winter_1", "20231201", "1700000000",
                                      "4", "12", "2"),
                       itemAttributes(QString::number(user), served.tag, served.validTagDate,
                                      served.lastTickCount, served.remindCount, served.month,
                                      served.interval)});
}

Served with(void (*change)(Served &))
{
    Served served;
    change(served);
    return served;
}

} // namespace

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
    void allowedTipIsSaved();
    void refusedTipLeavesFileAsItWas();
};

void TestRemindPolicy::initTestCase()
{
    useTimeZoneFarFromUtcPlus8();
    zdr::setRemindClock(testNow);
}

void TestRemindPolicy::cleanupTestCase()
{
    zdr::setRemindClock(nullptr);
}

void TestRemindPolicy::mayRequest_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("remindTimes");
    QTest::addColumn<bool>("isToday");
    QTest::addColumn<QString>("todayPropertyTag");
    QTest::addColumn<bool>("itemKept");

    const qint64 lateOn15th = atUtcPlus8(2024, 1, 15, 23, 0);
    QTest::newRow("no history") << QByteArray() << lateOn15th << true << 1 << false << "" << false;
    QTest::newRow("only another user's item")
        << historyXml({itemAttributes("7", "summer_2", "20240115", QString::number(servedOn15th), "3",
                                      "1", "1")})
        << lateOn15th << true << 1 << false << "" << false;
    QTest::newRow("valid today, 13 h into 1 day") << historyOf({}) << lateOn15th << false << 3 << true
                                                  << "summer_2" << true;
    QTest::newRow("00:30 on the next day at UTC+8") << historyOf({}) << atUtcPlus8(2024, 1, 16, 0, 30)
                                                    << true << 3 << false << "" << true;
    QTest::newRow("valid today, interval passed")
        << historyOf(with([](Served &s) { s.lastTickCount = QString::number(atUtcPlus8(2024, 1, 14, 9, 0)); })) << servedOn15th
        << true << 3 << true << "summer_2" << true;
    QTest::newRow("valid today, interval 0") << historyOf(with([](Served &s) { s.interval = "0"; }))
                                             << servedOn15th << true << 3 << true << "summer_2" << true;
    QTest::newRow("valid today, served in the future")
        << historyOf(with([](Served &s) { s.lastTickCount = QString::number(atUtcPlus8(2024, 1, 15, 12, 0)); })) << servedOn15th
        << true << 3 << true << "summer_2" << true;
    QTest::newRow("valid today, serving time not a number")
        << historyOf(with([](Served &s) { s.lastTickCount = "later"; })) << servedOn15th
        << true << 3 << true << "summer_2" << true;
    QTest::newRow("valid another day, long interval")
        << historyOf(with([](Served &s) { s.validTagDate = "20240114"; s.interval = "30"; }))
        << lateOn15th << true << 3 << false << "" << true;
    QTest::newRow("valid date of seven characters")
        << historyOf(with([](Served &s) { s.validTagDate = "2024015"; s.interval = "30"; }))
        << lateOn15th << true << 3 << false << "" << true;
    QTest::newRow("month stored as 01") << historyOf(with([](Served &s) { s.month = "01"; }))
                                        << lateOn15th << false << 3 << true << "summer_2" << true;
    QTest::newRow("count not a number") << historyOf(with([](Served &s) { s.remindCount = "many"; }))
                                        << lateOn15th << false << 0 << true << "summer_2" << true;

    const Served lastOfJanuary = with([](Served &s) {
        s.validTagDate = "20240131";
        s.lastTickCount = QString::number(atUtcPlus8(2024, 1, 31, 23, 0));
        s.remindCount = "5";
        s.interval = "30";
    });
    QTest::newRow("last second of the month at UTC+8")
        << historyOf(lastOfJanuary) << atUtcPlus8(2024, 1, 31, 23, 59, 59) << false << 5 << true
        << "summer_2" << true;
    QTest::newRow("midnight of the next month at UTC+8")
        << historyOf(lastOfJanuary) << atUtcPlus8(2024, 2, 1, 0, 0) << true << 1 << false << "" << false;
    QTest::newRow("month not a number") << historyOf(with([](Served &s) { s.month = "Jan"; }))
                                        << lateOn15th << true << 1 << false << "" << false;
}

void TestRemindPolicy::mayRequest()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, now);
    QFETCH(bool, allowed);
    QFETCH(int, remindTimes);
    QFETCH(bool, isToday);
    QFETCH(QString, todayPropertyTag);
    QFETCH(bool, itemKept);
    HistoryFolder folder;
    if (!file.isEmpty())
        folder.write(user, file);
    g_now = now;

    RemindStore store(user, QString::number(user));
    QCOMPARE(store.mayRequest(), allowed);

    QCOMPARE(store.remindTimes(), remindTimes);
    QCOMPARE(store.isToday(), isToday);
    QCOMPARE(store.todayPropertyTag(), todayPropertyTag);
    QCOMPARE(store.items().count(user), std::size_t(itemKept ? 1 : 0));
    QCOMPARE(store.items().count(otherUser), std::size_t(file.contains("uid=\"7\"") ? 1 : 0));
}

void TestRemindPolicy::checkAndRecord_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("remindCount");
    QTest::addColumn<QString>("month");

    const QByteArray summer = historyOf(with([](Served &s) { s.interval = "3"; }));
    const qint64 after71Hours = atUtcPlus8(2024, 1, 18, 9, 59);
    const qint64 after72Hours = atUtcPlus8(2024, 1, 18, 10, 0);
    QTest::newRow("no history") << QByteArray() << servedOn15th << "summer_2" << 3 << true << "1" << "1";
    QTest::newRow("same tip after 71 whole hours of 3 days")
        << summer << after71Hours << "summer_2" << 3 << false << "4" << "1";
    QTest::newRow("same tip after 72 hours of 3 days")
        << summer << after72Hours << "summer_2" << 3 << true << "4" << "1";
    QTest::newRow("offered interval counts, not a shorter stored one")
        << historyOf(with([](Served &s) { s.interval = "0"; })) << after71Hours << "summer_2" << 3
        << false << "4" << "1";
    QTest::newRow("offered interval counts, not a longer stored one")
        << historyOf(with([](Served &s) { s.interval = "30"; })) << after72Hours << "summer_2" << 3
        << true << "4" << "1";
    QTest::newRow("interval 0: the same tip at once") << summer << servedOn15th << "summer_2" << 0 << true
                                                      << "4" << "1";
    QTest::newRow("another tip at once") << summer << servedOn15th + 60 << "summer_3" << 3 << true << "4"
                                         << "1";
    QTest::newRow("tags differ only in case") << summer << servedOn15th + 60 << "Summer_2" << 3 << true
                                              << "4" << "1";
    QTest::newRow("count not a number starts again")
        << historyOf(with([](Served &s) { s.remindCount = "many"; })) << after72Hours << "summer_2" << 3
        << true << "1" << "1";
    QTest::newRow("recorded in February from midnight at UTC+8")
        << summer << atUtcPlus8(2024, 2, 1, 0, 0) << "summer_2" << 3 << true << "4" << "2";
}

void TestRemindPolicy::checkAndRecord()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, now);
    QFETCH(QString, tag);
    QFETCH(int, days);
    QFETCH(bool, allowed);
    QFETCH(QString, remindCount);
    QFETCH(QString, month);
    HistoryFolder folder;
    if (!file.isEmpty())
        folder.write(user, file);
    g_now = now;

    RemindStore store(user, QString::number(user));
    QCOMPARE(store.checkAndRecord(tag, QStringLiteral("20240118"), days), allowed);

    // The offer is recorded whether or not it may be shown.
    const RemindItem &recorded = store.items().at(user);
    QCOMPARE(recorded.propertyTag, tag);
    QCOMPARE(recorded.validTagDate, QStringLiteral("20240118"));
    QCOMPARE(recorded.lastTickCount, QString::number(now));
    QCOMPARE(recorded.remindCount, remindCount);
    QCOMPARE(recorded.month, month);
    QCOMPARE(recorded.interval, days);
}

void TestRemindPolicy::allowedTipIsSaved()
{
    HistoryFolder folder;
    folder.write(user, historyOf(with([](Served &s) {
                     s.lastTickCount = QString::number(atUtcPlus8(2023, 12, 20, 8, 0));
                     s.month = "12";
                     s.remindCount = "9";
                 })));
    g_now = servedOn15th;

    RemindStore store(user, QString::number(user));
    QVERIFY(store.mayRequest());
    QCOMPARE(store.remindTimes(), 1);
    QVERIFY(store.checkAndRecord(QStringLiteral("summer_2"), QStringLiteral("20240115"), 3));
    store.save();

    const ParsedHistory saved = parseHistory(folder.read(user));
    QVERIFY(saved.wellFormed);
    QCOMPARE(describeItems(saved.items),
             describeItems({itemAttributes("7", "winter_1", "20231201", "1700000000", "4", "12", "2"),
                            itemAttributes("42", "summer_2", "20240115", "1705284000", "1", "1", "3")}));
}

void TestRemindPolicy::refusedTipLeavesFileAsItWas()
{
    HistoryFolder folder;
    const QByteArray history = historyOf(with([](Served &s) { s.validTagDate = "20240114"; }));
    folder.write(user, history);
    g_now = servedOn15th + 3600;

    {
        RemindStore store(user, QString::number(user));
        QVERIFY(store.mayRequest());
        QVERIFY(!store.checkAndRecord(QStringLiteral("summer_2"), QStringLiteral("20240115"), 1));
    }

    QCOMPARE(folder.read(user), history);
}

QTEST_MAIN(TestRemindPolicy)
#include "tst_remindpolicy.moc"
