// SPDX-License-Identifier: Apache-2.0
#include "httpclient.h"
#include "zotipsdprocess.h"

#include <QBuffer>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The reference host with the built module against a real zotipsd: a tip added through the admin
// API is shown, clicked and counted. Waits the component's real 10 s delay.
class TstZohostAgainstZotipsd : public QObject
{
    Q_OBJECT
private slots:
    void tipFromTheAdminApiIsShownClickedAndCounted();
};

// Takes one tip through the whole path: picture and tip go in through the admin API, zohost shows
// and clicks the tip, and the counts are read back as JSON and from the dashboard. Each step needs
// the one before it.
void TstZohostAgainstZotipsd::tipFromTheAdminApiIsShownClickedAndCounted()
{
    // Declared before the server so that it is destroyed after it: the data directory outlasts the
    // process object that uses it.
    QTemporaryDir folder;
    ZotipsdProcess server;
    QVERIFY2(server.start({"--data-dir", folder.filePath("server")}, ZotipsdProcess::writeTokenFile(folder.path(), "e2e-token-0123456789abcdefghijklmnop")),
             qPrintable(server.output()));
    HttpClient admin(server.url());
    admin.setToken("e2e-token-0123456789abcdefghijklmnop");

    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::darkGreen);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    picture.save(&png, "PNG");
    const HttpClient::Reply image = admin.post("/admin/images?name=room.png", png.data(), "image/png");
    QCOMPARE(image.status, 201);
    // The tag and number come back joined as e2e_5 on the dashboard, and the 7&from=zotipsd in
    // linkUrl is what the ticket event must carry.
    const QJsonObject tip{{"propertyTag", "e2e"}, {"propertyTagNum", "5"}, {"tipsStyle", 1}, {"picUrl", image.json()["url"].toString()},
                          {"tipsContent", "A room from zotipsd"}, {"tipsTitle", "zotipsd"}, {"linkUrl", "zo://openGame-[7&from=zotipsd]"},
                          {"tipsShowTimes", 3}, {"intervals", 1}};
    QCOMPARE(admin.post("/admin/tips", QJsonDocument(tip).toJson()).status, 201);

    QProcess zohost;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    zohost.setProcessEnvironment(environment);
    // Tips and reports both go to the one server, so its figures hold what this run of zohost did.
    zohost.start(QStringLiteral(ZOHOST_PATH), {"--events", "--data-dir", folder.filePath("host"), "--uid", "4242", "--tips-server",
                                               server.url(), "--stats-server", server.url() + "/data.do", "--click", "content"});
    // 60 s leaves room for the 10 s delay before the tip. The output is read after the exit, so
    // the events are complete.
    QVERIFY(zohost.waitForFinished(60000));
    const QByteArray events = zohost.readAllStandardOutput();
    QCOMPARE(zohost.exitCode(), 0);
    QVERIFY2(events.contains("\"event\":\"frame_shown\"") && events.contains("A room from zotipsd"), events.constData());
    QVERIFY2(events.contains("\"event\":\"ticket\"") && events.contains("7&from=zotipsd"), events.constData());

    // The pop and the click are answered before zohost quits; the disappear may still be on its way.
    const QJsonObject figures = admin.get("/admin/figures?tag=e2e&num=5").json().object();
    QCOMPARE(figures.value("pop").toInt(), 1);
    QCOMPARE(figures.value("click").toInt(), 1);
    QCOMPARE(figures.value("sessions").toInt(), 1);

    HttpClient browser(server.url());
    QVERIFY(!browser.signIn("e2e-token-0123456789abcdefghijklmnop").isEmpty());
    const QString dashboard = QString::fromUtf8(browser.get("/dashboard").body);
    // The tips list: the tip live, with today's pop and click.
    const QRegularExpression row(QStringLiteral(">e2e_5</a>.*?<td class=\"status status-live\">live</td>.*?<td class=\"n\">1</td><td class=\"n\">1</td>"
                                                "<td class=\"n\">100.0%</td>"),
                                 QRegularExpression::DotMatchesEverythingOption);
    // 100.0% is the row's 1 click over its 1 pop. The lazy .*? has to cross line breaks between
    // the cells, hence the option that lets a dot match them.
    QVERIFY2(row.match(dashboard).hasMatch(), qPrintable(dashboard));
}

QTEST_MAIN(TstZohostAgainstZotipsd)
#include "tst_zohostagainstzotipsd.moc"
