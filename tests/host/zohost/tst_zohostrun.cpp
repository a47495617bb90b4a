// SPDX-License-Identifier: Apache-2.0
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One zohost process, its data folder of its own, and what it printed.
class Run
{
public:
    // The server settings come only from the arguments, unless the environment given holds them;
    // history: the user's remind history file to start with.
    explicit Run(const QStringList &arguments, const QMap<QString, QString> &environment = {},
                 const QByteArray &history = {})
    {
        // The inherited environment is kept for what the process needs to run, less the two server
        // variables. They are removed before the given ones are inserted, so a test can still set
        // them on purpose.
        QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
        inherited.remove(QStringLiteral("ZODOZIREDERA_TIPS_SERVER"));
        inherited.remove(QStringLiteral("ZODOZIREDERA_STATS_SERVER"));
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            inherited.insert(it.key(), it.value());
        m_process.setProcessEnvironment(inherited);
        // The file must be in place before the process starts. Without a history no file is
        // written, and the run begins with an empty data folder.
        if (!history.isEmpty()) {
            QDir(m_data.path()).mkpath(QStringLiteral("doziredera"));
            QFile file(m_data.filePath(QStringLiteral("doziredera/0.xml")));
            if (file.open(QIODevice::WriteOnly))
                file.write(history);
        }
        // Relative names such as popup.png resolve inside the temporary folder and are removed
        // with it.
        m_process.setWorkingDirectory(m_data.path());
        // start() does not wait for the process to end, so several Run objects can work at the
        // same time; finish() does the waiting.
        m_process.start(QStringLiteral(ZOHOST_PATH), QStringList{"--events", "--data-dir", m_data.path()} + arguments);
    }

    // Waits for the process and collects its output; call it before events(), errors() or
    // exitCode(). It returns false on a timeout, a failed start or a crash. A nonzero exit code
    // still returns true, so tests check exitCode() themselves.
    bool finish()
    {
        if (!m_process.waitForFinished(90000)) {
            m_process.kill();
            // Waits for the killed process to be gone, so that it is not still running when the
            // test goes on.
            m_process.waitForFinished();
            return false;
        }
        // The process prints one JSON object per line. The newline at the end leaves an empty last
        // piece, which is skipped. A line that is not a JSON object becomes an empty object, so it
        // appears in names() as an empty string.
        for (const QByteArray &line : m_process.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                m_events.append(QJsonDocument::fromJson(line).object());
        }
        m_errors = m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit;
    }

    int exitCode() const { return m_process.exitCode(); }
    const QByteArray &errors() const { return m_errors; }
    QString dataPath(const QString &relative) const { return m_data.filePath(relative); }

    // Gives the matching events in the order they were printed. The list is empty when there are
    // none, so check its size before calling first().
    QList<QJsonObject> events(const QString &name) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &event : m_events) {
            if (event.value("event").toString() == name)
                found.append(event);
        }
        return found;
    }
    // The names of the events in printed order, for checks on which came before which.
    QStringList names() const
    {
        QStringList found;
        for (const QJsonObject &event : m_events)
            found.append(event.value("event").toString());
        return found;
    }
    // What the demo statistics server received, by its act or eid value.
    QStringList statisticsReceived() const
    {
        QStringList found;
        for (const QJsonObject &event : events(QStringLiteral("stats_request"))) {
            const QString query = event.value("query").toString();
            // The first alternative matches a session report and captures nothing, so an empty
            // capture is read as "session". The second captures the eid value up to the next
            // ampersand: "a=1&eid=pop/channel_tips/demo_1/1&b=2" gives
            // "pop/channel_tips/demo_1/1". A query that matches neither is returned whole, so a
            // failed comparison shows it.
            const QRegularExpression what(QStringLiteral("(?:^act=/session_data|&eid=([^&]*))"));
            const QRegularExpressionMatch match = what.match(query);
            found.append(match.hasMatch() ? (match.captured(1).isEmpty() ? QStringLiteral("session") : match.captured(1))
                                          : query);
        }
        return found;
    }
    QStringList sessionIds() const
    {
        QStringList found;
        for (const QJsonObject &event : events(QStringLiteral("stats_request"))) {
            // Expects 32 lowercase hex digits followed by another parameter. A request without
            // them adds an empty string, which keeps one entry per request.
            const QRegularExpression id(QStringLiteral("session_id=([0-9a-f]{32})&"));
            found.append(id.match(event.value("query").toString()).captured(1));
        }
        return found;
    }

private:
    // Declared before the process, so it is destroyed after it: the folder is not deleted while
    // zohost may still be writing there.
    QTemporaryDir m_data;
    QProcess m_process;
    // Filled by finish(); until then events() and names() give empty lists.
    QList<QJsonObject> m_events;
    QByteArray m_errors;
};

qint64 msOf(const QJsonObject &event)
{
    // A missing or non-integer time gives -1, which fails the lower bounds the tests put on it.
    return event.value("ms").toInteger(-1);
}

} // namespace

// Runs the real zohost executable and judges it from outside: by the events it prints, its exit
// code, its error output and the files in its data folder.
class tst_ZohostRun : public QObject
{
    Q_OBJECT

private slots:
    void demoRuns();
    void askedForPopupThatNeverCame_data();
    void askedForPopupThatNeverCame();
    void heldBackByHistory();
    void serverFromTheEnvironmentCountsAsGiven_data();
    void serverFromTheEnvironmentCountsAsGiven();
};

// Four runs side by side, each through the real 10 s delay: left alone, clicked, left while shown, and
// left and joined again.
void tst_ZohostRun::demoRuns()
{
    // The constructors start all four processes before the first finish() waits, so the test takes
    // about as long as the longest run and not the sum of them.
    Run alone({"--demo", "--screenshot", "popup.png"});
    // The popup comes at about 10 s and its display time ends at about 13 s, so quitting at 16 s
    // leaves some 3 s for the last report.
    Run clicked({"--click", "content", "--quit-after", "16"});
    // Midway through the 3 s the demo popup is shown, leaving room for a slow machine either side.
    Run leftWhileShown({"--leave-after", "11.5"});
    // The second join at 2 s brings the popup at about 12 s, so the leave at 13.5 s falls in the
    // middle of its 3 s.
    Run rejoined({"--leave-after", "1", "--join-after", "2", "--leave-after", "13.5"});
    QVERIFY(alone.finish());
    QVERIFY(clicked.finish());
    QVERIFY(leftWhileShown.finish());
    QVERIFY(rejoined.finish());

    // Left alone: request, image, popup for its display time, every report, a picture of it.
    QVERIFY2(alone.exitCode() == 0, alone.errors().constData());
    QCOMPARE(alone.names().first(), QStringLiteral("join"));
    QCOMPARE(alone.events("tips_request").size(), 1);
    QVERIFY(msOf(alone.events("tips_request").first()) >= 10000);
    QCOMPARE(alone.events("image_request").size(), 1);
    // The order matters as well: the session report goes out at the join, the others when the
    // popup comes and when its time is over.
    QCOMPARE(alone.statisticsReceived(),
             (QStringList{"session", "pop/channel_tips/demo_1/1", "disappear/channel_tips/demo_1/1"}));
    QCOMPARE(alone.sessionIds().size(), 3);
    // The three reports of one run must carry the same session id.
    QCOMPARE(alone.sessionIds().count(alone.sessionIds().first()), 3);

    const QList<QJsonObject> shown = alone.events("frame_shown");
    QCOMPARE(shown.size(), 1);
    const QJsonObject popup = shown.first();
    // The channel window's frame is at (120, 120), 900 wide.
    QCOMPARE(popup.value("x").toInt(), 120 + 899 - 413);
    QCOMPARE(popup.value("y").toInt(), 120 + 34);
    QCOMPARE(popup.value("width").toInt(), 270);
    QCOMPARE(popup.value("height").toInt(), 55);
    QCOMPARE(popup.value("content").toString(), QStringLiteral("A game room is open here"));
    QCOMPARE(popup.value("title").toString(), QStringLiteral("立即领取"));
    const QString cached = alone.dataPath(QStringLiteral("doziredera/channeltip/channeltip.png"));
    // The popup must use the downloaded copy in the data folder, and loading that file proves that
    // it is a complete picture.
    QCOMPARE(popup.value("image").toString(), cached);
    QCOMPARE(QImage(cached).size(), QSize(32, 32));

    const QList<QJsonObject> closed = alone.events("frame_closed");
    QCOMPARE(closed.size(), 1);
    // The display time is 3 s; 150 ms are allowed for the stamps of the two events, so 2850 ms is
    // the least that passes.
    QVERIFY(msOf(closed.first()) - msOf(popup) >= 3000 - 150);

    const QList<QJsonObject> reports = alone.events("data_report");
    QCOMPARE(reports.size(), 1);
    const QString data = reports.first().value("data").toString();
    QCOMPARE(reports.first().value("protocol").toString(), QStringLiteral("pcsdkprotocol"));
    // The length counts UTF-8 bytes, which is more than the number of characters as soon as the
    // text is not plain ASCII.
    QCOMPARE(reports.first().value("length").toInt(), data.toUtf8().size());
    QVERIFY2(data.startsWith("statis_obj=1&moreinfo=") && data.endsWith("&eventid=40003386"), qPrintable(data));

    const QList<QJsonObject> screenshots = alone.events("screenshot");
    QCOMPARE(screenshots.size(), 1);
    // The picture has to be taken while the popup is still up.
    QVERIFY(msOf(screenshots.first()) < msOf(closed.first()));
    // The test runs in another working directory than zohost did, so the event must name the file
    // in a way that opens from here too. The size read from the file is then held against the one
    // the event gives.
    const QImage picture(screenshots.first().value("file").toString());
    QCOMPARE(picture.size(), QSize(screenshots.first().value("width").toInt(), screenshots.first().value("height").toInt()));
    QVERIFY(alone.events("ticket").isEmpty());

    // Clicked: the popup goes at once, the host opens the link, and its display time still ends.
    QVERIFY2(clicked.exitCode() == 0, clicked.errors().constData());
    QCOMPARE(clicked.events("mouse_click").size(), 1);
    QCOMPARE(clicked.events("mouse_click").first().value("area").toString(), QStringLiteral("content"));
    const QList<QJsonObject> tickets = clicked.events("ticket");
    QCOMPARE(tickets.size(), 1);
    QCOMPARE(tickets.first().value("action").toString(), QStringLiteral("openGame"));
    QCOMPARE(tickets.first().value("argument").toString(), QStringLiteral("42&from=demo"));
    // The click adds its own report but does not replace the last one: "disappear" still follows
    // when the display time ends.
    QCOMPARE(clicked.statisticsReceived(),
             (QStringList{"session", "pop/channel_tips/demo_1/1", "click/channel_tips/demo_1/1",
                          "disappear/channel_tips/demo_1/1"}));
    const QStringList order = clicked.names();
    // indexOf() gives the first occurrence, or -1 for a missing name. Without a frame_closed event
    // this comparison fails, since mouse_click is known to be there.
    QVERIFY(order.indexOf("mouse_click") < order.indexOf("frame_closed"));
    QVERIFY(order.indexOf("frame_closed") < order.indexOf("ticket"));

    // Left while shown: the component forgets the popup, which stays; the run ends all the same.
    QVERIFY2(leftWhileShown.exitCode() == 0, leftWhileShown.errors().constData());
    QCOMPARE(leftWhileShown.events("frame_shown").size(), 1);
    QCOMPARE(leftWhileShown.events("leave").size(), 1);
    // The leave neither closes the popup nor sends the "disappear" report, so the statistics end
    // with "pop".
    QVERIFY(leftWhileShown.events("frame_closed").isEmpty());
    QCOMPARE(leftWhileShown.statisticsReceived(), (QStringList{"session", "pop/channel_tips/demo_1/1"}));

    // Left and joined again: the first wait ends with the leave, the second join's popup comes 10 s
    // after it and is forgotten at the second leave; times count from the first join.
    QVERIFY2(rejoined.exitCode() == 0, rejoined.errors().constData());
    QStringList hostEvents = rejoined.names();
    // Other events, such as requests, may fall in between; what is compared is the order of joins,
    // leaves and the popup.
    hostEvents.removeIf([](const QString &name) { return name != "join" && name != "leave" && name != "frame_shown"; });
    QCOMPARE(hostEvents, (QStringList{"join", "leave", "join", "frame_shown", "leave"}));
    QVERIFY(msOf(rejoined.events("join").last()) >= 2000);
    QCOMPARE(rejoined.events("tips_request").size(), 1);
    // The wait starts anew with the second join: 2000 ms + 10000 ms. Had the first wait gone on,
    // there would have been a request at about 10000 ms.
    QVERIFY(msOf(rejoined.events("tips_request").first()) >= 12000);
    QVERIFY(msOf(rejoined.events("leave").last()) >= 13500);
    QVERIFY(rejoined.events("frame_closed").isEmpty());
    // Each join sends its own session report, even though the first one never gets as far as a
    // popup.
    QCOMPARE(rejoined.statisticsReceived(), (QStringList{"session", "session", "pop/channel_tips/demo_1/1"}));
}

void tst_ZohostRun::askedForPopupThatNeverCame_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("screenshot, join style 1") << QStringList{"--join-style", "1", "--screenshot", "x.png"}
                                              << QByteArray("zohost: no screenshot: no popup came");
    QTest::newRow("click, popups disabled") << QStringList{"--popups-disabled", "--click", "title"}
                                            << QByteArray("zohost: no click on the title: no popup came");
}

void tst_ZohostRun::askedForPopupThatNeverCame()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);

    Run run(arguments + QStringList{"--quit-after", "0.5"});
    QVERIFY(run.finish());
    // Exit code 4 answers a run that was asked to do something with a popup and ended without one.
    // It is still a normal exit, so finish() returns true.
    QCOMPARE(run.exitCode(), 4);
    QVERIFY2(run.errors().contains(message), run.errors().constData());
    QCOMPARE(run.names().first(), QStringLiteral("join"));
    QVERIFY(run.events("frame_shown").isEmpty());
}

using Environment = QMap<QString, QString>;

void tst_ZohostRun::serverFromTheEnvironmentCountsAsGiven_data()
{
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<QString>("sessionReportTo");

    const QString unused = QStringLiteral("http://127.0.0.1:9");
    // The expected text ends with the question mark, so the prefix check covers the complete path
    // and not just the host.
    QTest::newRow("a statistics server: the demo serves only the tips")
        << Environment{{QStringLiteral("ZODOZIREDERA_STATS_SERVER"), unused + "/data.do"}} << unused + "/data.do?";
    QTest::newRow("a tips server: no demo, the built-in statistics address")
        << Environment{{QStringLiteral("ZODOZIREDERA_TIPS_SERVER"), unused}} << "http://stats.zo.invalid/data.do?";
}

// The session report goes out at the join, so a run that shows nothing tells where the settings point.
void tst_ZohostRun::serverFromTheEnvironmentCountsAsGiven()
{
    QFETCH(Environment, environment);
    QFETCH(QString, sessionReportTo);

    // Join style 1 brings no popup, so the session report is the one GET request expected. Its
    // event tells the address, whether or not a server answers there.
    Run run({"--join-style", "1", "--quit-after", "0.5"}, environment);
    QVERIFY(run.finish());
    QVERIFY2(run.exitCode() == 0, run.errors().constData());
    const QList<QJsonObject> gets = run.events(QStringLiteral("http_get"));
    QCOMPARE(gets.size(), 1);
    const QString url = gets.first().value("url").toString();
    QVERIFY2(url.startsWith(sessionReportTo) && url.contains("act=/session_data"), qPrintable(url));
}

// The demo tip shown a minute ago: the component asks nothing and says nothing; zohost tells why.
void tst_ZohostRun::heldBackByHistory()
{
    // Read once and used for the history and for the expected time, so the seconds that pass
    // during the run do not matter.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The day and the month in the history are those of UTC+8. At 17:30 UTC on 31 January it is
    // already 01:30 on 1 February there, so both must be taken after the shift. The epoch seconds
    // need none.
    const QString today = now.addSecs(8 * 3600).date().toString(QStringLiteral("yyyyMMdd"));
    const QByteArray history = QStringLiteral(R"(<remind><item uid="0" propertyTag="demo_1" validTagDate="%1" lastTickCount="%2" remindCount="1" month="%3" interval="1"/></remind>)")
                                   .arg(today).arg(now.toSecsSinceEpoch() - 60).arg(now.addSecs(8 * 3600).date().month())
                                   .toUtf8();
    // Half a second more than the 10 s delay: the run outlasts the moment at which the tip would
    // be asked for, so the missing request means that it was held back.
    Run run({"--quit-after", "10.5"}, {}, history);
    QVERIFY(run.finish());
    // Nothing was asked of the popup on the command line, so a tip held back is no failure.
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(run.events("tips_request").isEmpty());
    const QList<QJsonObject> held = run.events(QStringLiteral("tip_held_back"));
    QCOMPARE(held.size(), 1);
    QCOMPARE(held.first().value("tip").toString(), QStringLiteral("demo_1"));
    QCOMPARE(held.first().value("history").toString(), run.dataPath(QStringLiteral("doziredera/0.xml")));
    const QDateTime tipFrom = QDateTime::fromString(held.first().value("tip_from").toString(), Qt::ISODate);
    // The tip is free again 24 hours after it was last shown: 86400 - 60 = 86340 seconds after
    // now. Comparing epoch seconds makes the time zone of the printed text irrelevant.
    QCOMPARE(tipFrom.toSecsSinceEpoch(), now.toSecsSinceEpoch() - 60 + 24 * 3600);
}

QTEST_MAIN(tst_ZohostRun)
#include "tst_zohostrun.moc"
