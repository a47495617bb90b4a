// SPDX-License-Identifier: Apache-2.0
#include "httpclient.h"
#include "testimage.h"
#include "serverclock.h"
#include "sqlbackend.h"
#include "sqltipstore.h"
#include "storeworker.h"
#include "figureperiod.h"
#include "tippage.h"
#include "tipsserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using namespace zotipsd;

namespace {

// Runs a tips server on loopback with a fresh database folder for each test row and drives it with
// two HTTP clients. The admin client stores tips and images, reports popup events and reads back
// what is stored; the browser client signs in, reads the console's pages and posts its forms. A
// test typically adds tips, reports events, then checks a page or a CSV and compares it with the
// admin API. Helpers take pages apart with regular expressions, so they depend on the exact
// markup. Both clients use this one token.
const QByteArray kToken = "console-token-0123456789abcdefghijk";

// Builds the path that reports one event of a tip, given as tag_number. Different session numbers
// stand for different viewers; calls that leave the session out all come from session 0, which
// matters where sessions are counted.
QString report(const QString &action, const QString &tip, int session = 0)
{
    // The session is padded to three digits, so 7 becomes 007 and the session id stays 32
    // characters long for numbers from 0 to 999.
    return QStringLiteral("/data.do?act=/event&session_id=0123456789abcdef0123456789abc%1&eid=%2/channel_tips/%3/1&gam=default")
        .arg(session, 3, 10, QLatin1Char('0')).arg(action, tip);
}

// The fields of the page's tip form as a browser posts them unchanged: its inputs, the chosen
// option of each choice, and the checkbox when ticked.
QUrlQuery formFields(const QByteArray &page)
{
    // The ampersand is turned back last. Done first, the text &amp;lt; would become &lt; and then
    // <, although the page meant the text &lt;.
    const auto unescaped = [](QString text) {
        return text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&#39;", "'").replace("&amp;", "&");
    };
    // Starts at the tip form, so that inputs of forms before it on the page are not collected.
    const QString html = QString::fromUtf8(page.mid(page.indexOf("<form class=\"tip\"")));
    // Finds an input only with its attributes in this order: type, id, name, value. When the
    // page's markup changes, this pattern has to follow, or the field is silently left out of the
    // post.
    static const QRegularExpression input(QStringLiteral("<input type=\"(?:text|date)\" id=\"[^\"]+\" name=\"([^\"]+)\" value=\"([^\"]*)\"[^>]*>"));
    // The lazy match stops at the first closing tag, so two choices are not read as one. The dot
    // does not match a line break, so a choice must stand on one line.
    static const QRegularExpression select(QStringLiteral("<select id=\"[^\"]+\" name=\"([^\"]+)\">(.*?)</select>"));
    static const QRegularExpression chosen(QStringLiteral("<option value=\"([^\"]*)\" selected>"));
    QUrlQuery fields;
    for (const QRegularExpressionMatch &match : input.globalMatch(html))
        fields.addQueryItem(match.captured(1), unescaped(match.captured(2)));
    // A choice with no option marked as selected yields an empty value.
    for (const QRegularExpressionMatch &match : select.globalMatch(html))
        fields.addQueryItem(match.captured(1), unescaped(chosen.match(match.captured(2)).captured(1)));
    // An unticked checkbox is left out of the fields altogether, as a browser does it; the server
    // has to read its absence as disabled.
    if (html.contains("<input type=\"checkbox\" name=\"enabled\" checked>"))
        fields.addQueryItem("enabled", "on");
    return fields;
}

// The tips' names in the order the list shows them.
QStringList listed(const QByteArray &page)
{
    // The link must end right after the id, so links to a tip's edit or delete page, and those
    // into the archive, are not taken for list entries. The names stay escaped as in the page.
    static const QRegularExpression name(QStringLiteral("<a href=\"/dashboard/tips/\\d+\">([^<]+)</a>"));
    QStringList names;
    for (const QRegularExpressionMatch &match : name.globalMatch(QString::fromUtf8(page)))
        names.append(match.captured(1));
    return names;
}

} // namespace

// The console's pages and forms in this process over loopback, signed in as a browser is: what
// the list, a tip's page and its CSV say, and what the forms change.
class TstConsole : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init() and cleanup() around every row, so each row starts with an empty
    // database. The tests rely on this when they write ids such as /dashboard/tips/1 for the first
    // tip added.
    void init();
    void cleanup();
    void theListSortsAndFiltersByStatus_data();
    void theListSortsAndFiltersByStatus();
    void theListSearchesGroupsAndPages_data();
    void theListSearchesGroupsAndPages();
    void aTipsPageGivesItsDaysVariantsAndCsv();
    void periodsOfFigures_data();
    void periodsOfFigures();
    void campaignAndListCsv();
    void disableEnableAndDeleteKeepTheFigures();
    void aDuplicateTakesTheNextFreeNumberDisabled();
    void aCampaignComparesItsVariantsOfferedInThePeriod();
    void onlyAnImageNoTipShowsIsDeleted();
    void aChangeByAnotherServerIsListedAtOnce();
    void aPreviewStoresNothing();
    void anEditSavedAsShownKeepsTheTip();
    void theComposerTakesOrRefuses_data();
    void theComposerTakesOrRefuses();
    void anUploadBeyondTheFormsBoundIsRefusedAtTheHead();
    void clickThroughIntervals_data();
    void clickThroughIntervals();
    void pagesNeedTheSession();
    void aTipsTextsAreTextOnEveryPage();

private:
    void addTip(const QJsonObject &document);
    // The form posted as a browser on this server's page posts it.
    HttpClient::Reply postForm(const QString &path, const QUrlQuery &fields);

    // Holds the database for one row. A test may open a second store on the same path to act as
    // another server.
    std::unique_ptr<QTemporaryDir> m_folder;
    // The server keeps working on this store, which is handed to it by reference, so the store
    // must outlive m_server.
    std::unique_ptr<StoreWorker> m_store;
    std::unique_ptr<TipsServer> m_server;
    // Carries the token itself and serves for the admin API, the event reports and the images.
    std::unique_ptr<HttpClient> m_admin;
    // Signed in through the console and used for its pages and forms.
    std::unique_ptr<HttpClient> m_browser;
    // Empty until the first form post of a row, then kept for the rest of it.
    QString m_formToken;
};

// Builds from the bottom up: folder, store, server, clients. Each step uses the one before, and
// the clients need the address that is known only once the server listens.
void TstConsole::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    const QString folder = m_folder->path();
    // The path is captured by value, so the worker can make its store without touching the test
    // object.
    m_store = std::make_unique<StoreWorker>([folder] { return std::make_unique<SqlTipStore>(SqlBackend::create({}, folder, nullptr)); });
    QVERIFY(m_store->opened().result());
    m_server = std::make_unique<TipsServer>(*m_store, AdminAuth(kToken));
    // Port 0 lets the system pick a free port, so that runs side by side do not collide. A result
    // of 0 means the server does not listen.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0, {}) != 0);
    m_admin = std::make_unique<HttpClient>(m_server->publicUrl());
    m_admin->setToken(kToken);
    m_browser = std::make_unique<HttpClient>(m_server->publicUrl());
    // An empty answer is a failed sign-in. Checking it here keeps every later page check from
    // failing for this reason.
    QVERIFY(!m_browser->signIn(kToken).isEmpty());
    // A browser names the origin of the page with a form post; this makes the posts look like
    // those from the server's own pages.
    m_browser->setHeader("Origin", m_server->publicUrl().toUtf8());
}

// Takes things down in the reverse order of init(), so that nothing is destroyed while something
// else still uses it. The form token goes too, since the next row has another server and another
// sign-in.
void TstConsole::cleanup()
{
    m_formToken.clear();
    m_browser.reset();
    m_admin.reset();
    m_server.reset();
    m_store.reset();
    m_folder.reset();
}

// A tip the module shows, unless the document says otherwise.
void TstConsole::addTip(const QJsonObject &document)
{
    // Works on a copy and fills in a show time only where there is none, since a tip with a time
    // of 0 would be listed as never shown.
    QJsonObject shown = document;
    if (!shown.contains("tipsShowTimes"))
        shown.insert("tipsShowTimes", 5);
    // A failed comparison returns from addTip() alone; the calling test runs on and reports its
    // own failures after this one.
    QCOMPARE(m_admin->post("/admin/tips", QJsonDocument(shown).toJson()).status, 201);
}

// Posts the fields together with the form token. It returns the reply as it comes, so tests can
// look at the 303 and its Location themselves.
HttpClient::Reply TstConsole::postForm(const QString &path, const QUrlQuery &fields)
{
    // Read once from a page, as a browser keeps the page it posts from: no page is read between
    // two posts unless the test reads one.
    static const QRegularExpression field(QStringLiteral("name=\"form_token\" value=\"([0-9a-f]+)\""));
    if (m_formToken.isEmpty())
        m_formToken = field.match(QString::fromUtf8(m_browser->get("/dashboard").body)).captured(1);
    // The token goes into a copy, so the caller can change its own fields and post them again
    // without carrying a second token.
    QUrlQuery form = fields;
    form.addQueryItem("form_token", m_formToken);
    return m_browser->post(path, form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
}

// The rows expect these figures of today: live_1 has 1 pop and 1 click, busy_1 has 3 pops and 1
// click, over_1 has 2 clicks and no pop, soon_1 and off_1 have none. Ids follow the order of the
// first row, from 1 to 5, and decide between equals.
void TstConsole::theListSortsAndFiltersByStatus_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("all, by id") << QString() << QStringList{"live_1", "soon_1", "over_1", "off_1", "busy_1"};
    // 3 pops, then 1, then the three tips without any in the order of their ids.
    QTest::newRow("by today's pops") << "?sort=pops" << QStringList{"busy_1", "live_1", "soon_1", "over_1", "off_1"};
    // over_1 leads with 2 clicks; live_1 and busy_1 have one each, so the lower id comes first.
    QTest::newRow("by today's clicks") << "?sort=clicks" << QStringList{"over_1", "live_1", "busy_1", "soon_1", "off_1"};
    // 1 of 1 comes before 1 of 3. over_1 has clicks but no pops, hence no rate, and ranks by id
    // among the tips without figures.
    QTest::newRow("by click-through") << "?sort=ctr" << QStringList{"live_1", "busy_1", "soon_1", "over_1", "off_1"};
    // 9, then 2. over_1 and off_1 name no priority and stand between that 2 and the -1 of busy_1.
    QTest::newRow("by priority") << "?sort=priority" << QStringList{"soon_1", "live_1", "over_1", "off_1", "busy_1"};
    QTest::newRow("live only") << "?status=live" << QStringList{"live_1"};
    QTest::newRow("outranked only") << "?status=outranked" << QStringList{"busy_1"};
    QTest::newRow("scheduled only") << "?status=scheduled" << QStringList{"soon_1"};
    QTest::newRow("ended only") << "?status=ended" << QStringList{"over_1"};
    QTest::newRow("disabled only") << "?status=disabled" << QStringList{"off_1"};
    // Live comes first, then scheduled, ended, disabled and outranked.
    QTest::newRow("by status") << "?sort=status" << QStringList{"live_1", "soon_1", "over_1", "off_1", "busy_1"};
    // The sort is an encoded <b>. Unknown values fall back to the plain list, and the test also
    // checks that the tag does not come back in the page.
    QTest::newRow("an unknown sort and status") << "?sort=%3Cb%3E&status=gone" << QStringList{"live_1", "soon_1", "over_1", "off_1", "busy_1"};
}

// Makes one tip for each status, then reports events so that each sort order differs in who leads.
// The order of the addTip() calls fixes the ids the table counts on.
void TstConsole::theListSortsAndFiltersByStatus()
{
    QFETCH(QString, query);
    QFETCH(QStringList, names);
    const QString today = todayAtUtc8();
    addTip({{"propertyTag", "live"}, {"propertyTagNum", "1"}, {"priority", 2}});
    // A negative count goes forward: one day before today, negated, is tomorrow.
    addTip({{"propertyTag", "soon"}, {"propertyTagNum", "1"}, {"priority", 9}, {"firstDay", dayBefore(today, -1)}});
    addTip({{"propertyTag", "over"}, {"propertyTagNum", "1"}, {"lastDay", dayBefore(today, 1)}});
    addTip({{"propertyTag", "off"}, {"propertyTagNum", "1"}, {"enabled", false}});
    // Has the same unlimited audience as live_1 but a lower priority, which makes it the outranked
    // one.
    addTip({{"propertyTag", "busy"}, {"propertyTagNum", "1"}, {"priority", -1}});
    // Three sessions, so that these are three pops whichever way they are counted.
    for (int session = 0; session < 3; ++session)
        QCOMPARE(m_admin->get(report("pop", "busy_1", session)).status, 200);
    QCOMPARE(m_admin->get(report("click", "busy_1")).status, 200);
    QCOMPARE(m_admin->get(report("pop", "live_1")).status, 200);
    QCOMPARE(m_admin->get(report("click", "live_1")).status, 200);
    // Clicks without pops (a popup shown yesterday), which sort by clicks alone sees first.
    for (int session = 0; session < 2; ++session)
        QCOMPARE(m_admin->get(report("click", "over_1", session)).status, 200);

    const HttpClient::Reply page = m_browser->get("/dashboard" + query);
    QCOMPARE(page.status, 200);
    QCOMPARE(listed(page.body), names);
    QVERIFY(!page.body.contains("<b>"));
}

void TstConsole::theListSearchesGroupsAndPages_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("count"); // what the page says it shows
    QTest::addColumn<QStringList>("names"); // the first and the last it shows
    QTest::addColumn<int>("rows");
    // 101 tips: tip i is "c<i % 3>_<i>", its content "Line <i>", its title "T<i>"; c2_50 also says "Rare".
    QTest::newRow("the first page") << QString() << "Tips 1–50 of 101." << QStringList{"c1_1", "c2_50"} << 50;
    QTest::newRow("the second page") << "?page=2" << "Tips 51–100 of 101." << QStringList{"c0_51", "c1_100"} << 50;
    QTest::newRow("the last page holds one") << "?page=3" << "Tips 101–101 of 101." << QStringList{"c2_101", "c2_101"} << 1;
    // Asking beyond the end gives the last page instead of an empty one or an error.
    QTest::newRow("past the last page, the last") << "?page=4" << "Tips 101–101 of 101." << QStringList{"c2_101", "c2_101"} << 1;
    QTest::newRow("a page that is no number") << "?page=x" << "Tips 1–50 of 101." << QStringList{"c1_1", "c2_50"} << 50;
    // The search ignores case. Tag c0 belongs to the multiples of 3 from 3 to 99, which are 33
    // tips.
    QTest::newRow("a tag") << "?q=C0" << "Tips 1–33 of 33 that match \"C0\"." << QStringList{"c0_3", "c0_99"} << 33;
    // The text is looked for anywhere in the name, so c2_5 finds c2_5, c2_50, c2_53, c2_56 and
    // c2_59.
    QTest::newRow("a tag and number") << "?q=c2_5" << "Tips 1–5 of 5 that match \"c2_5\"." << QStringList{"c2_5", "c2_59"} << 5;
    QTest::newRow("a content") << "?q=rare" << "Tips 1–1 of 1 that match \"rare\"." << QStringList{"c2_50", "c2_50"} << 1;
    QTest::newRow("a title") << "?q=t101" << "Tips 1–1 of 1 that match \"t101\"." << QStringList{"c2_101", "c2_101"} << 1;
    // "77" is in the name of tip 77 only; a whole number also finds that id.
    QTest::newRow("an id") << "?q=77" << "Tips 1–1 of 1 that match \"77\"." << QStringList{"c2_77", "c2_77"} << 1;
    // Campaigns come in the order of their tags. c0 fills 33 places of the page, so 17 are left
    // for c1: 1, 4 and so on up to 49.
    QTest::newRow("by campaign, the first page") << "?group=campaign" << "Tips 1–50 of 101." << QStringList{"c0_3", "c1_49"} << 50;
    QTest::newRow("by campaign, the last page") << "?group=campaign&page=3" << "Tips 101–101 of 101." << QStringList{"c2_101", "c2_101"} << 1;
    // c1_4 has the only pops and moves to the front; the other 33 keep the order of their ids and
    // end with c1_100.
    QTest::newRow("by campaign, by pops") << "?group=campaign&sort=pops&q=c1" << "Tips 1–34 of 34 that match \"c1\"."
                                          << QStringList{"c1_4", "c1_100"} << 34;
    // Finding nothing gives no count line; the page repeats the search instead, which is why this
    // one holds markup to be escaped.
    QTest::newRow("nothing found") << "?q=%3Cnone%3E" << QString() << QStringList() << 0;
}

// Stores the same 101 tips for each row, then checks how many names the page lists, the first and
// the last of them, and the count line. The paging rows thereby pin both ends of a page.
void TstConsole::theListSearchesGroupsAndPages()
{
    QFETCH(QString, query);
    QFETCH(QString, count);
    QFETCH(QStringList, names);
    QFETCH(int, rows);
    // Tips are added in order to an empty database, so tip i also gets the id i; the search for 77
    // needs that.
    for (int i = 1; i <= 101; ++i) {
        addTip({{"propertyTag", QStringLiteral("c%1").arg(i % 3)}, {"propertyTagNum", QString::number(i)},
                {"tipsContent", i == 50 ? QStringLiteral("Rare line") : QStringLiteral("Line %1").arg(i)}, {"tipsTitle", QStringLiteral("T%1").arg(i)}});
    }
    // c1_4 is popped most today.
    for (int session = 0; session < 2; ++session)
        QCOMPARE(m_admin->get(report("pop", "c1_4", session)).status, 200);

    const HttpClient::Reply page = m_browser->get("/dashboard" + query);
    QCOMPARE(page.status, 200);
    const QStringList shown = listed(page.body);
    // Compared before first() and last() are called, which must not be done on an empty list.
    QCOMPARE(shown.size(), rows);
    if (rows > 0) {
        QCOMPARE(shown.first(), names.first());
        QCOMPARE(shown.last(), names.last());
        QVERIFY2(page.body.contains("<p class=\"count\">" + count.toUtf8() + "</p>"), page.body.constData());
    } else {
        QVERIFY(page.body.contains("No tips match \"&lt;none&gt;\"."));
    }
    if (query.contains("campaign"))
        QVERIFY(page.body.contains("Campaign c"));
    // Every link keeps the view it was followed from.
    if (query.contains("q=c1"))
        QVERIFY(page.body.contains("href=\"/dashboard?sort=ctr&amp;q=c1&amp;group=campaign\""));
}

void TstConsole::aTipsPageGivesItsDaysVariantsAndCsv()
{
    // Shared by the four tips below, so that only priority, weight and campaign set them apart.
    const QJsonObject audience{{"users", "new"}, {"channelTypes", QJsonArray{1}}};
    addTip({{"propertyTag", "ab"}, {"propertyTagNum", "1"}, {"tipsContent", "A"}, {"priority", 3}, {"audience", audience}});
    // Has twice the weight of ab_1. Weight does not keep variants from being compared.
    addTip({{"propertyTag", "ab"}, {"propertyTagNum", "2"}, {"tipsContent", "B"}, {"priority", 3}, {"audience", audience}, {"weight", 2}});
    // The higher priority alone takes this tip out of the comparison, although campaign and
    // audience agree.
    addTip({{"propertyTag", "ab"}, {"propertyTagNum", "3"}, {"tipsContent", "C"}, {"priority", 4}, {"audience", audience}});
    // Of the same priority and audience, but another campaign: not compared.
    addTip({{"propertyTag", "cd"}, {"propertyTagNum", "1"}, {"tipsContent", "D"}, {"priority", 3}, {"audience", audience}});
    for (int session = 0; session < 4; ++session)
        QCOMPARE(m_admin->get(report("pop", "ab_1", session)).status, 200);
    QCOMPARE(m_admin->get(report("click", "ab_1")).status, 200);
    // Both closes come from session 0 and both count: the event columns count reports, while only
    // the sessions column counts a session once.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(m_admin->get(report("close", "ab_1")).status, 200);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(m_admin->get(report("disappear", "ab_1")).status, 200);

    const QByteArray page = m_browser->get("/dashboard/tips/1").body;
    // Pops, clicks, closes, disappears, click-through and sessions.
    QVERIFY(page.contains("<tr class=\"day\"><td>" + QDate::fromString(todayAtUtc8(), "yyyyMMdd").toString("d MMM yyyy").toUtf8()
                          + "</td><td class=\"n\">4</td><td class=\"n\">1</td><td class=\"n\">2</td><td class=\"n\">3</td>"
                            "<td class=\"n\">25.0%</td><td class=\"n\">4</td></tr>"));
    // A tip's table has a row for each day of the period, also for those without figures.
    QCOMPARE(page.count("<tr class=\"day\">"), FigurePeriod::kDefaultDays);
    const QString today = QDate::fromString(todayAtUtc8(), "yyyyMMdd").toString("d MMM yyyy");
    QVERIFY(page.contains(QStringLiteral("seen in 4 sessions, each counted once. Sessions that saw this tip, each counted once, on %1, "
                                         "the one day whose sessions are kept: 4. Over all days: pops 4, clicks 1").arg(today).toUtf8()));
    // The other tip of the same priority and audience is its variant; the third, of the campaign
    // too, is shown but not compared; a tip of another tag is none of them.
    QCOMPARE(page.count("<tr class=\"variant"), 3);
    // The tip of the page itself takes one of the three rows, so its two campaign fellows are the
    // others.
    QVERIFY(page.contains(">ab_2</a>") && page.contains(">ab_3</a>") && !page.contains(">cd_1</a>"));
    QVERIFY(page.contains("<td>not compared: another priority or audience, so not drawn against these</td>"));
    // One of the four sessions shown it clicked it.
    QVERIFY(page.contains("<td class=\"n\">1 of 4</td><td class=\"n\">25.0%<br>4.6% – 69.9%</td>"));
    QVERIFY(page.contains("seen in 4 sessions in this period, each counted once"));
    QVERIFY(page.contains("src=\"data:image/png;base64,"));

    // The period includes today, so its first day lies one less than its length back: 29 days for
    // a period of 30.
    const QString first = dayBefore(todayAtUtc8(), FigurePeriod::kDefaultDays - 1);
    const HttpClient::Reply csv = m_browser->get("/dashboard/tips/1/figures.csv");
    QCOMPARE(csv.status, 200);
    QCOMPARE(csv.header("Content-Type"), QByteArray("text/csv; charset=utf-8"));
    QCOMPARE(csv.header("Content-Disposition"), "attachment; filename=\"tip-1-figures-" + first.toLatin1() + '-' + todayAtUtc8().toLatin1() + ".csv\"");
    const QList<QByteArray> lines = csv.body.split('\n');
    // Splitting at the line breaks gives the heading, one line for each day and an empty piece
    // after the last break.
    QCOMPARE(lines.size(), 1 + FigurePeriod::kDefaultDays + 1);
    // The lines end with CR and LF. Splitting at LF leaves the CR at the end of each piece.
    QCOMPARE(lines.first(), QByteArray("tag,num,day,pops,clicks,closes,disappears,sessions\r"));
    QCOMPARE(lines.at(1), "ab,1," + first.toLatin1() + ",0,0,0,0,0\r");
    // The heading is at index 0, so the last day, which is today, has the index of the number of
    // days.
    QCOMPARE(lines.at(FigurePeriod::kDefaultDays), "ab,1," + todayAtUtc8().toLatin1() + ",4,1,2,3,4\r");
    QCOMPARE(m_browser->get("/dashboard/tips/9/figures.csv").status, 404);
}

// Rows with a day count are periods that can be; 0 stands for one that is refused, with the reason
// in words. The query takes ISO dates, while the headings write them as day, month name and year.
void TstConsole::periodsOfFigures_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("days");     // the days of the page's table and of the tip's CSV; 0: refused
    QTest::addColumn<QString>("words"); // in the page's heading, or its reason
    const QDate today = QDate::fromString(todayAtUtc8(), "yyyyMMdd");
    const QString iso = today.toString(Qt::ISODate);
    QTest::newRow("the default") << QString() << 30 << "Figures of the last 30 days";
    QTest::newRow("7 days") << "days=7" << 7 << "Figures of the last 7 days";
    QTest::newRow("90 days") << "days=90" << 90 << "Figures of the last 90 days";
    QTest::newRow("a number of days not offered") << "days=8" << 0 << "a period of 7, 30 or 90 days";
    // Both ends belong to the period, so the same date twice is one day, not none.
    QTest::newRow("one day") << "from=" + iso + "&to=" + iso << 1 << "Figures of " + today.toString("d MMM yyyy");
    // Without a last day the period runs to today: the day before yesterday, yesterday and today
    // make 3.
    QTest::newRow("from a day to today") << "from=" + today.addDays(-2).toString(Qt::ISODate) << 3 << "Figures of " + today.addDays(-2).toString("d MMM yyyy");
    // 365 days back plus today itself is 366, just within the bound; the next row goes one day
    // further back and is refused with 367.
    QTest::newRow("366 days, the most") << "from=" + today.addDays(-365).toString(Qt::ISODate) + "&to=" + iso << 366 << "to " + today.toString("d MMM yyyy");
    QTest::newRow("367 days") << "from=" + today.addDays(-366).toString(Qt::ISODate) + "&to=" + iso << 0 << "a period holds at most 366 days; this one has 367";
    QTest::newRow("the last day first") << "from=" + iso + "&to=" + today.addDays(-1).toString(Qt::ISODate) << 0 << "the period's last day comes before its first";
    QTest::newRow("no date") << "from=soon" << 0 << "the first and the last day of the period are dates";
}

// The page shows the period asked for, or says why not beside its form and shows the default; a
// CSV of a period that cannot be is refused.
void TstConsole::periodsOfFigures()
{
    QFETCH(QString, query);
    QFETCH(int, days);
    QFETCH(QString, words);
    addTip({{"propertyTag", "p"}, {"propertyTagNum", "1"}, {"tipsContent", "c"}});
    QCOMPARE(m_admin->get(report("pop", "p_1")).status, 200);

    // The page answers 200 even for a period it refuses, since it still shows the tip with the
    // default period.
    const HttpClient::Reply page = m_browser->get("/dashboard/tips/1?" + query);
    QCOMPARE(page.status, 200);
    QVERIFY2(page.body.contains(words.toUtf8()), qPrintable(words));
    QCOMPARE(page.body.count("<tr class=\"day\">"), days ? days : FigurePeriod::kDefaultDays);
    // The form's field is marked as invalid just in the refused rows, so a good period must not
    // carry the mark either.
    QCOMPARE(page.body.contains("aria-invalid=\"true\""), days == 0);
    const HttpClient::Reply csv = m_browser->get("/dashboard/tips/1/figures.csv?" + query);
    // A download has no place to show a reason beside a form, so the same refused query is a 400
    // here.
    QCOMPARE(csv.status, days ? 200 : 400);
    // Each line ends with a line break, the last included: one for the heading and one for each
    // day.
    if (days)
        QCOMPARE(csv.body.count('\n'), 1 + days);
}

// A campaign's CSV and the whole list's: a line per tip and day with figures, archived tips'
// among them, over the period.
void TstConsole::campaignAndListCsv()
{
    addTip({{"propertyTag", "camp"}, {"propertyTagNum", "1"}, {"tipsContent", "c"}});
    addTip({{"propertyTag", "camp"}, {"propertyTagNum", "2"}, {"tipsContent", "c"}});
    addTip({{"propertyTag", "=cmd"}, {"propertyTagNum", "1"}, {"tipsContent", "c"}});
    // No session is given, so the two pops of camp_2 come from the same one. It must show 2 pops
    // and 1 session.
    for (const char *tip : {"camp_1", "camp_2", "camp_2", "=cmd_1"})
        QCOMPARE(m_admin->get(report("pop", QLatin1String(tip))).status, 200);
    // Archived before the CSV is read, to show that its figures stay in both files.
    QCOMPARE(postForm("/dashboard/tips/2/delete", {}).status, 303);
    const QByteArray day = todayAtUtc8().toLatin1();

    const HttpClient::Reply campaign = m_browser->get("/dashboard/figures.csv?tag=camp&days=7");
    QCOMPARE(campaign.status, 200);
    // The whole body is compared. There is no line for the six days without figures, unlike in a
    // single tip's CSV.
    QCOMPARE(campaign.body, "tag,num,day,pops,clicks,closes,disappears,sessions\r\ncamp,1," + day + ",1,0,0,0,1\r\ncamp,2," + day + ",2,0,0,0,1\r\n");
    const HttpClient::Reply all = m_browser->get("/dashboard/figures.csv");
    QCOMPARE(all.status, 200);
    // A tag a spreadsheet would read as a formula is written as text.
    QVERIFY2(all.body.contains("\r\n\"'=cmd\",1," + day + ",1,0,0,0,1\r\n"), all.body.constData());
    // The heading and one line for each of the three tips, which have figures on one day only.
    QCOMPARE(all.body.count('\n'), 4);
    QCOMPARE(m_browser->get("/dashboard/figures.csv?days=8").status, 400);
}

// Follows one tip through being disabled, enabled, archived and restored, first in the console and
// then through the admin API. The steps build on each other, so moving one changes what the later
// ones should see.
void TstConsole::disableEnableAndDeleteKeepTheFigures()
{
    addTip({{"propertyTag", "gone"}, {"propertyTagNum", "1"}, {"tipsContent", "c"}});
    QCOMPARE(m_admin->get(report("pop", "gone_1")).status, 200);

    // A second tip of the same priority. Neither outranks the other, so both are live and each
    // shows up in the filter by itself.
    addTip({{"propertyTag", "other"}, {"propertyTagNum", "1"}});
    QCOMPARE(listed(m_browser->get("/dashboard?status=live").body), (QStringList{"gone_1", "other_1"}));
    QCOMPARE(postForm("/dashboard/tips/1/disable", {}).header("Location"), QByteArray("/dashboard/tips/1?done=disabled"));
    // The fallback is true, so a missing member cannot pass as disabled. Where the tip should be
    // enabled, further down, the fallback is false for the same reason.
    QCOMPARE(m_admin->get("/admin/tips").json()[0]["enabled"].toBool(true), false);
    QCOMPARE(listed(m_browser->get("/dashboard?status=live").body), QStringList{"other_1"});
    // A change from elsewhere between the list and the console's own change is shown with it.
    QCOMPARE(m_admin->put("/admin/tips/2", R"({"propertyTag":"other","propertyTagNum":"1","enabled":false})").status, 200);
    QCOMPARE(postForm("/dashboard/tips/1/enable", {}).status, 303);
    // The list has to show both changes: tip 1 enabled by the console and tip 2 disabled through
    // the API.
    QCOMPARE(listed(m_browser->get("/dashboard?status=live").body), QStringList{"gone_1"});
    QCOMPARE(postForm("/dashboard/tips/1/disable", {}).status, 303);
    QVERIFY(m_browser->get("/dashboard/tips/1?done=disabled").body.contains("Tip 1 was disabled."));
    QCOMPARE(postForm("/dashboard/tips/1/enable", {}).status, 303);
    QCOMPARE(m_admin->get("/admin/tips").json()[0]["enabled"].toBool(false), true);

    // Deleting asks on a page of its own, which posts the deletion.
    const QByteArray asks = m_browser->get("/dashboard/tips/1/delete").body;
    QVERIFY(asks.contains("<form method=\"post\" action=\"/dashboard/tips/1/delete\">"));
    // Reading the page that asks must not delete anything yet.
    QCOMPARE(m_admin->get("/admin/tips").json().array().size(), 2);
    const HttpClient::Reply deleted = postForm("/dashboard/tips/1/delete", {});
    QCOMPARE(deleted.status, 303);
    QCOMPARE(m_admin->get("/admin/tips").json().array().size(), 1);
    QCOMPARE(listed(m_browser->get("/dashboard").body), QStringList{"other_1"});
    // Follows the redirect by hand; the message belongs to the page it leads to.
    QVERIFY(m_browser->get(QString::fromLatin1(deleted.header("Location"))).body.contains("Tip 1 was moved to the archive; its figures are kept."));
    // Figures are found by tag and number, so they can still be asked for without a tip in the
    // list.
    QCOMPARE(m_admin->get("/admin/figures?tag=gone&num=1").json()["pop"].toInt(), 1);
    QCOMPARE(m_browser->get("/dashboard/tips/1").status, 404);
    // A second deletion finds no tip and does not archive it again.
    QCOMPARE(postForm("/dashboard/tips/1/delete", {}).status, 404);

    // In the archive with its figures; its tag and number stay taken.
    const QByteArray archive = m_browser->get("/dashboard/archive").body;
    QVERIFY(archive.contains("<a href=\"/dashboard/archive/1\">gone_1</a>"));
    const QByteArray archived = m_browser->get("/dashboard/archive/1").body;
    QVERIFY(archived.contains("the one day whose sessions are kept: 1. Over all days: pops 1,"));
    // An archived tip offers its way back but no editing.
    QVERIFY(archived.contains("action=\"/dashboard/archive/1/restore\"") && !archived.contains("/dashboard/tips/1/edit"));
    // Were the number free again, a new tip would add to the figures of the archived one.
    QCOMPARE(m_admin->post("/admin/tips", R"({"propertyTag":"gone","propertyTagNum":"1","tipsShowTimes":5})").status, 409);
    // Tip 2 exists but is not archived, so the archive does not know it.
    QCOMPARE(m_browser->get("/dashboard/archive/2").status, 404);

    // Restored, it is back, disabled.
    const HttpClient::Reply restored = postForm("/dashboard/archive/1/restore", {});
    QCOMPARE(restored.header("Location"), QByteArray("/dashboard/tips/1?done=restored"));
    QVERIFY(m_browser->get("/dashboard/tips/1?done=restored").body.contains("Tip 1 is back from the archive, disabled."));
    // other_1 is here too, because it was disabled through the API above and has not been enabled
    // since.
    QCOMPARE(listed(m_browser->get("/dashboard?status=disabled").body), (QStringList{"gone_1", "other_1"}));
    QCOMPARE(postForm("/dashboard/archive/1/restore", {}).status, 404);
    QVERIFY(!m_browser->get("/dashboard/archive").body.contains("gone_1"));

    // The admin API does the same.
    QCOMPARE(m_admin->remove("/admin/tips/1").status, 200);
    // This variable hides the function listed() for the rest of the method, so the page helper
    // cannot be called below it.
    const QJsonArray listed = m_admin->get("/admin/archive").json().array();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed[0]["propertyTag"].toString(), QStringLiteral("gone"));
    // Only checks that a time was recorded, since its value depends on the run.
    QVERIFY(listed[0]["archivedAt"].toInteger() > 0);
    QCOMPARE(m_admin->post("/admin/archive/1/restore", {}).json()["enabled"].toBool(true), false);
    QCOMPARE(m_admin->post("/admin/archive/1/restore", {}).status, 404);
    QCOMPARE(m_admin->get("/admin/tips").json().array().size(), 2);
}

// The next number no tip, archived tip or figures of the tag has, so that the copy counts no one
// else's figures; disabled, with every other member the same.
void TstConsole::aDuplicateTakesTheNextFreeNumberDisabled()
{
    // Gets the id 1; the next two get 2 and 3, and the copy will be 4.
    addTip({{"propertyTag", "ab"}, {"propertyTagNum", "1"}, {"tipsContent", "A"}, {"priority", 3}, {"weight", 2}});
    addTip({{"propertyTag", "ab"}, {"propertyTagNum", "7"}, {"tipsContent", "gone"}});
    // A number that is no number must not disturb the search for the next one.
    addTip({{"propertyTag", "ab"}, {"propertyTagNum", "x"}, {"tipsContent", "named"}});
    QCOMPARE(postForm("/dashboard/tips/2/delete", {}).status, 303);
    // No tip is called ab_9, but from here on there are figures under that name. Together with the
    // archived ab_7 this makes 9 the highest number taken, so the copy gets 10 and not one of the
    // gaps such as 2.
    QCOMPARE(m_admin->get(report("pop", "ab_9")).status, 200);

    const HttpClient::Reply duplicated = postForm("/dashboard/tips/1/duplicate", {});
    QCOMPARE(duplicated.status, 303);
    QCOMPARE(duplicated.header("Location"), QByteArray("/dashboard/tips/4/edit"));
    // Index 2, because tip 2 is archived and the list holds the tips 1, 3 and 4.
    QJsonObject copy = m_admin->get("/admin/tips").json()[2].toObject();
    QJsonObject original = m_admin->get("/admin/tips").json()[0].toObject();
    QCOMPARE(copy["propertyTagNum"].toString(), QStringLiteral("10"));
    QCOMPARE(copy["enabled"].toBool(true), false);
    // Takes out the three members in which a copy may differ. What is left, the priority of 3 and
    // the weight of 2 included, must be equal.
    for (QJsonObject *document : {&copy, &original}) {
        for (const char *member : {"id", "propertyTagNum", "enabled"})
            document->remove(member);
    }
    QCOMPARE(copy, original);
    QVERIFY(m_browser->get("/dashboard/tips/4/edit").body.contains("value=\"10\""));

    // The admin API does the same, one number further.
    const HttpClient::Reply again = m_admin->post("/admin/tips/1/duplicate", {});
    QCOMPARE(again.status, 201);
    // The first copy has taken 10 by now.
    QCOMPARE(again.json()["propertyTagNum"].toString(), QStringLiteral("11"));
    // An archived tip cannot be duplicated until it is restored.
    QCOMPARE(postForm("/dashboard/tips/2/duplicate", {}).status, 404);
}

// By the session: session 0 saw both variants, and counts once in the campaign's sessions; the
// variant disabled today is shown apart, and its change marked on the chart.
void TstConsole::aCampaignComparesItsVariantsOfferedInThePeriod()
{
    for (const char *num : {"1", "2", "3"})
        addTip({{"propertyTag", "camp"}, {"propertyTagNum", QLatin1String(num)}, {"tipsContent", "c"}});
    // Sessions 0 to 3 see camp_1, and session 0 clicks it: 1 of 4.
    for (int session = 0; session < 4; ++session)
        QCOMPARE(m_admin->get(report("pop", "camp_1", session)).status, 200);
    QCOMPARE(m_admin->get(report("click", "camp_1", 0)).status, 200);
    // Session 0 again and four new ones see camp_2, which makes 5 sessions for it.
    for (const int session : {0, 4, 5, 6, 7})
        QCOMPARE(m_admin->get(report("pop", "camp_2", session)).status, 200);
    // Session 5 clicks twice and counts once, so 2 of the 5 sessions clicked.
    for (const int session : {4, 5, 5})
        QCOMPARE(m_admin->get(report("click", "camp_2", session)).status, 200);
    // Session 8 sees camp_3 only. Different sessions number 9, from 0 to 8, while adding up the
    // tips gives 4 + 5 + 1 = 10; the page names both.
    QCOMPARE(m_admin->get(report("pop", "camp_3", 8)).status, 200);
    // Disabled after its pop, so it was offered in the period but takes no part in the comparison.
    QCOMPARE(postForm("/dashboard/tips/3/disable", {}).status, 303);

    const QByteArray page = m_browser->get("/dashboard/tips/1?days=7").body;
    // Each tip's changes in the period beside it, then its part in the comparison.
    static const QRegularExpression role(QStringLiteral(">(camp_\\d)</a><br><br><span class=\"changed\">changed in the period: ([^<]*)</span></td><td>([^<]*)</td>"));
    QStringList roles;
    for (const QRegularExpressionMatch &match : role.globalMatch(QString::fromUtf8(page))) {
        QStringList changes;
        // Each change starts with its kind. Only this first word is kept, so that the rest of the
        // text, which varies between runs, stays out of the comparison.
        for (const QString &change : match.captured(2).split(", "))
            changes.append(change.section(' ', 0, 0));
        roles.append(QStringLiteral("%1: %2 (%3)").arg(match.captured(1), match.captured(3), changes.join(", ")));
    }
    QCOMPARE(roles, (QStringList{"camp_1: control (made)", "camp_2: variant (made)", "camp_3: not compared: disabled (made, disabled)"}));
    // 2 of 5 sessions against 1 of 4: a lift of 60 %, too few sessions to tell.
    QVERIFY(page.contains("<td class=\"n\">2 of 5</td>"));
    // 2 of 5 is 0.40 and 1 of 4 is 0.25; 0.40 / 0.25 = 1.6, hence 60% more than the control.
    QVERIFY2(page.contains("<td class=\"n\">+60.0%<br>"), page.constData());
    QVERIFY(page.contains("no difference shown (p = "));
    QVERIFY(page.contains("seen in 9 sessions in this period, each counted once (10 sessions were shown its tips one by one"));
    QVERIFY(page.contains("<line class=\"mark\""));
    QVERIFY(page.contains("tip 3 (3) disabled at "));
    QVERIFY(page.contains("<a href=\"/dashboard/figures.csv?tag=camp&amp;days=7\">"));

    // The API must tell the same as the page for the same campaign and period.
    const QJsonObject campaign = m_admin->get("/admin/campaigns?tag=camp&days=7").json().object();
    QCOMPARE(campaign["sessions"].toInt(), 9);
    const QJsonArray tips = campaign["groups"][0]["tips"].toArray();
    QCOMPARE(tips.size(), 3);
    QCOMPARE(tips[0]["role"].toString(), QStringLiteral("control"));
    QCOMPARE(tips[1]["sessionsClicked"].toInt(), 2);
    // The lift comes from a division of floating-point numbers, so it is compared with a
    // tolerance.
    QVERIFY(std::abs(tips[1]["lift"]["lift"].toDouble() - 0.6) < 1e-9);
    QCOMPARE(tips[2]["why"].toString(), QStringLiteral("disabled"));
    // Changes are listed from the oldest on: index 0 is the making of the tip, index 1 its
    // disabling.
    QCOMPARE(tips[2]["changes"][1]["change"].toString(), QStringLiteral("disabled"));
    QCOMPARE(m_admin->get("/admin/campaigns?tag=none").status, 404);
    QCOMPARE(m_admin->get("/admin/campaigns?tag=camp&days=8").status, 400);
}

// Archived tips count among an image's users, since they may come back; a deleted image is no
// longer served, though it was served from memory a moment before.
void TstConsole::onlyAnImageNoTipShowsIsDeleted()
{
    QStringList urls;
    // The colour's name starts with #, which would begin a fragment and cut the query short, so it
    // is dropped. The red image goes to a live tip, the green one to a tip that is archived, and
    // the blue one stays unused.
    for (const QColor colour : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)})
        urls.append(m_admin->post("/admin/images?name=" + colour.name().mid(1), TestImage::encoded(colour), "image/png").json()["url"].toString());
    // Takes what follows the last slash, the name under which the console and the API know the
    // image.
    const auto nameOf = [](const QString &url) { return url.mid(url.lastIndexOf('/') + 1); };
    addTip({{"propertyTag", "img"}, {"propertyTagNum", "1"}, {"picUrl", urls.at(0)}});
    addTip({{"propertyTag", "img"}, {"propertyTagNum", "2"}, {"picUrl", urls.at(1)}});
    QCOMPARE(postForm("/dashboard/tips/2/delete", {}).status, 303);

    const QByteArray page = m_browser->get("/dashboard/images").body;
    QCOMPARE(page.count("<img class=\"thumbnail\""), 3);
    QVERIFY(page.contains("<td>" + nameOf(urls.at(0)).toUtf8() + "</td><td><a href=\"/dashboard/tips/1\">tip 1</a></td><td>in use</td>"));
    // The tip that uses this image is in the archive by now, and the image still counts as in use.
    QVERIFY(page.contains("<td>" + nameOf(urls.at(1)).toUtf8() + "</td><td><a href=\"/dashboard/tips/2\">tip 2</a></td><td>in use</td>"));
    QVERIFY(page.contains("action=\"/dashboard/images/" + nameOf(urls.at(2)).toUtf8() + "/delete\""));
    const QJsonArray listed = m_admin->get("/admin/images").json().array();
    QCOMPARE(listed.size(), 3);

    // Tries both used images through the console and through the API. Image 0 belongs to tip 1 and
    // image 1 to tip 2, hence the + 1 in the expected reason.
    for (int used = 0; used < 2; ++used) {
        const HttpClient::Reply refused = postForm("/dashboard/images/" + nameOf(urls.at(used)) + "/delete", {});
        QCOMPARE(refused.status, 409);
        QVERIFY2(refused.body.contains(QStringLiteral("tip %1 shows this image").arg(used + 1).toUtf8()), refused.body.constData());
        QCOMPARE(m_admin->remove("/admin/images/" + nameOf(urls.at(used))).status, 409);
    }
    const QString unused = "/img/" + nameOf(urls.at(2));
    // This request has to come before the deletion: it makes the server serve the image once, so
    // that the 404 below shows that no kept copy is served either.
    QCOMPARE(m_admin->get(unused).status, 200);
    const HttpClient::Reply deleted = postForm("/dashboard/images/" + nameOf(urls.at(2)) + "/delete", {});
    QCOMPARE(deleted.status, 303);
    QVERIFY(m_browser->get(QString::fromLatin1(deleted.header("Location"))).body.contains("was deleted."));
    QCOMPARE(m_admin->get(unused).status, 404);
    QCOMPARE(m_admin->get("/admin/images").json().array().size(), 2);
    // A second deletion finds nothing, in the console as in the API.
    QCOMPARE(postForm("/dashboard/images/" + nameOf(urls.at(2)) + "/delete", {}).status, 404);
    QCOMPARE(m_admin->remove("/admin/images/" + nameOf(urls.at(2))).status, 404);
}

void TstConsole::aChangeByAnotherServerIsListedAtOnce()
{
    addTip({{"propertyTag", "here"}, {"propertyTagNum", "1"}});
    // Reads the list once before the change, so that anything the server keeps from this read is
    // out of date afterwards.
    QCOMPARE(listed(m_browser->get("/dashboard").body), QStringList{"here_1"});

    // Another server on the same database: the tips route's catalogue has not seen the change yet,
    // so the console reads the tips itself rather than taking the catalogue.
    SqlTipStore elsewhere(SqlBackend::create({}, m_folder->path(), nullptr));
    QVERIFY(elsewhere.open());
    QVERIFY(elsewhere.insertTip(QJsonObject{{"propertyTag", "there"}, {"propertyTagNum", "1"}}));
    QCOMPARE(listed(m_browser->get("/dashboard").body), (QStringList{"here_1", "there_1"}));
    // Read a second time, since the first read after a change and the ones that follow it must
    // agree.
    QCOMPARE(listed(m_browser->get("/dashboard").body), (QStringList{"here_1", "there_1"}));

    // Between two changes of the console's own, with no page read in between.
    QCOMPARE(postForm("/dashboard/tips/1/disable", {}).status, 303);
    // The server writes before and after this insertion. Its second write must not bring back a
    // list from before it.
    QVERIFY(elsewhere.insertTip(QJsonObject{{"propertyTag", "between"}, {"propertyTagNum", "1"}}));
    QCOMPARE(postForm("/dashboard/tips/1/enable", {}).status, 303);
    QCOMPARE(listed(m_browser->get("/dashboard").body), (QStringList{"here_1", "there_1", "between_1"}));
}

void TstConsole::aPreviewStoresNothing()
{
    // The field "do" tells what the button asks for; the rest is a complete tip that could be
    // saved as it is.
    const QUrlQuery fields{{"propertyTag", "p"}, {"propertyTagNum", "1"}, {"tipsStyle", "1"}, {"tipsContent", "Preview only"},
                           {"tipsShowTimes", "5"}, {"linkUrl", "zo://open-[1]"}, {"users", "all"}, {"weight", "1"}, {"enabled", "on"},
                           {"do", "preview"}};
    const HttpClient::Reply preview = postForm("/dashboard/tips", fields);
    // A preview answers with the page itself and not with a redirect, because nothing was stored
    // to redirect to.
    QCOMPARE(preview.status, 200);
    QVERIFY(preview.body.contains("<h2>Preview</h2><div class=\"preview-frame\"><img class=\"preview\""));
    // The form comes back filled in, so the typed values are not lost by previewing.
    QVERIFY(preview.body.contains("value=\"Preview only\""));
    QCOMPARE(m_admin->get("/admin/tips").json().array().size(), 0);

    // The same fields with only "do" changed. That this is saved shows that the preview stored
    // nothing by choice and not because the fields were refused.
    QUrlQuery save = fields;
    save.removeAllQueryItems("do");
    save.addQueryItem("do", "save");
    const HttpClient::Reply saved = postForm("/dashboard/tips", save);
    QCOMPARE(saved.status, 303);
    QCOMPARE(m_admin->get("/admin/tips").json()[0]["tipsContent"].toString(), QStringLiteral("Preview only"));
}

// Every member a tip can have, each away from its default: the edit form shows them all, and
// saving it as shown stores the same tip.
void TstConsole::anEditSavedAsShownKeepsTheTip()
{
    addTip({{"propertyTag", "kept"}, {"propertyTagNum", "1"}, {"tipsStyle", 2}, {"tipsContent", "Content & more"}, {"tipsTitle", "Title"},
            {"linkUrl", "zo://openGame-[42&from=tips]"}, {"picUrl", "http://images.example/p.png"}, {"tipsShowTimes", 9},
            {"intervals", 2}, {"validTagDate", "20260101"}, {"tipsTimes", 4}, {"maxTipsTimes", 3},
            {"audience", QJsonObject{{"users", "new"}, {"templateTypes", QJsonArray{1, 33}}, {"channelTypes", QJsonArray{3}},
                                     {"sonChannelTypes", QJsonArray{"game room", "x"}}}},
            {"firstDay", "20260101"}, {"lastDay", "20261231"}, {"priority", 5}, {"weight", 2.5}, {"enabled", false}});
    // Taken as the API gives it, id included, so the comparison at the end covers every member and
    // not just those named here.
    const QJsonObject stored = m_admin->get("/admin/tips").json()[0].toObject();
    QUrlQuery fields = formFields(m_browser->get("/dashboard/tips/1/edit").body);
    // A sample that shows the patterns of formFields() do find the form's inputs.
    QCOMPARE(fields.queryItemValue("maxTipsTimes"), QStringLiteral("3"));
    // formFields() does not collect buttons, so the one pressed is added here.
    fields.addQueryItem("do", "save");
    QCOMPARE(postForm("/dashboard/tips/1", fields).status, 303);
    // The tip is disabled, so formFields() sent no "enabled" at all, and the tip must come back
    // disabled.
    QCOMPARE(m_admin->get("/admin/tips").json()[0].toObject(), stored);
}

void TstConsole::theComposerTakesOrRefuses_data()
{
    QTest::addColumn<QString>("firstDay");
    QTest::addColumn<QString>("lastDay");
    QTest::addColumn<QString>("storedImage"); // "stored": the image the test stored
    QTest::addColumn<QString>("refusedField"); // empty: saved
    QTest::newRow("one day, the first the last") << "2026-12-25" << "2026-12-25" << QString() << QString();
    // One day too early; the error belongs to the last day's field, not the first's.
    QTest::newRow("the last day before the first") << "2026-12-25" << "2026-12-24" << QString() << "lastDay";
    // The real name is known only after the upload in the test, which puts it in place of this
    // word.
    QTest::newRow("a stored image") << QString() << QString() << "stored" << QString();
    QTest::newRow("a stored image's name that is not stored") << QString() << QString() << "nothing-0123456789abcdef.png" << "storedImage";
}

void TstConsole::theComposerTakesOrRefuses()
{
    QFETCH(QString, firstDay);
    QFETCH(QString, lastDay);
    QFETCH(QString, storedImage);
    QFETCH(QString, refusedField);
    // Uploaded in every row, so that the row with an unknown name fails for that name and not
    // because there are no images.
    const QString url = m_admin->post("/admin/images?name=shown.png", TestImage::encoded(Qt::red), "image/png").json()["url"].toString();
    const QString stored = url.mid(url.lastIndexOf('/') + 1);
    const QUrlQuery fields{{"propertyTag", "c"}, {"propertyTagNum", "1"}, {"tipsStyle", "1"}, {"tipsContent", "Composed"}, {"users", "all"},
                           {"tipsShowTimes", "5"}, {"weight", "1"}, {"enabled", "on"}, {"firstDay", firstDay}, {"lastDay", lastDay},
                           {"storedImage", storedImage == "stored" ? stored : storedImage}, {"do", "save"}};
    const HttpClient::Reply reply = postForm("/dashboard/tips", fields);
    const QJsonArray tips = m_admin->get("/admin/tips").json().array();
    if (refusedField.isEmpty()) {
        QCOMPARE(reply.status, 303);
        QCOMPARE(tips.size(), 1);
        // The form's 2026-12-25 is stored as 20261225. An empty date stays empty.
        QCOMPARE(tips[0]["lastDay"].toString(), QString(lastDay).remove('-'));
        // The form names the image by its stored name, and the tip gets the image's full address.
        QCOMPARE(tips[0]["picUrl"].toString(), storedImage.isEmpty() ? QString() : url);
    } else {
        // Refused fields give the form again with 422 and the error beside the field concerned,
        // and no tip is stored.
        QCOMPARE(reply.status, 422);
        QVERIFY2(reply.body.contains("<span class=\"field-error\" id=\"error-" + refusedField.toUtf8() + "\">"), reply.body.constData());
        QCOMPARE(tips.size(), 0);
    }
}

// The head alone says the body is too large: it is refused before any of it is read.
void TstConsole::anUploadBeyondTheFormsBoundIsRefusedAtTheHead()
{
    // A plain socket, since this request must stop after its head.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, QUrl(m_server->publicUrl()).port());
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray length = QByteArray::number(6 * 1024 * 1024);
    // The empty line ends the head, and none of the 6291456 bytes it announces follow. A server
    // that waited for the body would give no answer, and the check below would run out of time.
    socket.write("POST /dashboard/tips HTTP/1.1\r\nHost: " + QUrl(m_server->publicUrl()).authority().toLatin1()
                 + "\r\nContent-Type: multipart/form-data; boundary=zo\r\nContent-Length: " + length + "\r\n\r\n");
    // Keeps this thread's events running while it waits. A closed connection ends the wait too, so
    // that a missing answer fails at the next line at once.
    QTRY_VERIFY_WITH_TIMEOUT(socket.bytesAvailable() > 0 || socket.state() != QAbstractSocket::ConnectedState, 5000);
    QVERIFY2(socket.readAll().startsWith("HTTP/1.1 413"), "not refused");
    QCOMPARE(m_admin->get("/admin/tips").json().array().size(), 0);
}

// The expected bounds are those of the Wilson score interval at 95%, which stays within 0 and 1
// and keeps some width even for none or all.
void TstConsole::clickThroughIntervals_data()
{
    QTest::addColumn<qint64>("clicks");
    QTest::addColumn<qint64>("pops");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    // Without pops nothing is known, so the interval is the whole range, and the division by zero
    // pops has to be avoided.
    QTest::newRow("no pops") << qint64(0) << qint64(0) << 0.0 << 1.0;
    QTest::newRow("half of 100") << qint64(50) << qint64(100) << 0.4038 << 0.5962;
    QTest::newRow("none of 10") << qint64(0) << qint64(10) << 0.0 << 0.2775;
    // Mirrors the row before: 1 - 0.2775 = 0.7225.
    QTest::newRow("all of 10") << qint64(10) << qint64(10) << 0.7225 << 1.0;
    // The same case as on the tip's page above, where it reads 4.6% – 69.9%.
    QTest::newRow("1 of 4") << qint64(1) << qint64(4) << 0.0456 << 0.6994;
    QTest::newRow("3,000 of 100,000") << qint64(3000) << qint64(100000) << 0.02895 << 0.03108;
}

void TstConsole::clickThroughIntervals()
{
    QFETCH(qint64, clicks);
    QFETCH(qint64, pops);
    QFETCH(double, low);
    QFETCH(double, high);
    const TipPage::Interval interval = TipPage::clickThroughInterval(clicks, pops);
    // The tolerance is half a unit of the fourth decimal, the precision to which most expected
    // values are given.
    QVERIFY2(std::abs(interval.low - low) < 5e-5 && std::abs(interval.high - high) < 5e-5,
             qPrintable(QStringLiteral("%1 – %2").arg(interval.low).arg(interval.high)));
}

// Without the session cookie a page goes to the sign-in, which returns to it, and a form post
// changes nothing.
void TstConsole::pagesNeedTheSession()
{
    addTip({{"propertyTag", "a"}, {"propertyTagNum", "1"}});
    // Not signed in, but with the right origin, so the refusals below cannot be put down to a
    // missing header.
    HttpClient stranger(m_server->publicUrl());
    stranger.setHeader("Origin", m_server->publicUrl().toUtf8());
    for (const char *path : {"/dashboard/tips/1", "/dashboard/tips/new", "/dashboard/tips/1/figures.csv", "/dashboard/tips/1/delete",
                             "/dashboard/archive", "/dashboard/archive/1", "/dashboard/figures.csv"}) {
        const HttpClient::Reply page = stranger.get(QLatin1String(path));
        QCOMPARE(page.status, 303);
        // The path is encoded whole, its slashes included, so that it stays one value within the
        // query.
        QCOMPARE(page.header("Location"), "/dashboard/login?next=" + QUrl::toPercentEncoding(QLatin1String(path)));
    }
    QVERIFY(stranger.get("/dashboard").body.contains("name=\"password\""));
    static const QRegularExpression field(QStringLiteral("name=\"form_token\" value=\"([0-9a-f]+)\""));
    // The sign-in page has a form token of its own. Posting with it shows that a well-formed token
    // does not replace the session.
    const QString token = field.match(QString::fromUtf8(stranger.get("/dashboard").body)).captured(1);
    QVERIFY(!token.isEmpty());
    const QString image = m_admin->post("/admin/images?name=kept", TestImage::encoded(Qt::red), "image/png").json()["url"].toString();
    QCOMPARE(m_admin->post("/admin/tips", R"({"propertyTag":"b","propertyTagNum":"1"})").status, 201);
    // Archives the second tip, so that each path below names something that exists. A refusal with
    // 404 for want of a target would prove nothing.
    QCOMPARE(m_admin->remove("/admin/tips/2").status, 200);
    for (const QString &path : {QStringLiteral("/dashboard/tips/1/delete"), QStringLiteral("/dashboard/tips/1/duplicate"),
                                QStringLiteral("/dashboard/archive/2/restore"), "/dashboard/images/" + image.mid(image.lastIndexOf('/') + 1) + "/delete"}) {
        const HttpClient::Reply refused = stranger.post(path, "form_token=" + token.toLatin1(), "application/x-www-form-urlencoded");
        QVERIFY2(refused.status == 403, qPrintable(path));
    }
    // One tip, one archived tip and one image, as before the posts: a deletion, a copy or a
    // restore that got through would change one of these counts.
    QCOMPARE(m_admin->get("/admin/tips").json().array().size(), 1);
    QCOMPARE(m_admin->get("/admin/archive").json().array().size(), 1);
    QCOMPARE(m_admin->get("/admin/images").json().array().size(), 1);
}

// A tip's texts are shown as text wherever they appear, under a policy that runs no script.
void TstConsole::aTipsTextsAreTextOnEveryPage()
{
    // A title with place markers of Qt's text formatting, as an operator may write a percentage.
    addTip({{"propertyTag", "<i>tag</i>"}, {"propertyTagNum", "1"}, {"tipsTitle", "<b>bold</b> 50%2 %5"}, {"tipsContent", "<script>x()</script>"},
            {"linkUrl", "\"><img src=x>"}, {"audience", QJsonObject{{"sonChannelTypes", QJsonArray{"<u>room</u>"}}}}});
    // These pages put the texts in different places: list links, headings, input values and the
    // question before deleting.
    for (const char *path : {"/dashboard", "/dashboard/tips/1", "/dashboard/tips/1/edit", "/dashboard/tips/1/delete"}) {
        const HttpClient::Reply page = m_browser->get(QLatin1String(path));
        QCOMPARE(page.status, 200);
        // The script tag is left open here, so that one with attributes is found as well.
        for (const char *markup : {"<i>", "<b>", "<script", "<u>", "<img src=x"})
            QVERIFY2(!page.body.contains(markup), qPrintable(QStringLiteral("%1 holds %2").arg(QLatin1String(path), QLatin1String(markup))));
        QVERIFY2(page.body.contains("&lt;i&gt;tag&lt;/i&gt;"), path);
        // The title is not looked for on the page that asks before deleting. Elsewhere %2 and %5
        // must come out as typed, which fails if the title passes through a later text
        // substitution.
        if (QByteArray(path) != "/dashboard/tips/1/delete")
            QVERIFY2(page.body.contains("&lt;b&gt;bold&lt;/b&gt; 50%2 %5"), path);
        // Scripts fall back to default-src when the policy has no script-src, so 'none' there
        // keeps them from running.
        const QByteArray policy = page.header("Content-Security-Policy");
        QVERIFY2(policy.startsWith("default-src 'none';") && !policy.contains("script-src"), policy.constData());
    }
}

QTEST_MAIN(TstConsole)
#include "tst_console.moc"
