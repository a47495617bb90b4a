// SPDX-License-Identifier: Apache-2.0
#include "tipcatalogue.h"
#include "tipdocument.h"
#include "tiprequest.h"
#include "tipstatus.h"

#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

using namespace zotipsd;

namespace {

// Holds what the console says of a tip against what the catalogue does with it. One table sets two
// tips side by side, asks TipStatus for the second and, where a row gives a request, puts the same
// two tips into a TipCatalogue to see that the first is chosen. The other table judges a tip
// alone. Both build their tips from fragments of JSON with tip() and judge them on the fixed day
// kToday, so 20260614 is yesterday and 20260616 tomorrow whenever the test runs.
const QString kToday = QStringLiteral("20260615");

// A tip the module shows, with the members given.
TipDocument tip(qint64 id, const QByteArray &members)
{
    // The members come without braces, as they stand inside an object; empty members give "{}".
    const QByteArray json = "{" + members + "}";
    // Text that does not parse gives an empty object, which the defaults below would fill, so a
    // row's members must be valid JSON for the row to test what it names.
    QJsonObject object = QJsonDocument::fromJson(json).object();
    // Set after parsing, so the tag and number replace any the members give. Tips of one row share
    // the tag and differ by number.
    object.insert("propertyTag", "t");
    object.insert("propertyTagNum", QString::number(id));
    // A default goes in only where the members lack the key, so a row can give a show time of 0 or
    // an empty link and have it kept.
    for (const auto &[member, value] : {std::pair{"tipsShowTimes", QJsonValue(5)}, std::pair{"linkUrl", QJsonValue("zo://open-[1]")}}) {
        if (!object.contains(QLatin1String(member)))
            object.insert(QLatin1String(member), value);
    }
    QString error;
    // An empty result means the document was refused. That is a mistake in the table and no test
    // result, so qFatal ends the whole run with the JSON and the reason.
    std::optional<TipDocument> document = TipDocument::fromJson(object, &error);
    if (!document)
        qFatal("bad fixture %s: %s", json.constData(), qPrintable(error));
    // The id is no part of the JSON built here. It has to be set by hand, since statuses name tips
    // by it ("outranked by tip 1") and the test compares it.
    document->id = id;
    return *document;
}

} // namespace

// What the console says of a tip beside others: whether a request can get it today, and if not why.
class TstTipStatus : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls the slot ending in _data first, then its namesake once for each row, so the
    // two names must change together.
    void aTipOfHigherPriorityTakesTheAudienceItHolds_data();
    void aTipOfHigherPriorityTakesTheAudienceItHolds();
    void whatKeepsATipFromBeingShown_data();
    void whatKeepsATipFromBeingShown();
};

// Rows are of three kinds. Tip 1 holds the whole audience of tip 2 (outranked, no note), meets a
// part of it (live, one note), or takes nothing from it (live, no note). The first two kinds give
// a request; the third leaves it empty, which skips the check against the catalogue.
void TstTipStatus::aTipOfHigherPriorityTakesTheAudienceItHolds_data()
{
    QTest::addColumn<QByteArray>("higher"); // tip 1, priority 5 unless it says
    QTest::addColumn<QByteArray>("lower");  // tip 2, priority 1 unless it says
    QTest::addColumn<QString>("says");      // of tip 2
    QTest::addColumn<QStringList>("notes"); // of tip 2
    // A request that tip 2 matches is then answered with tip 1 (checked below against the choice).
    QTest::addColumn<QString>("request");

    const QString outranked = QStringLiteral("outranked by tip 1");
    const QString live = QStringLiteral("live");
    QTest::newRow("any audience holds any") << QByteArray() << QByteArray() << outranked << QStringList() << "zouid=9";
    // Tip 1 is brought down to the 1 that tip 2 gets by default: only a strictly higher priority
    // outranks.
    QTest::newRow("equal priorities are variants") << QByteArray(R"("priority":1)") << QByteArray() << live << QStringList() << QString();
    QTest::newRow("a lower priority takes nothing") << QByteArray(R"("priority":0)") << QByteArray() << live << QStringList() << QString();
    // Holding works one way. This row and the next use the same two audiences, swapped: all users
    // cover new users, but new users cover just a part of all.
    QTest::newRow("all users hold new users") << QByteArray() << QByteArray(R"("audience":{"users":"new"})") << outranked << QStringList()
                                              << "zouid=9&newUser=true";
    QTest::newRow("new users meet all users in part")
        << QByteArray(R"("audience":{"users":"new"})") << QByteArray() << live
        << QStringList{"partly outranked by tip 1, for new users only; any template; any channel type; any sub-channel type"}
        << "zouid=9&newUser=true";
    // Being apart in one dimension is enough: no request matches both tips, so priority has
    // nothing to decide.
    QTest::newRow("new and existing users never meet") << QByteArray(R"("audience":{"users":"new"})")
                                                       << QByteArray(R"("audience":{"users":"existing"})") << live << QStringList() << QString();
    // The lists compare as sets, whatever their order: 3 and 1 both lie in 1, 2, 3.
    QTest::newRow("templates 1, 2, 3 hold 3, 1") << QByteArray(R"("audience":{"templateTypes":[1,2,3]})")
                                                 << QByteArray(R"("audience":{"templateTypes":[3,1]})") << outranked << QStringList()
                                                 << "zouid=9&templateType=3";
    // The note names the overlap, here template 2. Requests for template 3 still reach tip 2, so
    // it stays live.
    QTest::newRow("templates 1, 2 meet 2, 3 at 2")
        << QByteArray(R"("audience":{"templateTypes":[1,2]})") << QByteArray(R"("audience":{"templateTypes":[2,3]})") << live
        << QStringList{"partly outranked by tip 1, for all users; templates 2; any channel type; any sub-channel type"} << "zouid=9&templateType=2";
    // A tip without a list also matches channel types outside 1 and 2, so a list cannot cover it,
    // however long.
    QTest::newRow("a list holds no 'any'") << QByteArray(R"("audience":{"channelTypes":[1,2]})") << QByteArray() << live
                                           << QStringList{"partly outranked by tip 1, for all users; any template; channel types 1, 2; "
                                                          "any sub-channel type"} << "zouid=9&channelType=1";
    QTest::newRow("sub-channel types apart") << QByteArray(R"("audience":{"sonChannelTypes":["a"]})")
                                             << QByteArray(R"("audience":{"sonChannelTypes":["b"]})") << live << QStringList() << QString();
    // A bound of 3 takes every count a bound of 2 takes. The request uses 2, the highest count tip
    // 2 still matches.
    QTest::newRow("a count bound holds a lower one") << QByteArray(R"("maxTipsTimes":3)") << QByteArray(R"("maxTipsTimes":2)") << outranked
                                                     << QStringList() << "zouid=9&tipsTimes=2";
    // The same bounds swapped: at a count of 2 both match, at 3 only tip 2 does.
    QTest::newRow("a count bound holds no higher one")
        << QByteArray(R"("maxTipsTimes":2)") << QByteArray(R"("maxTipsTimes":3)") << live
        << QStringList{"partly outranked by tip 1, for all users; any template; any channel type; any sub-channel type; "
                       "while its count is at most 2"} << "zouid=9&tipsTimes=2";
    QTest::newRow("a disabled tip takes nothing") << QByteArray(R"("enabled":false)") << QByteArray() << live << QStringList() << QString();
    QTest::newRow("a tip of weight 0 takes nothing") << QByteArray(R"("weight":0)") << QByteArray() << live << QStringList() << QString();
    QTest::newRow("a tip from tomorrow takes nothing yet") << QByteArray(R"("firstDay":"20260616")") << QByteArray() << live << QStringList()
                                                           << QString();
    QTest::newRow("a tip that ended yesterday takes nothing") << QByteArray(R"("lastDay":"20260614")") << QByteArray() << live
                                                              << QStringList() << QString();
    // The last day is inclusive: 20260615 still counts on that day, while 20260614 in the row
    // before does not.
    QTest::newRow("a tip ending today takes all") << QByteArray(R"("lastDay":"20260615")") << QByteArray() << outranked << QStringList()
                                                  << "zouid=9";
    // The catalogue answers it all the same, and the module then shows nothing.
    QTest::newRow("a tip the module never shows still takes all") << QByteArray(R"("tipsStyle":1)") << QByteArray() << outranked
                                                                   << QStringList() << "zouid=9";
    QTest::newRow("negative priorities") << QByteArray(R"("priority":-1)") << QByteArray(R"("priority":-2)") << outranked << QStringList()
                                         << "zouid=9";
}

void TstTipStatus::aTipOfHigherPriorityTakesTheAudienceItHolds()
{
    QFETCH(QByteArray, higher);
    QFETCH(QByteArray, lower);
    QFETCH(QString, says);
    QFETCH(QStringList, notes);
    QFETCH(QString, request);
    // Adds the priority only where the members name none: "weight":0 becomes
    // "weight":0,"priority":5. Empty members get no comma, which would break the JSON.
    const auto withPriority = [](const QByteArray &members, int priority) {
        return members.contains("\"priority\"") ? members : members + (members.isEmpty() ? "" : ",") + "\"priority\":" + QByteArray::number(priority);
    };
    const QList<TipDocument> tips = {tip(1, withPriority(higher, 5)), tip(2, withPriority(lower, 1))};
    // The statuses come in the order of the tips, so index 1 is tip 2.
    const QList<TipStatus> statuses = TipStatus::of(tips, kToday);
    QCOMPARE(statuses.at(1).says(), says);
    QCOMPARE(statuses.at(1).notes(), notes);
    // What the status says is what the catalogue does.
    if (!request.isEmpty()) {
        const TipCatalogue catalogue(tips);
        const TipDocument *chosen = catalogue.choose(TipRequest::fromQuery(QUrlQuery(request)).value(), kToday);
        // The choice is a null pointer when no tip matches, so this has to stand before the id is
        // read.
        QVERIFY(chosen);
        QCOMPARE(chosen->id, 1);
        // Shows that tip 2 matches the request by itself. Without this, a request that tip 2 does
        // not match would pass the checks above too and prove nothing about outranking.
        QVERIFY2(TipCatalogue({tips.at(1)}).choose(TipRequest::fromQuery(QUrlQuery(request)).value(), kToday), "tip 2 alone is not offered");
    }
}

// With one tip alone no outranking can occur. What keeps the tip from being shown goes into the
// status, while a link that opens nothing leaves it live and goes into the notes.
void TstTipStatus::whatKeepsATipFromBeingShown_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QStringList>("notes");
    QTest::newRow("shown") << QByteArray() << "live" << QStringList();
    QTest::newRow("style 1 without content") << QByteArray(R"("tipsStyle":1)") << "never shown: style 1 without content" << QStringList();
    QTest::newRow("style 1 with content") << QByteArray(R"("tipsStyle":1,"tipsContent":"c")") << "live" << QStringList();
    QTest::newRow("style 2 without content") << QByteArray(R"("tipsStyle":2)") << "live" << QStringList();
    QTest::newRow("0 s") << QByteArray(R"("tipsShowTimes":0)") << "never shown: shown for no time the popup can keep (1 to 2147483 s)"
                         << QStringList();
    QTest::newRow("1 s") << QByteArray(R"("tipsShowTimes":1)") << "live" << QStringList();
    // In milliseconds this is 2147483000, which a signed 32-bit integer holds (at most
    // 2147483647); the next row's 2147484000 is beyond it.
    QTest::newRow("the longest time the timer holds") << QByteArray(R"("tipsShowTimes":2147483)") << "live" << QStringList();
    QTest::newRow("one second more") << QByteArray(R"("tipsShowTimes":2147484)")
                                     << "never shown: shown for no time the popup can keep (1 to 2147483 s)" << QStringList();
    QTest::newRow("weight 0") << QByteArray(R"("weight":0)") << "never shown: weight 0, so never drawn" << QStringList();
    // Both reasons apply, and being disabled is the one reported.
    QTest::newRow("disabled first") << QByteArray(R"("weight":0,"enabled":false)") << "disabled" << QStringList();
    // An empty link is no mistake and gets no note, unlike one of the wrong form.
    QTest::newRow("no link") << QByteArray(R"("linkUrl":"")") << "live" << QStringList();
    QTest::newRow("a web address for a link") << QByteArray(R"("linkUrl":"https://example.com/x")") << "live"
                                              << QStringList{"a click opens nothing: the link is not of the form zo://ACTION-[ARG]"};
    QTest::newRow("a dot in the argument") << QByteArray(R"("linkUrl":"zo://open-[a.b]")") << "live"
                                           << QStringList{"a click opens nothing: the link is not of the form zo://ACTION-[ARG]"};
    QTest::newRow("the link in capitals, a mark in the action") << QByteArray(R"("linkUrl":"ZO://Ope\u0301n_1-[42&from=x]")") << "live"
                                                                << QStringList();
    // The form must fit the whole link; the one space at the end is enough to fail it.
    QTest::newRow("text after the link") << QByteArray(R"("linkUrl":"zo://open-[1] ")") << "live"
                                         << QStringList{"a click opens nothing: the link is not of the form zo://ACTION-[ARG]"};
}

void TstTipStatus::whatKeepsATipFromBeingShown()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, says);
    QFETCH(QStringList, notes);
    const QList<TipStatus> statuses = TipStatus::of({tip(1, members)}, kToday);
    QCOMPARE(statuses.first().says(), says);
    QCOMPARE(statuses.first().notes(), notes);
}

QTEST_GUILESS_MAIN(TstTipStatus)
#include "tst_tipstatus.moc"
