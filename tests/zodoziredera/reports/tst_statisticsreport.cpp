// SPDX-License-Identifier: Apache-2.0
#include "statsserver.h"

#include "currentroot.h"
#include "framework/hostcomponentroot.h"
#include "hostapi/lxutility/lxutility.h"
#include "statisticsreport.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>

#include <cstdlib>
#include <ctime>

namespace {

// Compared as a whole list, so a missing, additional or moved key fails. "ati" stands last, which
// lets the tests compare the parts before it as one fixed run.
const QStringList kSessionKeys = {"act", "session_id", "dty", "mid", "pas", "zouid", "pro",
                                  "cha", "chanel_desc", "rso", "ive", "ati"};
const QStringList kEventKeys = {"act", "dty", "pro", "session_id", "eid", "gam", "gse", "ati"};

bool isSessionId(const QString &text)
{
    // Anchored, because match() would otherwise accept 32 hex digits inside a longer text.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern("[0-9a-f]{32}"));
    return pattern.match(text).hasMatch();
}

// Checks only for fourteen digits, not for a valid date: "99999999999999" passes too.
bool isTimeText(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern("[0-9]{14}"));
    return pattern.match(text).hasMatch();
}

} // namespace

class TestStatisticsReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eventBeforeAnySessionReportHasAnEmptySessionId();
    void sessionReportWithoutRoot_data();
    void sessionReportWithoutRoot();
    void userIdentityFromThePropertyBag_data();
    void userIdentityFromThePropertyBag();
    void eventReportPartsInOrder();
    void eachSessionReportStartsANewSession();
    void timeTextInLocalTime_data();
    void timeTextInLocalTime();
    void currentTimeTextIsNow();

private:
    StatsServer m_server;
};

void TestStatisticsReport::initTestCase()
{
    QVERIFY(m_server.start());
}

// Every case starts as a freshly loaded, uninitialised module.
void TestStatisticsReport::init()
{
    // Destroyed and created again, so that an id made by an earlier test is not sent by the test
    // that expects an empty one.
    zdr::destroyStatisticsSessionId();
    zdr::createStatisticsSessionId();
    zdr::setCurrentRoot(nullptr);
    m_server.forgetQueries();
}

void TestStatisticsReport::cleanup()
{
    // A test may have set a root local to its function. The pointer is cleared here so that this
    // also happens when a failed QCOMPARE left the test early.
    zdr::setCurrentRoot(nullptr);
}

void TestStatisticsReport::eventBeforeAnySessionReportHasAnEmptySessionId()
{
    zdr::sendEventReport(QStringLiteral("pop/channel_tips/summer_2/3"));
    QTRY_COMPARE(m_server.queries().size(), 1);

    // value() returns an empty string for a missing key as well, so this comparison is what proves
    // that "session_id" was sent.
    QCOMPARE(m_server.keys(0), kEventKeys);
    QCOMPARE(m_server.value(0, "session_id"), QString());
}

void TestStatisticsReport::sessionReportWithoutRoot_data()
{
    QTest::addColumn<quint32>("miscValue");
    QTest::addColumn<QString>("fromText");
    QTest::addColumn<QString>("ive");

    QTest::newRow("first join") << 7u << QStringLiteral("from_channel_tips") << QStringLiteral("7");
    QTest::newRow("largest misc value") << 0xFFFFFFFFu << QStringLiteral("channel") << QStringLiteral("4294967295");
    QTest::newRow("empty from text") << 0u << QString() << QStringLiteral("0");
}

void TestStatisticsReport::sessionReportWithoutRoot()
{
    QFETCH(quint32, miscValue);
    QFETCH(QString, fromText);
    QFETCH(QString, ive);

    zdr::sendSessionReport(miscValue, fromText);
    QTRY_COMPARE(m_server.queries().size(), 1);

    // Built after sending, because sendSessionReport() makes the new session id. "mid" depends on
    // the machine and is therefore asked from the same function rather than written out. Without a
    // root, "pas" and "zouid" are sent with empty values.
    const StatsServer::Pairs expectedFixed = {{"act", "/session_data"},
                                              {"session_id", zdr::statisticsSessionId()},
                                              {"dty", "pas"},
                                              {"mid", QString::fromStdString(LxUtility::minfo::getMid())},
                                              {"pas", ""},
                                              {"zouid", ""},
                                              {"pro", "zogame"},
                                              {"cha", "DaRaruvovov"},
                                              {"chanel_desc", "DaRaruvovov"},
                                              {"rso", fromText},
                                              {"ive", ive}};
    QCOMPARE(m_server.keys(0), kSessionKeys);
    // Covers the first 11 of the 12 pairs; the remaining "ati" is checked by form below.
    QCOMPARE(m_server.pairs(0).mid(0, expectedFixed.size()), expectedFixed);
    QVERIFY(isSessionId(m_server.value(0, "session_id")));
    QVERIFY(isTimeText(m_server.value(0, "ati")));
}

void TestStatisticsReport::userIdentityFromThePropertyBag_data()
{
    QTest::addColumn<QString>("passport"); // null: the property bag has no such value
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("withPropBag");
    QTest::addColumn<QString>("pas");
    QTest::addColumn<QString>("zouid");

    QTest::newRow("blank, plus and é") << QStringLiteral("a b+é") << QStringLiteral("987") << true
                                       << QStringLiteral("a%20b%2B%C3%A9") << QStringLiteral("987");
    QTest::newRow("unreserved kept") << QStringLiteral("Az09-._~") << QStringLiteral("1") << true
                                     << QStringLiteral("Az09-._~") << QStringLiteral("1");
    QTest::newRow("delimiters encoded") << QStringLiteral("x&y=z/%") << QStringLiteral("1") << true
                                        << QStringLiteral("x%26y%3Dz%2F%25") << QStringLiteral("1");
    // 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit integer can
    // hold. Together with the leading zeros it arrives unchanged only if the uid stays text all
    // the way.
    QTest::newRow("uid text as the host gave it")
        << QStringLiteral("p") << QStringLiteral("0018446744073709551616") << true << QStringLiteral("p")
        << QStringLiteral("0018446744073709551616");
    // QString() is null and QString("") is empty but not null. The test inserts a property only
    // when it is not null, so this row leaves both out and the next one inserts both as empty
    // text.
    QTest::newRow("absent values") << QString() << QString() << true << QString("") << QString("");
    QTest::newRow("empty values") << QString("") << QString("") << true << QString("") << QString("");
    QTest::newRow("no property bag") << QStringLiteral("p") << QStringLiteral("1") << false << QString("")
                                     << QString("");
}

void TestStatisticsReport::userIdentityFromThePropertyBag()
{
    QFETCH(QString, passport);
    QFETCH(QString, uid);
    QFETCH(bool, withPropBag);
    QFETCH(QString, pas);
    QFETCH(QString, zouid);

    HostConfig config;
    if (!passport.isNull())
        config.properties.insert(QStringLiteral("passport"), passport);
    if (!uid.isNull())
        config.properties.insert(QStringLiteral("uid"), uid);
    if (!withPropBag)
        config.leftOut = {HostPart::PropBag};
    HostComponentRoot root(config);
    zdr::setCurrentRoot(&root);

    zdr::sendSessionReport(0, QStringLiteral("from_channel_tips"));
    QTRY_COMPARE(m_server.queries().size(), 1);
    QCOMPARE(m_server.keys(0), kSessionKeys);
    QCOMPARE(m_server.value(0, "pas"), pas);
    QCOMPARE(m_server.value(0, "zouid"), zouid);

    // Preset so that an untouched argument can be told from one set to empty: for absent values,
    // empty values or no property bag, "held" must still be there.
    QString heldUid = QStringLiteral("held");
    QString heldPassport = QStringLiteral("held");
    zdr::readUserIdentity(heldUid, heldPassport);
    QCOMPARE(heldUid, zouid.isEmpty() ? QStringLiteral("held") : zouid);
    // The passport comes back already percent-encoded: "a b+é" is read as "a%20b%2B%C3%A9".
    QCOMPARE(heldPassport, pas.isEmpty() ? QStringLiteral("held") : pas);
    QCOMPARE(root.outstandingReferences(), (QMap<QString, int>{}));
}

void TestStatisticsReport::eventReportPartsInOrder()
{
    zdr::sendSessionReport(0, QString());
    zdr::sendEventReport(QStringLiteral("pop/channel_tips/summer_2/3"));
    QTRY_COMPARE(m_server.queries().size(), 2);

    // Both reports were sent without waiting in between and may arrive in either order, so the
    // event is found by its "act".
    const int event = m_server.value(0, "act") == QLatin1String("/event") ? 0 : 1;
    const StatsServer::Pairs expected = {{"act", "/event"},
                                         {"dty", "pas"},
                                         {"pro", "zogame"},
                                         {"session_id", zdr::statisticsSessionId()},
                                         {"eid", "pop/channel_tips/summer_2/3"},
                                         {"gam", "default"},
                                         {"gse", "default"}};
    QCOMPARE(m_server.keys(event), kEventKeys);
    QCOMPARE(m_server.pairs(event).mid(0, expected.size()), expected);
    QVERIFY(isTimeText(m_server.value(event, "ati")));
}

// Waits after each report, so that indices 0, 1 and 2 follow the order of sending. The event sent
// last must carry the second session's id, which shows that an event joins the latest session and
// does not open one.
void TestStatisticsReport::eachSessionReportStartsANewSession()
{
    zdr::sendSessionReport(0, QString());
    QTRY_COMPARE(m_server.queries().size(), 1);
    const QString first = zdr::statisticsSessionId();
    zdr::sendSessionReport(0, QString());
    QTRY_COMPARE(m_server.queries().size(), 2);
    const QString second = zdr::statisticsSessionId();
    zdr::sendEventReport(QStringLiteral("close/channel_tips/summer_2/3"));
    QTRY_COMPARE(m_server.queries().size(), 3);

    QVERIFY(isSessionId(first));
    QVERIFY(isSessionId(second));
    QVERIFY(first != second);
    QCOMPARE(m_server.value(0, "session_id"), first);
    QCOMPARE(m_server.value(1, "session_id"), second);
    QCOMPARE(m_server.value(2, "act"), QStringLiteral("/event"));
    QCOMPARE(m_server.value(2, "session_id"), second);
}

void TestStatisticsReport::timeTextInLocalTime_data()
{
    QTest::addColumn<QDateTime>("localTime");
    QTest::addColumn<QString>("text");

    // The zone below is three hours ahead of UTC.
    const auto local = [](int year, int month, int day, int hour, int minute, int second) {
        // A fixed offset makes the instant independent of the zone of the machine: 09:05:07 here
        // is 06:05:07 UTC.
        return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::OffsetFromUTC, 3 * 3600);
    };
    QTest::newRow("09:05:07 on 3 February") << local(2023, 2, 3, 9, 5, 7) << QStringLiteral("20230203090507");
    QTest::newRow("23:59:59 on 31 December") << local(2023, 12, 31, 23, 59, 59) << QStringLiteral("20231231235959");
    // This is 22:00 UTC on 31 December 2023, so a conversion in UTC would give "20231231220000".
    QTest::newRow("a local day ahead of UTC") << local(2024, 1, 1, 1, 0, 0) << QStringLiteral("20240101010000");
}

void TestStatisticsReport::timeTextInLocalTime()
{
    QFETCH(QDateTime, localTime);
    QFETCH(QString, text);

    const QByteArray savedZone = qgetenv("TZ");
    // Asked separately, because qgetenv() returns an empty array both for an unset variable and
    // for an empty one.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // POSIX zone texts count hours west of Greenwich as positive, so "-3" means three hours ahead
    // of UTC.
    qputenv("TZ", "XST-3");
    // Makes the C library read the changed TZ.
    tzset();
    const QString made = zdr::timeTextAt(static_cast<std::time_t>(localTime.toSecsSinceEpoch()));
    if (hadZone)
        qputenv("TZ", savedZone);
    else
        qunsetenv("TZ");
    // The old zone is back in force before the comparison, since a failing QCOMPARE returns at
    // once and would leave later tests in the changed zone.
    tzset();

    QCOMPARE(made, text);
}

void TestStatisticsReport::currentTimeTextIsNow()
{
    const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    const QString now = zdr::currentTimeText();
    const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));

    QVERIFY(isTimeText(now));
    // Texts of equal length with the year first sort as the times do, so comparing strings is
    // enough. The two bounds allow the second to change between the calls.
    QVERIFY2(before <= now && now <= after, qPrintable(now));
}

QTEST_MAIN(TestStatisticsReport)
#include "tst_statisticsreport.moc"
