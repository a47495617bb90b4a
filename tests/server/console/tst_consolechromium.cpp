// SPDX-License-Identifier: Apache-2.0
#include "browserdriver.h"
#include "hostpopup.h"
#include "httpclient.h"
#include "pixeldifference.h"
#include "testimage.h"
#include "zotipsdprocess.h"

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

namespace {

// The one credential of the run: both servers are started with it, m_admin sends it with its
// requests, and the browsers type it as the password of the name "token".
const QByteArray kToken = "console-token-0123456789abcdefghijk";
const QString kPictures = QStringLiteral(CONSOLE_PICTURES_DIR);

// The screenshots, and the prefixes handed to PixelDifference::describe, go through here, so a
// failed comparison leaves its pictures side by side in one folder, which initTestCase makes.
QString picture(const QString &name)
{
    return kPictures + QLatin1Char('/') + name;
}

// Each channel may be off by up to 59, which lets an antialiased edge still count. The chart's
// colours stay apart under that rule: pops and the change mark are closest, and their reds, 42 and
// 107, differ by 65. A new chart colour must keep such a gap in at least one channel from the
// others.
bool looksLike(QRgb pixel, QRgb colour)
{
    return std::abs(qRed(pixel) - qRed(colour)) < 60 && std::abs(qGreen(pixel) - qGreen(colour)) < 60
           && std::abs(qBlue(pixel) - qBlue(colour)) < 60;
}

// The chart's series colours.
constexpr QRgb kPopColour = qRgb(0x2a, 0x6f, 0xdb);
constexpr QRgb kClickColour = qRgb(0xb8, 0x42, 0x0f);
// A change's line across the chart.
constexpr QRgb kMarkColour = qRgb(0x6b, 0x4f, 0xa0);
// Seconds, well above the longest test function here (the composer's, with zohost's 10 s join).
constexpr qint64 kLongestTest = 40;

// Figures that change little from day to day, so that each line is thin in every column.
qint64 popsOn(int day)
{
    // Over days 0 to 29 this runs from 5 to 35: day 6 gives sin(1.5), which rounds to 15 and so
    // 35, and day 19 gives sin(4.75), which rounds to -15 and so 5. The chart test's axis top of
    // 40 rests on that peak.
    return 20 + std::lround(15 * std::sin(day / 4.0));
}

qint64 clicksOn(int day)
{
    // Integer division, so 35 pops give 8 clicks and 5 pops give 1. The peak of 8 is what the
    // chart test expects as the top of the clicks' axis.
    return popsOn(day) / 4;
}

// How a post is spoilt. The first two change the form token in the genuine composer, the three
// CrossOrigin ones are posted by a page served from another port, and the last two send the
// genuine form with a bad file or bad field values.
enum class Attack { NoFormToken, ForeignFormToken, CrossOriginComposer, CrossOriginAdminApi, CrossOriginSignIn, Upload, Fields };

} // namespace

// QTest::addColumn<Attack> and QFETCH pass the value through Qt's meta-type system. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Attack)

// The console as Debian's headless Chromium shows it, driven through WebDriver and judged by its
// pixels: one browser signed in once, over a real zotipsd; the module in the reference host shows
// and clicks a tip made in the composer.
class TstConsoleChromium : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test calls this before each test function, and again before each row of a data-driven
    // one, so the midnight check covers single rows too.
    void init();
    // Qt Test runs the slots in the order they are declared, and this one has to come first: it
    // expects the new tip to be number 1 and the list to hold that tip alone. The later tests add
    // to the same database and so measure against what they find.
    void aTipMadeInTheComposerIsShownClickedAndCounted();
    void theChartDrawsEachSeriesAsALine();
    void formsAreRefusedWithTheReasonAndChangeNothing_data();
    void formsAreRefusedWithTheReasonAndChangeNothing();
    void aTagAndNumberOfAnotherTipAreRefusedEverywhere();
    void theFormGivesEveryReasonAtOnceAndEnterSaves();
    void aCampaignComparesItsVariantsButTheDisabledOne();
    void duplicateGivesADisabledCopyToEdit();
    void onAPhoneNothingScrollsSideways_data();
    void onAPhoneNothingScrollsSideways();
    void axeFindsNothingOnAnyPage_data();
    void axeFindsNothingOnAnyPage();
    void aSessionEndedByAnAdminStopsOnTheOtherServer();
    void aSignInReturnsOnlyToADashboardPage_data();
    void aSignInReturnsOnlyToADashboardPage();

private:
    QString url(const QString &path) const { return m_server.url() + path; }
    QString writeFile(const QString &name, const QByteArray &bytes);
    // Every field of a tip the composer takes, filled in by hand.
    void fillValidTip(const QString &tag);
    QImage listAsShown(const QString &name);
    int storedImages();
    // Points a zotipsd command at the data directory of the running server, so that what the
    // command line refuses or changes concerns the very tips the browser shows.
    QStringList storage() const { return {"--data-dir", m_folder.filePath("data")}; }
    // A campaign of three tips, each popped and some clicked by sessions of their own, the third
    // disabled on its page: the ids of its tips.
    QList<qint64> makeCampaign(const QString &tag);
    // Statements on the server's own database file, as an older release or a hand would make rows.
    void changeDatabase(const QStringList &statements);

    // Members are destroyed in reverse order, so the browser and the client go first, then the
    // server, and last this folder, which deletes the data the server was using. Keep it declared
    // above the others.
    QTemporaryDir m_folder;
    ZotipsdProcess m_server;
    // Both pointers are filled in initTestCase, because the client needs the server's address,
    // which is known once the server has started.
    std::unique_ptr<BrowserDriver> m_browser;
    std::unique_ptr<HttpClient> m_admin;
};

// Builds the state the tests share: a server on a fresh data directory, an API client holding the
// token, and a browser signed in through the form. A failure here makes Qt Test skip the test
// functions.
void TstConsoleChromium::initTestCase()
{
    QVERIFY(QDir().mkpath(kPictures));
    QVERIFY2(m_server.start({"--data-dir", m_folder.filePath("data")}, ZotipsdProcess::writeTokenFile(m_folder.path(), kToken)),
             qPrintable(m_server.output()));
    m_admin = std::make_unique<HttpClient>(m_server.url());
    m_admin->setToken(kToken);
    m_browser = std::make_unique<BrowserDriver>();
    QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));

    // Signed in through the page's own form, as a person does.
    QCOMPARE(m_browser->goTo(url("/dashboard")), 200);
    QVERIFY(m_browser->fill("input[name=name]", QStringLiteral("token")));
    QVERIFY(m_browser->fill("input[name=password]", QString::fromLatin1(kToken)));
    QCOMPARE(m_browser->submit("button[type=submit]"), 200);
    // A status of 200 would not show a sign-in by itself, since the sign-in form is served with
    // 200 as well; the list's heading does.
    QVERIFY2(m_browser->html().contains("<h1>Tips</h1>"), qPrintable(m_browser->html()));
}

// Ann signs in on a second server over the same data; the admin ends her sessions on the accounts
// page of the first, and her next page on the second is the sign-in form.
void TstConsoleChromium::aSessionEndedByAnAdminStopsOnTheOtherServer()
{
    // Inside this function the local name hides the method storage(), which would give the same
    // two arguments.
    const QStringList storage{"--data-dir", m_folder.filePath("data")};
    // The text handed to the command, without its line end, is the password Ann types into the
    // form below.
    QCOMPARE(ZotipsdProcess::run(QStringList{"user", "add", "ann", "--role", "viewer"} + storage, "ten or more characters\n").exitCode, 0);
    ZotipsdProcess second;
    QVERIFY2(second.start(storage, ZotipsdProcess::writeTokenFile(m_folder.path(), kToken)), qPrintable(second.output()));
    // A second browser, so that Ann's session and the admin's in m_browser stay apart while both
    // are in use.
    BrowserDriver ann;
    QVERIFY2(ann.error().isEmpty(), qPrintable(ann.error()));
    QCOMPARE(ann.goTo(second.url() + "/dashboard"), 200);
    QVERIFY(ann.fill("input[name=name]", QStringLiteral("ann")));
    QVERIFY(ann.fill("input[name=password]", QStringLiteral("ten or more characters")));
    QCOMPARE(ann.submit("button[type=submit]"), 200);
    QVERIFY2(ann.html().contains("href=\"/dashboard/account\">ann (viewer)"), qPrintable(ann.html()));

    QCOMPARE(m_browser->goTo(url("/dashboard/accounts")), 200);
    QCOMPARE(m_browser->submit("form[action=\"/dashboard/accounts/ann/end-sessions\"] button"), 200);
    QVERIFY2(m_browser->html().contains("The sessions of account ann have ended."), qPrintable(m_browser->html()));
    // The status is 200 here although the archive is not shown: the browser was sent on to the
    // sign-in form, which answers 200. The address and the password field are therefore what tell
    // that the session is over.
    QCOMPARE(ann.goTo(second.url() + "/dashboard/archive"), 200);
    QVERIFY(ann.url().startsWith(second.url() + "/dashboard/login"));
    QVERIFY(ann.html().contains("name=\"password\""));
}

void TstConsoleChromium::aSignInReturnsOnlyToADashboardPage_data()
{
    QTest::addColumn<QString>("visited"); // by a browser that is not signed in
    QTest::addColumn<QString>("landing"); // where signing in on the page it got leads
    // The landing equals the visit down to the query, so the filter has to survive the detour
    // through the sign-in page.
    QTest::newRow("a dashboard page, filtered") << "/dashboard/audit?who=token&what=session" << "/dashboard/audit?who=token&what=session";
    // Decoded, next is //evil.example/dashboard. It starts with a slash and even ends in
    // /dashboard, but a browser reads two leading slashes as the start of another host, so the
    // landing has to be the plain dashboard.
    QTest::newRow("a link that returns to another site") << "/dashboard/login?next=%2F%2Fevil.example%2Fdashboard" << "/dashboard";
    // Decoded, next is a slash, a backslash and then evil.example. Browsers take a backslash in a
    // web address for a slash, so this too would name another host, although it does not begin
    // with two slashes.
    QTest::newRow("a link that returns past a backslash") << "/dashboard/login?next=%2F%5Cevil.example" << "/dashboard";
}

// A browser of its own, signed out, signs in on the page its visit led to, as a person does.
void TstConsoleChromium::aSignInReturnsOnlyToADashboardPage()
{
    QFETCH(QString, visited);
    QFETCH(QString, landing);
    BrowserDriver browser;
    QVERIFY2(browser.error().isEmpty(), qPrintable(browser.error()));
    QCOMPARE(browser.goTo(url(visited)), 200);
    // The visit must end on the sign-in page first; otherwise the landing checked below would say
    // nothing about where signing in leads.
    QVERIFY(browser.url().startsWith(url("/dashboard/login")));
    QVERIFY(browser.fill("input[name=name]", QStringLiteral("token")));
    QVERIFY(browser.fill("input[name=password]", QString::fromLatin1(kToken)));
    QCOMPARE(browser.submit("button[type=submit]"), 200);
    // The whole address is compared, host and query included, so a landing on another host or one
    // that lost its filter fails.
    QCOMPARE(browser.url(), url(landing));
    QVERIFY2(browser.html().contains("href=\"/dashboard/account\">token (admin)"), qPrintable(browser.html()));
}

// Writes into the temporary folder and returns the full path, or an empty string when the file
// cannot be opened or takes fewer bytes than given. The QFile closes on return, before the caller
// hands the path to a browser or a command.
QString TstConsoleChromium::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(m_folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

void TstConsoleChromium::fillValidTip(const QString &tag)
{
    // std::pair{...} deduces a pair of const char * and QString for each entry, since string
    // literals of different lengths decay to the same pointer type; a braced list in a range-for
    // needs that one type. The number is fixed at 1, so tests that save with this helper need a
    // tag of their own, and those that want a wrong field overwrite it afterwards.
    for (const auto &[field, value] : {std::pair{"#propertyTag", tag}, std::pair{"#propertyTagNum", QStringLiteral("1")},
                                       std::pair{"#tipsContent", QStringLiteral("Tonight's tournament")},
                                       std::pair{"#tipsTitle", QStringLiteral("Join")},
                                       std::pair{"#linkUrl", QStringLiteral("zo://openGame-[7&from=console]")},
                                       std::pair{"#tipsShowTimes", QStringLiteral("3")}}) {
        // QVERIFY2 returns from this helper alone. A failed fill marks the test as failed, but the
        // calling function goes on to its next statement.
        QVERIFY2(m_browser->fill(QLatin1String(field), value), qPrintable(m_browser->error()));
    }
}

// Each test reads today's figures and compares pages that show the day at UTC+8; one that ran across
// midnight there would see another day's list, so none starts within kLongestTest of it.
void TstConsoleChromium::init()
{
    // The day is reckoned from UTC plus eight hours and not from the machine's own time zone, so
    // the result is the same wherever the test runs.
    const auto dayAtUtc8In = [](qint64 seconds) { return QDateTime::currentDateTimeUtc().addSecs(8 * 3600 + seconds).date(); };
    const QDate today = dayAtUtc8In(0);
    // At 23:59:30 in UTC+8 the moment 40 seconds ahead is 00:00:10 of the next day, so the test
    // waits until the date has turned, for 45 seconds at most. At 23:59:00 the moment ahead is
    // 23:59:40, still the same day, and the test starts at once. A test that grows longer than
    // kLongestTest needs that constant raised.
    if (dayAtUtc8In(kLongestTest) != today)
        QTRY_VERIFY_WITH_TIMEOUT(dayAtUtc8In(0) != today, (kLongestTest + 5) * 1000);
}

QImage TstConsoleChromium::listAsShown(const QString &name)
{
    // A null image stands for a list that was not served with 200. The call also moves m_browser
    // to the list, so anything wanted from the page before has to be read first.
    if (m_browser->goTo(url("/dashboard")) != 200)
        return {};
    return m_browser->screenshot({}, picture(name));
}

void TstConsoleChromium::changeDatabase(const QStringList &statements)
{
    {
        // The connection has a name of its own, which keeps it apart from Qt's default one. The
        // inner block matters: the database and query objects must be gone before removeDatabase,
        // or Qt warns that the connection is still in use.
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "by hand");
        database.setDatabaseName(m_folder.filePath("data/zotipsd.sqlite"));
        // The running server has the same file open. With the timeout a statement waits up to five
        // seconds for a lock to clear before it fails as busy.
        database.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
        QVERIFY(database.open());
        for (const QString &statement : statements) {
            QSqlQuery query(database);
            QVERIFY2(query.exec(statement), qPrintable(statement + ": " + query.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase("by hand");
}

int TstConsoleChromium::storedImages()
{
    m_browser->goTo(url("/dashboard/tips/new"));
    // Counts the entries of the composer's list of stored images and leaves out one that is not an
    // image. A page without that list would give -1. The call leaves m_browser on an empty
    // composer.
    return int(m_browser->texts("#storedImage option").size()) - 1;
}

void TstConsoleChromium::aTipMadeInTheComposerIsShownClickedAndCounted()
{
    const QString image = writeFile("room.png", TestImage::encoded(QColor(0x2e, 0x8b, 0x57), QSize(40, 40)));
    QCOMPARE(m_browser->goTo(url("/dashboard/tips/new")), 200);
    fillValidTip(QStringLiteral("console"));
    QVERIFY(m_browser->upload("#image", image));
    // The preview's answer is the page the save is then submitted from. Nothing is filled in
    // again, so the server has to carry the typed values and the picture over from one to the
    // other.
    QCOMPARE(m_browser->submit("button[value=preview]"), 200);
    QVERIFY2(m_browser->box("img.preview").width() == 270, qPrintable(m_browser->html()));
    QVERIFY(!m_browser->screenshot({}, picture("composer.png")).isNull());
    QCOMPARE(m_browser->submit("button[value=save]"), 200);
    QVERIFY2(m_browser->html().contains("Tip 1 was made."), qPrintable(m_browser->html()));
    // Both sides of the later comparison should have the same pixel format, so the alpha channel
    // is dropped here. The size is checked at once, since 270 by 55 is the size the popup is
    // expected to have.
    const QImage preview = m_browser->screenshot("img.preview", picture("tip-preview.png")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(preview.size(), QSize(270, 55));

    QCOMPARE(m_browser->goTo(url("/dashboard")), 200);
    QCOMPARE(m_browser->texts("tr.tip td:nth-child(3)"), QStringList{"live"});
    QVERIFY(!m_browser->screenshot({}, picture("list.png")).isNull());

    // The module in the reference host is offered the tip, shows it and clicks its content.
    QTemporaryDir host;
    QProcess zohost;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the host draw its windows on a machine without a display; its
    // screenshot is taken from that.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    zohost.setProcessEnvironment(environment);
    // The host gets its tips from the same server and reports to that server's /data.do, so the
    // click made here is what the tip's page must count further down. Its data directory is a
    // fresh one, so no earlier run of the host plays a part.
    zohost.start(QStringLiteral(ZOHOST_PATH), {"--events", "--data-dir", host.path(), "--uid", "4242", "--tips-server", m_server.url(),
                                               "--stats-server", url("/data.do"), "--click", "content", "--screenshot",
                                               host.filePath("zohost.png")});
    // This is false both when the host runs longer than a minute and when it could not be started
    // at all.
    QVERIFY(zohost.waitForFinished(60000));
    const QByteArray events = zohost.readAllStandardOutput();
    QCOMPARE(zohost.exitCode(), 0);
    // The second text is the argument of the link that fillValidTip typed, so the click is shown
    // to have carried the composer's link through to the host.
    QVERIFY2(events.contains("\"event\":\"ticket\"") && events.contains("7&from=console"), events.constData());

    // The preview the page shows is the popup the module showed.
    const std::optional<HostPopup> shown = HostPopup::cut(events, QImage(host.filePath("zohost.png")));
    // The popup is found in the whole screenshot with the help of the events. No result means it
    // could not be cut out, and the events are printed to show how far the host came.
    QVERIFY2(shown, events.constData());
    QVERIFY(shown->image.save(picture("tip-zohost.png")));
    const PixelDifference difference = PixelDifference::between(preview, shown->image);
    // One picture was drawn by the browser and the other by Qt, so matches() decides here, while
    // the list comparisons in other tests demand that no pixel differs. The line after it logs how
    // far apart the two are even when they match.
    QVERIFY2(difference.matches(), qPrintable(difference.describe(picture("tip-"))));
    qInfo("the page's preview against zohost's popup: %d of %d pixels differ, by at most %d", difference.differing, difference.pixels,
          difference.largest);

    // Its page counts the pop and the click today.
    QCOMPARE(m_browser->goTo(url("/dashboard/tips/1")), 200);
    const QStringList today = m_browser->texts("table.days tbody tr:first-child td");
    // The top row is today's. One pop and one click make the click rate 1 of 1, shown as 100.0%.
    QVERIFY2(today.size() == 7 && today.at(1) == "1" && today.at(2) == "1" && today.at(5) == "100.0%", qPrintable(today.join('|')));
    QVERIFY(!m_browser->screenshot({}, picture("tip.png")).isNull());
}

void TstConsoleChromium::theChartDrawsEachSeriesAsALine()
{
    // The tip must carry the tag and number the rows below are stored under, since those two are
    // what ties day figures to a tip.
    const HttpClient::Reply made = m_admin->post("/admin/tips", R"({"propertyTag":"chart","propertyTagNum":"1","tipsContent":"c"})");
    QCOMPARE(made.status, 201);
    const qint64 id = made.json()["id"].toInteger();
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "figures");
        database.setDatabaseName(m_folder.filePath("data/zotipsd.sqlite"));
        QVERIFY(database.open());
        QSqlQuery insert(database);
        QVERIFY(insert.prepare("INSERT INTO tip_day_figures (tag, num, day, pop, click, close, disappear, sessions) "
                               "VALUES ('chart', '1', ?, ?, ?, 0, 0, 1)"));
        const QDate today = QDateTime::currentDateTimeUtc().addSecs(8 * 3600).date();
        for (int day = 0; day < 30; ++day) {
            // Day 0 is stored 29 days back and day 29 as today, counted at UTC+8 like the day the
            // pages show. The three values are bound in the order of the question marks: day,
            // pops, clicks.
            insert.addBindValue(today.addDays(day - 29).toString("yyyyMMdd"));
            insert.addBindValue(popsOn(day));
            insert.addBindValue(clicksOn(day));
            QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase("figures");

    QCOMPARE(m_browser->goTo(url(QStringLiteral("/dashboard/tips/%1").arg(id))), 200);
    // Pops up to 35 on the left, clicks up to 8 on their own scale on the right, in four steps each.
    QCOMPARE(m_browser->texts("svg.chart text.count").constLast(), QStringLiteral("40"));
    QCOMPARE(m_browser->texts("svg.chart text.click-count").constLast(), QStringLiteral("8"));
    const QRectF chartBox = m_browser->box("svg.chart");
    // Boxes are measured on the page, but the picture starts at the chart's own corner, so the
    // plot is shifted by that corner to give positions in the picture.
    const QRectF plot = m_browser->box("svg.chart rect.plot").translated(-chartBox.topLeft());
    const QImage chart = m_browser->screenshot("svg.chart", picture("chart.png"));
    QVERIFY(!chart.isNull());
    // Thirty points leave 29 gaps, so day 0 lies on the left edge of the plot and day 29 on the
    // right. Half days are allowed, which gives the places between two points.
    const auto xOf = [&plot](double day) { return plot.left() + day * plot.width() / 29; };
    // Rows are counted downwards, hence the subtraction from the bottom: with a top of 40, a value
    // of 20 lies half-way up. Clicks pass 8 as their top.
    const auto yOf = [&plot](double value, double top = 40) { return plot.bottom() - value / top * plot.height(); };
    // Looks at five pixels in one column, two above and two below the expected row, which takes up
    // the rounding of both the page's drawing and this calculation.
    const auto colourNear = [&chart](double x, double y, QRgb colour) {
        for (int dy = -2; dy <= 2; ++dy) {
            if (looksLike(chart.pixel(int(std::lround(x)), int(std::lround(y)) + dy), colour))
                return true;
        }
        return false;
    };
    // On their own scales the two lines may meet: there the clicks', drawn last, show.
    const auto covered = [&yOf](double pops, double clicks) { return std::abs(yOf(pops) - yOf(clicks, 8)) < 6; };
    for (int day = 0; day < 30; ++day) {
        // On day 19 there are 5 pops and 1 click, and 5 of 40 and 1 of 8 both lie at an eighth of
        // the height. The clicks' line covers the pops' point there, so pops are excused when the
        // two are less than 6 pixels apart; clicks are drawn on top and get no such excuse.
        QVERIFY2(covered(popsOn(day), clicksOn(day)) || colourNear(xOf(day), yOf(popsOn(day)), kPopColour),
                 qPrintable(QStringLiteral("no pops point on day %1").arg(day)));
        QVERIFY2(colourNear(xOf(day), yOf(clicksOn(day), 8), kClickColour), qPrintable(QStringLiteral("no clicks point on day %1").arg(day)));
        if (day == 29)
            break;
        // Half-way to the next day the line runs between the two points, and below it lies no
        // colour of its series: a line, not an area.
        const double x = xOf(day + 0.5);
        const double y = yOf((popsOn(day) + popsOn(day + 1)) / 2.0);
        QVERIFY2(covered((popsOn(day) + popsOn(day + 1)) / 2.0, (clicksOn(day) + clicksOn(day + 1)) / 2.0) || colourNear(x, y, kPopColour),
                 qPrintable(QStringLiteral("no pops line after day %1").arg(day)));
        // Starting 6 pixels down leaves the line's own thickness out, and stopping short of the
        // bottom leaves the plot's edge out. The clicks' line may cross this stretch, as its
        // colour is too far from the pops' to be taken for it.
        for (int below = int(y) + 6; below < int(plot.bottom()) - 1; ++below) {
            QVERIFY2(!looksLike(chart.pixel(int(std::lround(x)), below), kPopColour),
                     qPrintable(QStringLiteral("the pops series fills below its line after day %1, at y %2").arg(day).arg(below)));
        }
    }
}

void TstConsoleChromium::formsAreRefusedWithTheReasonAndChangeNothing_data()
{
    // Each row names the way the post is spoilt, its input, the expected text and where that text
    // should stand. An empty last column means that the form as a whole is refused and the page is
    // searched for the reason.
    QTest::addColumn<Attack>("attack");
    QTest::addColumn<QStringList>("fields"); // "selector=value", or the upload's file
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("beside"); // the field whose reason it is, empty for a refused form

    const QString notOurs = QStringLiteral("This form did not come from this server's page, so nothing was changed.");
    QTest::newRow("no form token") << Attack::NoFormToken << QStringList() << notOurs << QString();
    QTest::newRow("another browser's form token") << Attack::ForeignFormToken << QStringList() << notOurs << QString();
    QTest::newRow("a page elsewhere posts the composer") << Attack::CrossOriginComposer << QStringList() << notOurs << QString();
    // The admin API asks for the token rather than for a form token, so its refusal reads
    // differently from the dashboard's. The browser being signed in must not stand in for that
    // token.
    QTest::newRow("a page elsewhere posts to the admin API") << Attack::CrossOriginAdminApi << QStringList()
                                                             << QStringLiteral("a valid admin token is needed") << QString();
    QTest::newRow("a page elsewhere signs in") << Attack::CrossOriginSignIn << QStringList()
                                               << QStringLiteral("This form did not come from this server's page.") << QString();
    // The name says picture but the content is a line of JSON, so the refusal has to come from
    // reading the bytes.
    QTest::newRow("an upload that is no image") << Attack::Upload << QStringList{"tip.png"} << QStringLiteral("not an image that can be shown")
                                                << QStringLiteral("image");
    QTest::newRow("an upload over 4 MiB") << Attack::Upload << QStringList{"large.bmp"} << QStringLiteral("at most 4194304 bytes (4 MiB)")
                                          << QStringLiteral("image");
    QTest::newRow("seconds that are no number") << Attack::Fields << QStringList{"#tipsShowTimes=eight"}
                                                << QStringLiteral("a whole number, or empty") << QStringLiteral("tipsShowTimes");
    QTest::newRow("no tag") << Attack::Fields << QStringList{"#propertyTag="} << QStringLiteral("Tag: must be given")
                            << QStringLiteral("propertyTag");
    QTest::newRow("an underscore in the number") << Attack::Fields << QStringList{"#propertyTagNum=1_2"}
                                                 << QStringLiteral("may hold no '_' or '/'") << QStringLiteral("propertyTagNum");
    QTest::newRow("a template that is no number") << Attack::Fields << QStringList{"#templateTypes=3, lobby"}
                                                  << QStringLiteral("\"lobby\" is not one") << QStringLiteral("templateTypes");
    QTest::newRow("a weight below 0") << Attack::Fields << QStringList{"#weight=-1"} << QStringLiteral("at least 0") << QStringLiteral("weight");
    QTest::newRow("the last day before the first") << Attack::Fields << QStringList{"#firstDay=2031-01-10", "#lastDay=2031-01-01"}
                                                   << QStringLiteral("the last day comes before the first") << QStringLiteral("lastDay");
}

// Each refused post leaves the list as a person sees it exactly as it was, and stores no tip and
// no image.
void TstConsoleChromium::formsAreRefusedWithTheReasonAndChangeNothing()
{
    QFETCH(Attack, attack);
    QFETCH(QStringList, fields);
    QFETCH(QString, reason);
    QFETCH(QString, beside);
    // Turns the row's name into part of a file name: "an upload over 4 MiB" becomes
    // "an-upload-over-4-mib". Rows must therefore differ in their letters or digits, or they would
    // overwrite each other's pictures.
    const QString stem = QString::fromLatin1(QTest::currentDataTag()).toLower().replace(QRegularExpression("[^a-z0-9]+"), "-");
    const int tipsBefore = int(m_admin->get("/admin/tips").json().array().size());
    const int imagesBefore = storedImages();
    const QImage before = listAsShown("refused-" + stem + "-before.png");
    QVERIFY(!before.isNull());

    // Declared out here and not in the branch, so that the foreign page's server lives until the
    // end of the test.
    QHttpServer elsewhere;
    int status = 0;
    if (attack == Attack::CrossOriginComposer || attack == Attack::CrossOriginAdminApi || attack == Attack::CrossOriginSignIn) {
        const QString target = attack == Attack::CrossOriginComposer ? url("/dashboard/tips")
                               : attack == Attack::CrossOriginAdminApi ? url("/admin/tips")
                                                                       : url("/dashboard/login");
        // The forms are complete apart from a form token, so a missing field cannot be the cause
        // of a refusal. In a text/plain form the browser writes name, equals sign and value: the
        // name ends in "pad":" and the value is "}, so the body ends in "pad":"="} and is valid
        // JSON. The equals sign has become the content of a field that is there just to hold it.
        const QString form =
            attack == Attack::CrossOriginComposer
                ? QStringLiteral("<form method=\"post\" enctype=\"multipart/form-data\" action=\"%1\"><input name=\"propertyTag\" value=\"evil\">"
                                 "<input name=\"propertyTagNum\" value=\"1\"><input name=\"priority\" value=\"99\">"
                                 "<input name=\"tipsContent\" value=\"evil\"><input name=\"users\" value=\"all\">"
                                 "<input name=\"weight\" value=\"1\"><input name=\"enabled\" value=\"on\">"
                                 "<input name=\"do\" value=\"save\"></form>")
            : attack == Attack::CrossOriginAdminApi
                // A text/plain form whose one field reads as a tip document, the admin API's body.
                ? QStringLiteral("<form method=\"post\" enctype=\"text/plain\" action=\"%1\"><input name='{\"propertyTag\":\"evil\","
                                 "\"propertyTagNum\":\"1\",\"priority\":99,\"pad\":\"' value='\"}'></form>")
                : QStringLiteral("<form method=\"post\" action=\"%1\"><input name=\"name\" value=\"token\"><input name=\"password\" value=\"%2\">"
                                 "</form>").arg("%1", QString::fromLatin1(kToken));
        // form.arg(target) fills in the address first, then the finished form goes into the page.
        // The sign-in form has been through arg already for its password, and was given "%1" as
        // its first argument so that the place for the address is still there.
        const QByteArray page = QStringLiteral("<!DOCTYPE html><html><body>%1<script>document.forms[0].submit();</script></body></html>")
                                    .arg(form.arg(target)).toUtf8();
        elsewhere.route("/", [page] { return QHttpServerResponse("text/html", page); });
        // Port 0 lets the system choose a free one. A different port is enough to make this page
        // another origin than the server under test.
        const quint16 port = elsewhere.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        // The page posts its form by script as soon as it loads, so the status that counts is the
        // one from the target and not the page's own; hence follow() is told both addresses.
        status = m_browser->follow(QStringLiteral("http://127.0.0.1:%1/").arg(port), target);
    } else {
        QCOMPARE(m_browser->goTo(url("/dashboard/tips/new")), 200);
        fillValidTip(QStringLiteral("refused"));
        if (attack == Attack::NoFormToken) {
            QVERIFY(m_browser->fill("form.tip input[name=form_token]", QString()));
        } else if (attack == Attack::ForeignFormToken) {
            // A second session of the same user. Its composer page holds a genuine form token that
            // belongs to that session and not to the browser's.
            HttpClient other(m_server.url());
            QVERIFY(!other.signIn(kToken).isEmpty());
            const QString composer = QString::fromUtf8(other.get("/dashboard/tips/new").body);
            const QString foreign = QRegularExpression("name=\"form_token\" value=\"([^\"]+)\"").match(composer).captured(1);
            // Without this check a pattern that no longer fits the page would give an empty token,
            // and the row would quietly repeat the one with no token.
            QVERIFY(!foreign.isEmpty());
            QVERIFY(m_browser->fill("form.tip input[name=form_token]", foreign));
        } else if (attack == Attack::Upload) {
            // At three bytes a pixel a row of 1185 pixels takes 3555 bytes, padded to 3556 in a
            // BMP, and 1185 such rows make 4213860 bytes: just above the limit of 4194304. BMP is
            // used because it is stored uncompressed, so a plain grey picture stays large.
            const QByteArray bytes = fields.first() == "large.bmp" ? TestImage::encoded(Qt::gray, QSize(1185, 1185), "BMP")
                                                                   : QByteArray(R"({"propertyTag":"not a picture"})");
            QVERIFY(m_browser->upload("#image", writeFile(fields.first(), bytes)));
        } else {
            // Splits at the first equals sign: "#weight=-1" gives the selector "#weight" and the
            // value "-1", and "#propertyTag=" gives an empty value, which clears the field.
            for (const QString &field : fields)
                QVERIFY(m_browser->fill(field.section('=', 0, 0), field.section('=', 1)));
        }
        status = m_browser->submit("button[value=save]");
    }
    // The answer, the field's message and the screenshot are taken now, because listAsShown and
    // storedImages below lead the browser away from this page.
    const QString answer = m_browser->html();
    const QStringList shownBeside = beside.isEmpty() ? QStringList() : m_browser->texts("#error-" + beside);
    QVERIFY(!m_browser->screenshot({}, picture("refused-" + stem + "-answer.png")).isNull());

    // What a person sees first: the list as it was.
    const QImage after = listAsShown("refused-" + stem + "-after.png");
    const PixelDifference difference = PixelDifference::between(before.convertToFormat(QImage::Format_RGB32), after.convertToFormat(QImage::Format_RGB32));
    // The same browser drew both pictures of the same list, so no differing pixel is allowed.
    QVERIFY2(difference.differing == 0 && difference.sizesAgree, qPrintable(difference.describe(picture("refused-" + stem + "-"))));
    QCOMPARE(int(m_admin->get("/admin/tips").json().array().size()), tipsBefore);
    QCOMPARE(storedImages(), imagesBefore);

    // And the answer said why.
    QVERIFY2(status == 401 || status == 403 || status == 422, qPrintable(QString::number(status) + m_browser->error()));
    if (beside.isEmpty()) {
        // The raw page is searched here, so the reason is escaped as it would be in HTML. The
        // messages beside a field were read as displayed text and are compared as they are.
        QVERIFY2(answer.contains(reason.toHtmlEscaped()), qPrintable(answer));
    } else {
        QVERIFY2(shownBeside.size() == 1 && shownBeside.first().contains(reason), qPrintable(answer));
        QVERIFY(answer.contains("Nothing was saved"));
    }
}

// The composer, the edit form, the admin API and the command line all refuse a tag and number that
// another tip has; a pair stored twice before that is flagged on both tips' pages and by the check.
void TstConsoleChromium::aTagAndNumberOfAnotherTipAreRefusedEverywhere()
{
    const qint64 held = m_admin->post("/admin/tips", R"({"propertyTag":"taken","propertyTagNum":"1","tipsContent":"first"})").json()["id"].toInteger();
    const qint64 other = m_admin->post("/admin/tips", R"({"propertyTag":"taken","propertyTagNum":"2","tipsContent":"second"})").json()["id"].toInteger();
    QVERIFY(held > 0 && other > 0);
    // The whole answer is kept and later compared byte for byte, so a change to an existing tip
    // would be noticed as well as an added one.
    const QByteArray tipsBefore = m_admin->get("/admin/tips").body;
    const QImage before = listAsShown("taken-before.png");
    const QString why = QStringLiteral("tip %1 already has the tag \"taken\" and number \"1\"").arg(held);

    QCOMPARE(m_browser->goTo(url("/dashboard/tips/new")), 200);
    fillValidTip(QStringLiteral("taken"));
    // fillValidTip always types number 1, so this tag alone is enough to collide with the first
    // tip.
    QCOMPARE(m_browser->submit("button[value=save]"), 422);
    QStringList beside = m_browser->texts("#error-propertyTagNum");
    QVERIFY2(beside.size() == 1 && beside.first().contains(why), qPrintable(m_browser->html()));
    QVERIFY(!m_browser->screenshot({}, picture("taken-composer.png")).isNull());
    QCOMPARE(m_browser->goTo(url(QStringLiteral("/dashboard/tips/%1/edit").arg(other))), 200);
    // Here a stored tip is moved from number 2 onto number 1: the check must hold for a change as
    // well as for a new tip, and name the tip that has the pair.
    QVERIFY(m_browser->fill("#propertyTagNum", "1"));
    QCOMPARE(m_browser->submit("button[value=save]"), 422);
    beside = m_browser->texts("#error-propertyTagNum");
    QVERIFY2(beside.size() == 1 && beside.first().contains(why), qPrintable(m_browser->html()));

    const HttpClient::Reply posted = m_admin->post("/admin/tips", R"({"propertyTag":"taken","propertyTagNum":"1"})");
    QCOMPARE(posted.status, 409);
    QVERIFY2(posted.json()["error"].toString().contains(why), posted.body.constData());
    QCOMPARE(m_admin->put(QStringLiteral("/admin/tips/%1").arg(other), R"({"propertyTag":"taken","propertyTagNum":"1"})").status, 409);
    const QString added = writeFile("taken.json", R"({"propertyTag":"taken","propertyTagNum":"1"})");
    const ZotipsdProcess::Result cliAdd = ZotipsdProcess::run(QStringList{"tip", "add", added} + storage());
    // The command's error output shows the message with its quotation marks escaped by
    // backslashes, so the expected text gets the same treatment before the search.
    QVERIFY2(cliAdd.exitCode == 1 && cliAdd.err.contains(why.toUtf8().replace("\"", "\\\"")), cliAdd.err.constData());
    // The first line would be acceptable by itself. Since the list of tips must be unchanged
    // afterwards, the import has to take the file as a whole or not at all, and it names the line
    // that stopped it.
    const QString imported = writeFile("taken.jsonl", "{\"propertyTag\":\"fresh\",\"propertyTagNum\":\"1\"}\n"
                                                      "{\"propertyTag\":\"taken\",\"propertyTagNum\":\"1\"}\n");
    const ZotipsdProcess::Result cliImport = ZotipsdProcess::run(QStringList{"tip", "import", imported} + storage());
    QVERIFY2(cliImport.exitCode == 1 && cliImport.err.contains("line 2: tip " + QByteArray::number(held) + " already has"), cliImport.err.constData());

    // Nothing of it was stored, and the list looks as it did.
    QCOMPARE(m_admin->get("/admin/tips").body, tipsBefore);
    const PixelDifference difference = PixelDifference::between(before.convertToFormat(QImage::Format_RGB32),
                                                                listAsShown("taken-after.png").convertToFormat(QImage::Format_RGB32));
    QVERIFY2(difference.differing == 0 && difference.sizesAgree, qPrintable(difference.describe(picture("taken-"))));

    // Tips stored with one tag and number before are still offered, and flagged.
    changeDatabase({R"(INSERT INTO tips (document, tag, num) VALUES ('{"propertyTag":"taken","propertyTagNum":"2","enabled":true}', 'taken', '2'))",
                    "UPDATE catalogue_revision SET revision = revision + 1"});
    // The insert names no id and nothing has been stored since the second tip, so the new row is
    // expected to get the next number.
    const qint64 twin = other + 1;
    QCOMPARE(m_browser->goTo(url("/dashboard")), 200);
    // Each of the two rows names the other one: the row of the older tip mentions its twin, and
    // the twin's row mentions the older tip.
    QCOMPARE(m_browser->texts("tr.tip .shared-name"), (QStringList{QStringLiteral("the tag and number of tip %1 too").arg(twin),
                                                                   QStringLiteral("the tag and number of tip %1 too").arg(other)}));
    QCOMPARE(m_browser->goTo(url(QStringLiteral("/dashboard/tips/%1").arg(twin))), 200);
    QVERIFY2(m_browser->texts("p.shared-name").value(0).startsWith(QStringLiteral("Tip %1 has the same tag and number").arg(other)),
             qPrintable(m_browser->html()));
    QVERIFY(!m_browser->screenshot({}, picture("taken-stored-twice.png")).isNull());
    const ZotipsdProcess::Result check = ZotipsdProcess::run(QStringList{"check"} + storage());
    QVERIFY2(check.exitCode == 1 && check.err.contains(QStringLiteral("tips %1 and %2 have the same tag").arg(other).arg(twin).toUtf8()),
             check.err.constData());
    // Either may be stopped; neither may be saved keeping the pair while the other has it.
    QCOMPARE(m_admin->put(QStringLiteral("/admin/tips/%1").arg(twin), R"({"propertyTag":"taken","propertyTagNum":"2","tipsContent":"x"})").status, 409);
    QCOMPARE(ZotipsdProcess::run(QStringList{"tip", "disable", QString::number(twin)} + storage()).exitCode, 0);
    // With number 3 the twin no longer shares its pair, so the save is accepted and the check that
    // follows ends with 0.
    QCOMPARE(m_admin->put(QStringLiteral("/admin/tips/%1").arg(twin), R"({"propertyTag":"taken","propertyTagNum":"3"})").status, 200);
    QCOMPARE(ZotipsdProcess::run(QStringList{"check"} + storage()).exitCode, 0);
}

// Every field that cannot be taken says so beside itself, by its label, tied to its input, and all
// of them are listed above the form; a tip that could never show is refused while it is enabled and
// kept as a draft while it is not; Enter in a field saves.
void TstConsoleChromium::theFormGivesEveryReasonAtOnceAndEnterSaves()
{
    const QByteArray tipsBefore = m_admin->get("/admin/tips").body;
    QCOMPARE(m_browser->goTo(url("/dashboard/tips/new")), 200);
    fillValidTip(QStringLiteral("errors"));
    // The entries stand in the order in which the page lists its messages, because the texts in
    // expected are matched to them by position. A field added here needs its text at the same
    // place there and a new count in the summary sentence.
    const QList<QPair<QString, QString>> wrong = {
        {"propertyTag", ""}, {"propertyTagNum", "1_2"}, {"tipsContent", ""}, {"linkUrl", "https://example.com/game"},
        {"tipsShowTimes", "0"}, {"templateTypes", "3, lobby"}, {"weight", "0"},
    };
    for (const auto &[field, value] : wrong)
        QVERIFY(m_browser->fill("#" + field, value));
    QCOMPARE(m_browser->submit("button[value=save]"), 422);
    QVERIFY(!m_browser->screenshot({}, picture("every-reason.png")).isNull());
    const QStringList beside = m_browser->texts(".field-error");
    const QStringList expected = {"Tag: must be given", "Number: may hold no '_' or '/'",
                                  "Content: needed for style 1", "Link: of the module's form zo://ACTION-[ARG]",
                                  "Shown for (seconds): from 1 to 2147483 seconds", "Templates: whole numbers separated by commas; \"lobby\"",
                                  "Weight: more than 0"};
    QCOMPARE(beside.size(), expected.size());
    // Just the beginning of each message is compared, which leaves the rest of its wording free.
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(beside.at(i).startsWith(expected.at(i)), qPrintable(beside.at(i)));
    QCOMPARE(m_browser->texts("div.error li").size(), expected.size());
    QVERIFY(m_browser->texts("div.error p").value(0).contains("7 fields need a change"));
    const auto attribute = [this](const QString &selector, const QString &name) {
        // A missing element and a missing attribute both give an empty string instead of a script
        // error. The selector is put between single quotes, so it may contain double quotes, as
        // the link's selector below does, but no single ones.
        return m_browser->evaluate(QStringLiteral("document.querySelector('%1')?.getAttribute('%2') ?? ''").arg(selector, name)).toString();
    };
    for (const auto &[field, value] : wrong) {
        // The attribute can hold several ids separated by spaces, so it is split and searched for
        // the whole id.
        QVERIFY2(attribute("#" + field, "aria-describedby").split(' ').contains("error-" + field), qPrintable(field));
        QCOMPARE(attribute("#" + field, "aria-invalid"), QStringLiteral("true"));
        QCOMPARE(attribute(QStringLiteral("div.error a[href=\"#%1\"]").arg(field), "href"), "#" + field);
    }
    // What was typed stays in the form.
    QCOMPARE(attribute("#propertyTagNum", "value"), QStringLiteral("1_2"));
    QCOMPARE(m_admin->get("/admin/tips").body, tipsBefore);

    // Disabled, the same tip without content, time and link waits as a draft; the fields that no
    // tip can have are still refused.
    QVERIFY(m_browser->fill("#propertyTag", "errors"));
    QVERIFY(m_browser->fill("#templateTypes", "3"));
    QVERIFY(m_browser->fill("input[name=enabled]", ""));
    QCOMPARE(m_browser->submit("button[value=save]"), 422);
    // The form still holds what was refused. Tag and templates have been put right and the tip is
    // no longer enabled, so the empty content, the time of 0, the weight of 0 and the foreign link
    // pass; the number 1_2 is the one fault left.
    QCOMPARE(m_browser->texts(".field-error").size(), 1);
    QVERIFY(m_browser->fill("#propertyTagNum", "1"));
    QCOMPARE(m_browser->submit("button[value=save]"), 200);
    QVERIFY2(m_browser->html().contains("was made."), qPrintable(m_browser->html()));
    const QJsonArray tips = m_admin->get("/admin/tips").json().array();
    const QJsonObject draft = tips.last().toObject();
    QCOMPARE(draft["propertyTag"].toString(), QStringLiteral("errors"));
    // The default is the opposite of the expected value, so an answer without this key fails
    // instead of passing by accident.
    QCOMPARE(draft["enabled"].toBool(true), false);
    QCOMPARE(m_browser->texts("td .status-disabled, span.status-disabled").size(), 1);

    // Enter in a field saves, rather than previews.
    QCOMPARE(m_browser->goTo(url("/dashboard/tips/new")), 200);
    fillValidTip(QStringLiteral("enter"));
    // The click puts the cursor into the field. Enter then makes the browser press the form's
    // default button, and as the form has both a preview and a save button, their order in the
    // page decides which one that is.
    QVERIFY(m_browser->click("#tipsTitle"));
    QVERIFY(m_browser->press("Enter"));
    // A key press, unlike submit(), gives no status of an answer to check, so the page is read
    // again and again until the message appears or ten seconds have passed.
    QTRY_VERIFY_WITH_TIMEOUT(m_browser->html().contains("was made."), 10000);
    QCOMPARE(m_admin->get("/admin/tips").json().array().last()["propertyTag"].toString(), QStringLiteral("enter"));
}

// The three tips share a tag and differ in number, which makes them one campaign. An empty list is
// returned when a report or the disabling fails, so callers check for three ids. The browser is
// left on the third tip's page.
QList<qint64> TstConsoleChromium::makeCampaign(const QString &tag)
{
    QList<qint64> ids;
    for (int num = 1; num <= 3; ++num) {
        const QJsonObject tip{{"propertyTag", tag}, {"propertyTagNum", QString::number(num)}, {"tipsContent", QStringLiteral("Variant %1").arg(num)},
                              {"tipsShowTimes", 5}, {"linkUrl", "zo://openGame-[7&from=tips]"}};
        ids.append(m_admin->post("/admin/tips", QJsonDocument(tip).toJson()).json()["id"].toInteger());
    }
    // 12 of 40 sessions against 4 of 40, and a few for the third.
    const auto report = [this, &tag](const char *action, int num, int session) {
        // The first arg() call fills %1 to %3 together and the second fills %4, the last one left.
        // Session 7 popping variant 1 of "ab" gives a session id of 31 zeros and a 7, and the
        // event /pop/channel_tips/ab_1/1.
        return m_admin->get(QStringLiteral("/data.do?act=/event&session_id=%1&eid=%2/channel_tips/%3_%4/1")
                                .arg(QStringLiteral("%1").arg(session, 32, 10, QLatin1Char('0')), QLatin1String(action), tag).arg(num)).status;
    };
    // The variants use sessions 0 to 39, 100 to 139 and 200 to 204, so no session sees two of
    // them. The first is clicked by 4 of 40, which is 10%, and the second by 12 of 40, which is
    // 30%.
    for (int session = 0; session < 40; ++session) {
        if (report("pop", 1, session) != 200 || report("pop", 2, 100 + session) != 200)
            return {};
        if ((session < 4 && report("click", 1, session) != 200) || (session < 12 && report("click", 2, 100 + session) != 200))
            return {};
    }
    for (int session = 0; session < 5; ++session) {
        if (report("pop", 3, 200 + session) != 200)
            return {};
    }
    // The third tip is disabled through the button on its page and not through the API, which
    // leaves a change made today for the chart to mark.
    if (m_browser->goTo(url(QStringLiteral("/dashboard/tips/%1").arg(ids.at(2)))) != 200 || m_browser->submit("form[action$=disable] button") != 200)
        return {};
    return ids;
}

// In the browser and in the store: the disabled variant is shown apart, with its change marked on
// the chart; the other two are compared, the lift of the second over the first stated.
void TstConsoleChromium::aCampaignComparesItsVariantsButTheDisabledOne()
{
    const QList<qint64> ids = makeCampaign(QStringLiteral("ab"));
    QCOMPARE(ids.size(), 3);
    QCOMPARE(m_admin->get("/admin/tips").json().array().last()["enabled"].toBool(true), false);

    QCOMPARE(m_browser->goTo(url(QStringLiteral("/dashboard/tips/%1?days=7").arg(ids.at(0)))), 200);
    QCOMPARE(m_browser->texts("table.variants tbody td:nth-child(2)"), (QStringList{"control", "variant", "not compared: disabled"}));
    const QStringList lift = m_browser->texts("table.variants tbody tr:nth-child(2) td:nth-child(8)");
    // The control's click rate is 10% and the variant's 30%: the difference of 20 points is twice
    // the control's rate, hence +200.0%.
    QVERIFY2(lift.value(0).startsWith("+200.0%"), qPrintable(lift.join('|')));
    QVERIFY2(m_browser->texts("table.variants tbody tr:nth-child(2) td:nth-child(9)").value(0).startsWith("clicked more than the control"),
             qPrintable(m_browser->html()));

    // The row not compared is greyed; the compared ones are not.
    const QRectF table = m_browser->box("table.variants");
    QList<QRectF> cells;
    for (int row = 1; row <= 3; ++row)
        cells.append(m_browser->box(QStringLiteral("table.variants tbody tr:nth-child(%1) td:nth-child(3)").arg(row)).translated(-table.topLeft()));
    const QImage shown = m_browser->screenshot("table.variants", picture("campaign.png"));
    // Samples 3 pixels inside the cell's corner, away from its border and its text. The cells were
    // measured relative to the table, which is where the picture starts.
    const auto background = [&shown](const QRectF &cell) { return QColor(shown.pixel(int(cell.left()) + 3, int(cell.top()) + 3)); };
    QCOMPARE(background(cells.at(0)), QColor(Qt::white));
    QCOMPARE(background(cells.at(1)), QColor(Qt::white));
    QVERIFY2(background(cells.at(2)).lightness() < 250, qPrintable(background(cells.at(2)).name()));

    // The change of today is a line across the plot, at today's place: the last day.
    const QRectF chartBox = m_browser->box("svg.chart");
    const QRectF plot = m_browser->box("svg.chart rect.plot").translated(-chartBox.topLeft());
    const QImage chart = m_browser->screenshot("svg.chart", picture("campaign-chart.png"));
    int marked = 0;
    // Walks down the pixel column just inside the right edge and counts the rows in the mark's
    // colour. More than 10 are asked for instead of all of them, so a line that is broken or
    // crossed by another still counts.
    for (int y = int(plot.top()) + 2; y < int(plot.bottom()) - 2; ++y)
        marked += looksLike(chart.pixel(int(std::lround(plot.right())) - 1, y), kMarkColour) ? 1 : 0;
    QVERIFY2(marked > 10, qPrintable(QString::number(marked)));
}

// A copy under the next free number, disabled in the store until its edit form saves it enabled.
void TstConsoleChromium::duplicateGivesADisabledCopyToEdit()
{
    const qint64 id = m_admin->post("/admin/tips", R"({"propertyTag":"dup","propertyTagNum":"1","tipsContent":"Original","tipsShowTimes":4})")
                          .json()["id"].toInteger();
    QCOMPARE(m_browser->goTo(url(QStringLiteral("/dashboard/tips/%1").arg(id))), 200);
    QCOMPARE(m_browser->submit("form[action$=duplicate] button"), 200);
    QVERIFY2(m_browser->evaluate("location.pathname").toString().endsWith("/edit"), qPrintable(m_browser->evaluate("location.pathname").toString()));
    // The live value of the field is read here. Number 1 is taken by the original, so 2 is the
    // next free one.
    QCOMPARE(m_browser->evaluate("document.querySelector('#propertyTagNum').value").toString(), QStringLiteral("2"));
    QCOMPARE(m_browser->evaluate("document.querySelector('#tipsContent').value").toString(), QStringLiteral("Original"));
    QCOMPARE(m_browser->evaluate("document.querySelector('input[name=enabled]').checked").toBool(true), false);
    QVERIFY(!m_browser->screenshot({}, picture("duplicate-edit.png")).isNull());
    // Read before the form is saved: the copy has to be in the store already, and disabled, when
    // its edit form opens. It is looked for at the end of the list, where new tips appear.
    QJsonObject copy = m_admin->get("/admin/tips").json().array().last().toObject();
    QCOMPARE(copy["propertyTagNum"].toString(), QStringLiteral("2"));
    QCOMPARE(copy["enabled"].toBool(true), false);

    QVERIFY(m_browser->fill("#tipsContent", "Variant B"));
    QVERIFY(m_browser->fill("input[name=enabled]", "on"));
    QCOMPARE(m_browser->submit("button[value=save]"), 200);
    copy = m_admin->get("/admin/tips").json().array().last().toObject();
    QCOMPARE(copy["tipsContent"].toString(), QStringLiteral("Variant B"));
    QCOMPARE(copy["enabled"].toBool(false), true);
}

void TstConsoleChromium::onAPhoneNothingScrollsSideways_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    // The filter matches the tags the test gives its campaigns, so the tips of other tests stay
    // out of the list.
    QTest::newRow("the list") << "/dashboard?q=phone" << "phone-list.png";
    QTest::newRow("by campaign") << "/dashboard?group=campaign&q=phone" << "phone-campaigns.png";
    QTest::newRow("a tip") << "/dashboard/tips/%1" << "phone-tip.png";
    QTest::newRow("the composer") << "/dashboard/tips/new" << "phone-composer.png";
    QTest::newRow("the archive") << "/dashboard/archive" << "phone-archive.png";
    QTest::newRow("the images") << "/dashboard/images" << "phone-images.png";
}

// At 390 × 844 CSS pixels, laid out as a phone does: no page is wider than the screen, and the list
// shows each tip as a card of the screen's width.
void TstConsoleChromium::onAPhoneNothingScrollsSideways()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    // The test runs once for each row on the same database, and a tag and number already in use
    // are refused. The time in milliseconds gives each run a tag of its own.
    const QList<qint64> ids = makeCampaign(QStringLiteral("phone") + QString::number(QDateTime::currentMSecsSinceEpoch()));
    QCOMPARE(ids.size(), 3);
    QVERIFY(m_browser->setViewport(390, 844, true));
    // The browser is shared, and a failed check returns from the function early. The guard puts
    // the desktop size back in either case, so that the next test is not laid out as a phone.
    const auto restore = qScopeGuard([this] { m_browser->setViewport(1280, 800); });
    // arg() is applied just to a path with a place for the id; on the others Qt would print a
    // warning.
    QCOMPARE(m_browser->goTo(url(path.contains("%1") ? path.arg(ids.at(0)) : path)), 200);
    // What reaches past the screen's edge, for the message.
    const QString wider = QJsonDocument(m_browser->evaluate(
        "[...document.querySelectorAll('body *')].filter(e => !e.closest('.wide') && e.getBoundingClientRect().right > 391)"
        ".slice(0, 5).map(e => e.tagName + '.' + e.className + ' ' + Math.round(e.getBoundingClientRect().right))"
        ".concat([document.documentElement.scrollWidth, document.documentElement.clientWidth, visualViewport.scale,"
        " ...[...document.querySelectorAll('.wide')].map(e => e.getBoundingClientRect().width + '/' + e.scrollWidth)])").toArray()).toJson();
    // A phone may zoom out to fit a page that is too wide, and the window then reports more than
    // 390 pixels. Checking this first keeps the comparison with 390 below meaningful.
    QVERIFY2(m_browser->evaluate("window.innerWidth").toInt() == 390, qPrintable(wider));
    const int width = m_browser->evaluate("document.documentElement.scrollWidth").toInt();
    QVERIFY2(width <= 390, qPrintable(QStringLiteral("%1 px wide: %2").arg(width).arg(wider)));
    const QImage page = m_browser->screenshot({}, picture(name));
    QCOMPARE(page.width(), 390);
    // Matches the two list rows of the table, the ones with a query. The bounds tell a card from a
    // table row: nearly as wide as the screen and more than 100 pixels high.
    if (path.startsWith("/dashboard?")) {
        const QRectF card = m_browser->box("tr.tip");
        QVERIFY2(card.width() <= 390 && card.width() > 300, qPrintable(QStringLiteral("a card %1 px wide").arg(card.width())));
        QVERIFY2(card.height() > 100, qPrintable(QStringLiteral("a card %1 px high").arg(card.height())));
    }
}

void TstConsoleChromium::axeFindsNothingOnAnyPage_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("width");
    // Each page is tried at both widths, as a layout for phones can break rules that the wide one
    // keeps. The width is part of the row's name, which keeps the names distinct.
    for (const int width : {1280, 390}) {
        const QByteArray size = ", " + QByteArray::number(width) + " px";
        QTest::newRow("the list" + size) << "/dashboard" << width;
        QTest::newRow("by campaign" + size) << "/dashboard?group=campaign" << width;
        QTest::newRow("a tip" + size) << "/dashboard/tips/%1" << width;
        QTest::newRow("a tip's period refused" + size) << "/dashboard/tips/%1?days=8" << width;
        QTest::newRow("the edit form" + size) << "/dashboard/tips/%1/edit" << width;
        QTest::newRow("the composer" + size) << "/dashboard/tips/new" << width;
        // Not a path but a sign for the test to submit a faulty form, since the page with the
        // refusals exists just as the answer to a post.
        QTest::newRow("the composer refusing" + size) << "refused" << width;
        QTest::newRow("deleting" + size) << "/dashboard/tips/%1/delete" << width;
        QTest::newRow("the archive" + size) << "/dashboard/archive" << width;
        QTest::newRow("the images" + size) << "/dashboard/images" << width;
        QTest::newRow("an archived tip" + size) << "/dashboard/archive/%2" << width;
        QTest::newRow("no such tip" + size) << "/dashboard/tips/999999" << width;
    }
}

// axe-core's rules (WCAG 2.1 A and AA, and its best practices) over every page of the console.
void TstConsoleChromium::axeFindsNothingOnAnyPage()
{
    QFETCH(QString, path);
    QFETCH(int, width);
    const QList<qint64> ids = makeCampaign(QStringLiteral("axe") + QString::number(QDateTime::currentMSecsSinceEpoch()));
    QCOMPARE(ids.size(), 3);
    // Removing the second tip puts it in the archive, where the row with %2 looks for it. The
    // first stays in place for the rows with %1.
    QCOMPARE(m_admin->remove(QStringLiteral("/admin/tips/%1").arg(ids.at(1))).status, 200);
    // The width decides the rest: 1280 gives an ordinary window 800 high, and 390 a phone 844
    // high.
    QVERIFY(m_browser->setViewport(width, width > 600 ? 800 : 844, width <= 600));
    const auto restore = qScopeGuard([this] { m_browser->setViewport(1280, 800); });
    if (path == "refused") {
        QCOMPARE(m_browser->goTo(url("/dashboard/tips/new")), 200);
        QVERIFY(m_browser->fill("#propertyTag", ""));
        QVERIFY(m_browser->fill("#tipsShowTimes", "0"));
        QCOMPARE(m_browser->submit("button[value=save]"), 422);
    } else {
        // replace() is used because arg() fills the lowest place left: on "/dashboard/archive/%2"
        // it would put in the first tip's id instead of the archived one's. A copy is changed, so
        // path keeps its value.
        const int status = m_browser->goTo(url(QString(path).replace("%1", QString::number(ids.at(0))).replace("%2", QString::number(ids.at(1)))));
        // A 404 is accepted because the page for a tip that does not exist is among those
        // examined.
        QVERIFY(status == 200 || status == 404);
    }
    const QJsonArray violations = m_browser->accessibilityViolations(
        QJsonObject{{"runOnly", QJsonObject{{"type", "tag"}, {"values", QJsonArray{"wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"}}}}});
    // The error comes first, since a run of the rules that failed could leave an empty list as
    // well, which would look like a page without findings.
    QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
    QVERIFY2(violations.isEmpty(), qPrintable(BrowserDriver::describe(violations)));
}

// Supplies main() with the application object and runs the class's slots. The .moc file is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(TstConsoleChromium)
#include "tst_consolechromium.moc"
