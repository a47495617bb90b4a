// SPDX-License-Identifier: Apache-2.0
#include "tipanswers.h"
#include "tipcycletestmain.h"
#include "tipcycletest.h"

#include <QDateTime>

// Checks the URL of the tips request that follows a join, as the HTTP manager of the test host
// received it. A test restarts the host with a changed HostConfig where needed, joins, fires the
// delay, waits until the answers are delivered and then picks the tips URLs out of the recorded
// requests. Expected queries are written out in full, so the order and the encoding of the
// parameters are checked too. The metatype lets data rows carry a whole HostConfig.
Q_DECLARE_METATYPE(HostConfig)

namespace {

const QString TipsPath = QStringLiteral("/tipsConf/getTipsInfo.do");

// Starts from the default configuration on each call, so a row differs from it just by what its
// function changes.
HostConfig configWith(const std::function<void(HostConfig &)> &change)
{
    HostConfig config = TipHost::defaultConfig();
    change(config);
    return config;
}

QString todayAtUtcPlus8()
{
    // Shifting the UTC time by 8 hours and printing its date gives the day at UTC+8, whatever zone
    // the machine is set to. At 17:00 UTC the result is already the next day.
    return QDateTime::currentDateTimeUtc().addSecs(8 * 3600).toString(QStringLiteral("yyyyMMdd"));
}

} // namespace

// The tips request the loaded module sends when the delay after a join has passed.
class TestTipRequest : public TipCycleTest
{
    Q_OBJECT

private slots:
    void requestOfAUserWithoutHistory();
    void queryFromHostValues_data();
    void queryFromHostValues();
    void nextRequestNamesTheTipServedToday_data();
    void nextRequestNamesTheTipServedToday();
    void noRequestWithoutCurrentChannelRow_data();
    void noRequestWithoutCurrentChannelRow();

private:
    // The URLs of the tips requests the HTTP manager was given, after every answer was delivered.
    QStringList tipsRequestsAfterDelay();

};

// QVERIFY cannot be used in a function that returns a value. A failed step therefore yields a
// one-entry list with a text that matches no expected URL, and the caller's QCOMPARE prints it.
QStringList TestTipRequest::tipsRequestsAfterDelay()
{
    m_host->join();
    if (!m_host->fireDelay() || !m_host->waitForHttpQuiet())
        return {QStringLiteral("no delay timer, or answers never delivered")};
    QStringList urls;
    for (const HttpGet &get : m_host->gets()) {
        if (get.url.contains(TipsPath))
            urls.append(get.url);
    }
    return urls;
}

void TestTipRequest::requestOfAUserWithoutHistory()
{
    QCOMPARE(tipsRequestsAfterDelay(),
             QStringList{m_servers.address() + TipsPath
                         + "?tipsTimes=1&newUser=true&templateType=33&channelType=1&sonChannelType=game%20room"
                           "&isToday=false&zouid=987"});
    QCOMPARE(m_servers.tipsRequests().size(), 1);

    // The comparison above has shown that one such request exists, so the iterator can be
    // dereferenced.
    const auto tipsGet = std::find_if(m_host->gets().cbegin(), m_host->gets().cend(),
                                      [](const HttpGet &get) { return get.url.contains(TipsPath); });
    QCOMPARE(tipsGet->tag, QStringLiteral("doziredera"));
    QVERIFY(tipsGet->answerWanted);

    // No tip here: the server has no answer for it.
    QCOMPARE(m_host->componentLog(),
             (QStringList{"ZgNotifyChannelTipMgr::requestTipDatas: request channeltip content datas",
                          "ZgNotifyChannelTipMgr::on_tipcontent_response: tip content response failed."}));
    const LoggedLine &line = m_host->logLines().first();
    QCOMPARE(line.level, 1);
    QVERIFY2(line.file.endsWith(QLatin1String("zgnotifychanneltipmgr.cpp")), qPrintable(line.file));
    // The exact number shifts with edits of the manager's source, so it only has to be positive.
    QVERIFY(line.line > 0);
    QCOMPARE(line.moduleFile, QStringLiteral("libzodoziredera.so"));
}

void TestTipRequest::queryFromHostValues_data()
{
    QTest::addColumn<HostConfig>("config");
    QTest::addColumn<QString>("query");

    const auto jifen = [](const QString &value) {
        return configWith([value](HostConfig &config) { config.properties.insert(QStringLiteral("jifen"), value); });
    };
    // The rows below fix which jifen values make a new user: empty, 3, 4 and 5 do, while 6 and -1
    // do not.
    const QString newUser = QStringLiteral("tipsTimes=1&newUser=true&templateType=33&channelType=1"
                                           "&sonChannelType=game%20room&isToday=false&zouid=987");
    QString oldUser = newUser;
    oldUser.replace(QStringLiteral("newUser=true"), QStringLiteral("newUser=false"));

    QTest::newRow("jifen empty") << jifen(QString("")) << newUser;
    QTest::newRow("jifen 5") << jifen("5") << newUser;
    // The number ends at the first character that is not a digit, so the text counts as 3 and not
    // as unreadable.
    QTest::newRow("jifen 3abc reads 3") << jifen("3abc") << newUser;
    QTest::newRow("jifen with blanks and sign") << jifen(" \t+4") << newUser;
    QTest::newRow("jifen 6") << jifen("6") << oldUser;
    QTest::newRow("jifen -1") << jifen("-1") << oldUser;
    // The value does not fit into 32 bits and must still come out as an old user.
    QTest::newRow("jifen beyond 32 bits") << jifen("99999999999") << oldUser;

    // Letters, digits and ~ - . _ stay as they are; other characters are written as their UTF-8
    // bytes, so 游 becomes %E6%B8%B8. An & turned into %26 cannot begin a new parameter.
    QTest::newRow("type text beyond ASCII, reserved characters")
        << configWith([](HostConfig &config) { config.channelRows[1001].typeString = QStringLiteral("游戏 é+&=~-._"); })
        << QStringLiteral("tipsTimes=1&newUser=true&templateType=33&channelType=1"
                          "&sonChannelType=%E6%B8%B8%E6%88%8F%20%C3%A9%2B%26%3D~-._&isToday=false&zouid=987");
    // The parameter stays in the query with an empty value.
    QTest::newRow("top row without type text")
        << configWith([](HostConfig &config) { config.channelRows[1001].typeString.reset(); })
        << QStringLiteral("tipsTimes=1&newUser=true&templateType=33&channelType=1&sonChannelType=&isToday=false&zouid=987");
    // Row 1001 supplies the channel type and its text, so without it type 2 and an empty text are
    // sent. The template 33 comes from row 1002 and is unaffected.
    QTest::newRow("no top row: channel type 2")
        << configWith([](HostConfig &config) { config.channelRows.erase(1001); })
        << QStringLiteral("tipsTimes=1&newUser=true&templateType=33&channelType=2&sonChannelType=&isToday=false&zouid=987");
    // Each number is the largest of its unsigned width: 64 bits for uid, 32 for templateId, 8 for
    // btType. Formatting one as signed of the same width would print -1.
    QTest::newRow("largest values")
        << configWith([](HostConfig &config) {
               config.properties.insert(QStringLiteral("uid"), QStringLiteral("18446744073709551615"));
               config.channelRows[1001].btType = 255;
               config.channelRows[1002].templateId = 4294967295u;
           })
        << QStringLiteral("tipsTimes=1&newUser=true&templateType=4294967295&channelType=255"
                          "&sonChannelType=game%20room&isToday=false&zouid=18446744073709551615");
    // An unreadable jifen differs from an empty one: without the property bag the user counts as
    // old, and the id is 0.
    QTest::newRow("no property bag: old user 0")
        << configWith([](HostConfig &config) { config.leftOut.insert(HostPart::PropBag); })
        << QStringLiteral("tipsTimes=1&newUser=false&templateType=33&channelType=1&sonChannelType=game%20room"
                          "&isToday=false&zouid=0");
}

void TestTipRequest::queryFromHostValues()
{
    QFETCH(HostConfig, config);
    QFETCH(QString, query);

    // The configuration has to be in place before the join, because the request is built from the
    // host's values.
    QVERIFY(restartHost(config));
    QCOMPARE(tipsRequestsAfterDelay(), QStringList{m_servers.address() + TipsPath + '?' + query});
}

void TestTipRequest::nextRequestNamesTheTipServedToday_data()
{
    QTest::addColumn<QString>("validTagDate");
    QTest::addColumn<int>("intervals");
    QTest::addColumn<QStringList>("nextQuery");

    const QString prefix = QStringLiteral("tipsTimes=1&newUser=true&templateType=33&channelType=1&sonChannelType=game%20room");
    // The tag sent is propertyTag, an underscore and the tip's number, here "sum mer_2" with its
    // space encoded. It appears only together with isToday=true.
    QTest::newRow("valid today, interval over")
        << todayAtUtcPlus8() << 0 << QStringList{prefix + "&isToday=true&propertyTag=sum%20mer_2&zouid=987"};
    // The interval is still running, but a tip of another day does not hold the request back.
    QTest::newRow("valid on another day") << QStringLiteral("20000101") << 1
                                          << QStringList{prefix + "&isToday=false&zouid=987"};
    // An empty list means that the second join must send no request.
    QTest::newRow("valid today, interval running: no request") << todayAtUtcPlus8() << 1 << QStringList();
}

void TestTipRequest::nextRequestNamesTheTipServedToday()
{
    QFETCH(QString, validTagDate);
    QFETCH(int, intervals);
    QFETCH(QStringList, nextQuery);

    QVariantMap tip = sampleTip();
    tip.insert(QStringLiteral("propertyTag"), QStringLiteral("sum mer"));
    tip.insert(QStringLiteral("validTagDate"), validTagDate);
    tip.insert(QStringLiteral("intervals"), intervals);
    m_servers.setTipsAnswer(acceptedAnswer(tip));
    // The first cycle has to show its tip, since that is what the second cycle's request refers
    // to.
    QVERIFY(m_host->joinAndShow());
    m_host->leave();

    m_host->join();
    if (nextQuery.isEmpty()) {
        QVERIFY(m_host->fireDelay());
        QVERIFY(m_host->waitForHttpQuiet());
        // The server's count includes the first cycle's request, so 1 means that the second cycle
        // added none.
        QCOMPARE(m_servers.tipsRequests().size(), 1);
        return;
    }
    // Requests from this index on belong to the second cycle; the earlier ones would spoil the
    // comparison.
    const qsizetype before = m_host->gets().size();
    QVERIFY(m_host->fireDelay());
    QVERIFY(m_host->waitForHttpQuiet());
    QStringList urls;
    for (qsizetype index = before; index < m_host->gets().size(); ++index) {
        if (m_host->gets()[index].url.contains(TipsPath))
            urls.append(m_host->gets()[index].url);
    }
    QCOMPARE(urls, QStringList{m_servers.address() + TipsPath + '?' + nextQuery.first()});
}

void TestTipRequest::noRequestWithoutCurrentChannelRow_data()
{
    QTest::addColumn<HostConfig>("config");

    // Row 1002 is indispensable, unlike row 1001, whose absence merely changes the channel type
    // sent.
    QTest::newRow("no current sub-channel row") << configWith([](HostConfig &config) { config.channelRows.erase(1002); });
    QTest::newRow("no channel information")
        << configWith([](HostConfig &config) { config.leftOut.insert(HostPart::ChannelInformation); });
}

void TestTipRequest::noRequestWithoutCurrentChannelRow()
{
    QFETCH(HostConfig, config);

    QVERIFY(restartHost(config));
    QCOMPARE(tipsRequestsAfterDelay(), QStringList());
    // The error is the one line logged: the cycle ends before the line that announces a request.
    QCOMPARE(m_host->componentLog(), QStringList{"ZgNotifyChannelTipMgr::requestTipDatas: make request url error"});
    QVERIFY(m_host->tipTimers().isEmpty());
}

TIPCYCLE_TEST_MAIN(TestTipRequest)
#include "tst_tiprequest.moc"
