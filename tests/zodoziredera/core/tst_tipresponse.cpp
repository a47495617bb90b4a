// SPDX-License-Identifier: Apache-2.0
#include "tipanswers.h"
#include "tipcycletestmain.h"
#include "tipcycletest.h"

#include "kuifw/lxhttpsettings.h"

#include <QFile>

namespace {

// Feeds answers of a test tips server to the loaded module and checks what follows: popups, log
// lines, reported events and the remind history. The answer is set before the delay fires, because
// firing it sends the request; the results are read once HTTP is quiet or a popup has appeared.
// Tests with two joins build on what the first cycle leaves behind, namely its history entry and
// its popup, which a leave does not close.
const QString RequestLine = QStringLiteral("ZgNotifyChannelTipMgr::requestTipDatas: request channeltip content datas");

} // namespace

// What the loaded module makes of the tips server's answer.
class TestTipResponse : public TipCycleTest
{
    Q_OBJECT

private slots:
    void answersThatShowNothing_data();
    void answersThatShowNothing();
    void obsoleteAnswerShowsNothing();
    void answerAfterLeaveAndJoinShowsNothing();
    void sameTipAgain_data();
    void sameTipAgain();
    void tipWithoutMembers();
    void tagXmlCannotCarryKeepsItsInterval_data();
    void tagXmlCannotCarryKeepsItsInterval();
};

void TestTipResponse::answersThatShowNothing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("log");

    const QString loadFailed = QStringLiteral("ZgNotifyChannelTipMgr::loadTipDatas: load string: %1 failed.");
    const QString errorMessage = QStringLiteral("ZgNotifyChannelTipMgr::loadTipDatas: error code message: %1");

    // The body would be accepted, but the HTTP status decides first and the body is not looked at.
    QTest::newRow("request failed") << acceptedAnswer() << 500
                                    << QStringList{"ZgNotifyChannelTipMgr::on_tipcontent_response: tip content response failed."};
    QTest::newRow("empty body") << QByteArray() << 200 << QStringList();
    // The length must be given, since a QByteArray made from a plain literal would stop at the
    // zero. The body is read as zero-terminated text, so it counts as empty.
    QTest::newRow("zero first byte") << QByteArray("\0", 1) + acceptedAnswer() << 200 << QStringList();
    QTest::newRow("not JSON") << QByteArray("tips <b>down</b>") << 200 << QStringList{loadFailed.arg("tips <b>down</b>")};
    // 15 bytes including the zero, which is the 13th. The 12 characters before it are what the
    // module parses and logs.
    QTest::newRow("zero byte inside cuts the text")
        << QByteArray("{\"status\":\"2\0\"}", 15) << 200 << QStringList{loadFailed.arg("{\"status\":\"2")};
    // Valid JSON whose root is no object is dropped without a log line, unlike text that is not
    // JSON.
    QTest::newRow("root an array") << QByteArray("[1,2]") << 200 << QStringList();
    QTest::newRow("status 500") << QByteArray("{\"status\":\"500\",\"message\":\"busy, 稍后\"}") << 200
                                << QStringList{errorMessage.arg(QStringLiteral("busy, 稍后"))};
    // The status is compared as text and not read as a number, so a leading blank already declines
    // the answer.
    QTest::newRow("status 200 with blanks") << QByteArray("{\"status\":\" 200\",\"message\":\"m\"}") << 200
                                            << QStringList{errorMessage.arg("m")};
    // A missing status declines the answer too, and the missing message is logged as an empty
    // text.
    QTest::newRow("no status") << QByteArray("{\"data\":{}}") << 200 << QStringList{errorMessage.arg("")};
    // What follows the zero byte is cut off before parsing, so the JSON in front of it is still
    // understood and its message logged.
    QTest::newRow("zero byte after a declined answer")
        << QByteArray("{\"status\":\"404\",\"message\":\"none\"}\0garbage", 42) << 200 << QStringList{errorMessage.arg("none")};
    // An accepted status without a data object shows nothing, whereas an empty object is a tip of
    // its own, as tipWithoutMembers shows.
    QTest::newRow("data missing") << QByteArray("{\"status\":\"200\"}") << 200 << QStringList();
    QTest::newRow("data not an object") << QByteArray("{\"status\":\"200\",\"data\":[]}") << 200 << QStringList();
}

void TestTipResponse::answersThatShowNothing()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QStringList, log);

    m_servers.setTipsAnswer(body, status);
    m_host->join();
    QVERIFY(m_host->fireDelay());
    QVERIFY(m_host->waitForHttpQuiet());

    QCOMPARE(m_servers.tipsRequests().size(), 1);
    QCOMPARE(m_host->componentLog(), QStringList{RequestLine} + log);
    // Each line comes from the tip manager's own source, whichever part read the answer.
    for (const LoggedLine &line : m_host->logLines())
        QVERIFY2(line.module != QLatin1String("Component") || line.file.endsWith(QLatin1String("/zgnotifychanneltipmgr.cpp")), qPrintable(line.function + " in " + line.file));
    QVERIFY(m_host->popups().isEmpty());
    QCOMPARE(m_servers.statsEvents(), QStringList());
    // A history entry for a tip that was not shown could hold back a later one.
    QVERIFY(m_host->historyItem().isEmpty());
}

void TestTipResponse::obsoleteAnswerShowsNothing()
{
    m_servers.setTipsAnswer(acceptedAnswer());
    // The hook drops the answers of the request's tag as the request is made. The server still
    // counts the request, but the module handles neither a success nor a failure, so no second
    // line is logged.
    m_host->setGetHook([](const HttpGet &get) {
        if (get.url.contains(QLatin1String("/tipsConf/")))
            LxHttpSettings::dropAnswersOfTag(get.tag);
    });
    m_host->join();
    QVERIFY(m_host->fireDelay());
    QVERIFY(m_host->waitForHttpQuiet());

    QCOMPARE(m_servers.tipsRequests().size(), 1);
    QCOMPARE(m_host->componentLog(), QStringList{RequestLine});
    QVERIFY(m_host->popups().isEmpty());
}

// A slow tips server: channel A's answer comes after the user went on to channel B and B's delay has
// passed, while B's own answer is still to come.
void TestTipResponse::answerAfterLeaveAndJoinShowsNothing()
{
    m_servers.holdAnswers(TipServers::Route::Tips);
    m_host->join();
    QVERIFY(m_host->fireDelay());
    // The request must have reached the server before the leave; otherwise there would be no late
    // answer to test.
    QTRY_COMPARE(m_servers.heldAnswers(TipServers::Route::Tips), 1);
    m_host->leave();
    m_host->join();
    QVERIFY(m_host->fireDelay());
    QTRY_COMPARE(m_servers.heldAnswers(TipServers::Route::Tips), 2);
    // Index 0 is the oldest held answer, channel A's. Once it is released, B's moves up to index
    // 0, which is why the later release uses the same index.
    QVERIFY(m_servers.releaseAnswer(TipServers::Route::Tips, 0, acceptedAnswer()));
    // The 1 allows for B's answer, which is still held; waiting for complete quiet would not end
    // here.
    QVERIFY(m_host->waitForHttpQuiet(1));

    QVERIFY(m_host->popups().isEmpty());
    QVERIFY(m_host->historyItem().isEmpty());
    QCOMPARE(m_host->sentEvents(), QStringList());

    // B's tip carries number 3 while the sample has 2, so the event and the history tell whose
    // answer was shown.
    QVERIFY(m_servers.releaseAnswer(TipServers::Route::Tips, 0, acceptedAnswer(withTip(sampleTip(), "propertyTagNum", "3"))));
    QVERIFY(m_host->waitForPopup());
    QCOMPARE(m_host->sentEvents(), QStringList{"pop/channel_tips/summer_3/3"});
    QCOMPARE(m_host->historyItem().value("propertyTag"), QStringLiteral("summer_3"));
    QCOMPARE(m_host->popups().size(), 1);
}

void TestTipResponse::sameTipAgain_data()
{
    QTest::addColumn<QString>("nextTagNum");
    QTest::addColumn<int>("intervals");
    QTest::addColumn<bool>("shown");

    // A tip is identified by its tag and number together, here summer_2. Interval 1 suppresses a
    // repeat, interval 0 does not, and summer_3 counts as another tip.
    QTest::newRow("same tip inside its interval") << QStringLiteral("2") << 1 << false;
    QTest::newRow("same tip, interval 0") << QStringLiteral("2") << 0 << true;
    QTest::newRow("other tip of the tag") << QStringLiteral("3") << 1 << true;
}

void TestTipResponse::sameTipAgain()
{
    QFETCH(QString, nextTagNum);
    QFETCH(int, intervals);
    QFETCH(bool, shown);

    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), "intervals", intervals)));
    QVERIFY(m_host->joinAndShow());
    m_host->leave();
    QFile history(m_host->historyFile());
    QVERIFY(history.open(QIODevice::ReadOnly));
    // Kept byte for byte, to prove that a suppressed tip does not touch the file.
    const QByteArray historyAfterFirst = history.readAll();
    history.close();

    QVariantMap next = withTip(sampleTip(), "propertyTagNum", nextTagNum);
    next.insert(QStringLiteral("intervals"), intervals);
    m_servers.setTipsAnswer(acceptedAnswer(next));
    m_host->join();
    QVERIFY(m_host->fireDelay());
    QVERIFY(m_host->waitForHttpQuiet());
    QCOMPARE(m_servers.tipsRequests().size(), 2);

    // The leave left the first popup on screen.
    QCOMPARE(m_host->popups().size(), 1 + int(shown));
    // The events of both cycles are counted. For number 2 the first showing contributes one,
    // giving 1 or 2; number 3 can come from the second cycle alone.
    QCOMPARE(m_host->sentEvents().count(QStringLiteral("pop/channel_tips/summer_%1/3").arg(nextTagNum)),
             nextTagNum == QLatin1String("2") ? 1 + int(shown) : int(shown));
    QVERIFY(history.open(QIODevice::ReadOnly));
    if (shown)
        QCOMPARE(m_host->historyItem().value("propertyTag"), "summer_" + nextTagNum);
    else
        QCOMPARE(history.readAll(), historyAfterFirst);
}

// Every member of "data" may be missing: empty texts and zeros, style 0 shows the layout alone, and a
// display time of 0 s takes it away at once.
void TestTipResponse::tipWithoutMembers()
{
    m_servers.setTipsAnswer(acceptedAnswer(QVariantMap()));
    m_host->join();
    QVERIFY(m_host->fireDelay());
    // An empty tag and an empty number still get their underscore, hence "_". The outer
    // parentheses keep the commas of the list from splitting the macro's arguments.
    QTRY_COMPARE(m_host->sentEvents(), (QStringList{"pop/channel_tips/_/0", "disappear/channel_tips/_/0"}));
    QTRY_VERIFY(m_host->popups().isEmpty());
    QCOMPARE(m_host->historyItem().value("propertyTag"), QStringLiteral("_"));
    QVERIFY(m_host->tipTimers().isEmpty());
}

TIPCYCLE_TEST_MAIN(TestTipResponse)
#include "tst_tipresponse.moc"

void TestTipResponse::tagXmlCannotCarryKeepsItsInterval_data()
{
    QTest::addColumn<QByteArray>("jsonTag");
    QTest::newRow("control character") << QByteArray("a\\u0001b");
    // Half of a surrogate pair is no character by itself, so it cannot be written as UTF-8 or XML
    // either.
    QTest::newRow("lone surrogate") << QByteArray("a\\ud800b");
}

// The remind history cannot hold such a tag as it is, yet the tip is remembered and not shown again
// within its interval.
void TestTipResponse::tagXmlCannotCarryKeepsItsInterval()
{
    QFETCH(QByteArray, jsonTag);
    // The escape is put in after the answer has been serialised, because the serialiser would
    // double its backslash. The replacement is case-sensitive, so the key propertyTag is not hit.
    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), "propertyTag", "TAG")).replace("TAG", jsonTag));

    QVERIFY(m_host->joinAndShow());
    m_host->leave();
    QCOMPARE(m_host->historyItem().value("remindCount"), QStringLiteral("1"));
    m_host->join();
    QVERIFY(m_host->fireDelay());
    QVERIFY(m_host->waitForHttpQuiet());

    // The second cycle did ask the server, so the repeat is held back when the answer arrives and
    // not before the request.
    QCOMPARE(m_servers.tipsRequests().size(), 2);
    // The leave left the first popup on screen.
    QCOMPARE(m_host->popups().size(), 1);
}
