/*
 * Checks which tip a catalogue picks for a query, and the JSON answer built from that tip, with no
 * server or store running. Fixtures start as JSON text, go through the same parser as real tip
 * documents, and are put in a catalogue that is asked with a parsed query and a fixed day. The
 * pick comes back as one text, so a comparison covers both which tip was picked and whether there
 * was one. Further tests feed the two parsers input they must refuse. No state is shared between
 * the tests.
 */
#include "tipcatalogue.h"
#include "tiprequest.h"

#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

using namespace zotipsd;

namespace {

// Fixed, so the rows on firstDay and lastDay can sit right at the edge: 20260616 is tomorrow and
// 20260614 yesterday, whenever the tests run.
const QString kToday = QStringLiteral("20260615");

TipDocument tip(const QByteArray &json)
{
    // A fixture that does not parse ends the whole run. Otherwise a typing error in a row's JSON
    // could pass for a tip that is rightly not offered.
    QString error;
    const std::optional<TipDocument> document = TipDocument::fromJson(QJsonDocument::fromJson(json).object(), &error);
    if (!document)
        qFatal("bad fixture %s: %s", json.constData(), qPrintable(error));
    return *document;
}

TipRequest request(const QString &query)
{
    // Only for queries that can be read, as value() presumes a result. Unreadable ones go to
    // fromQuery directly in unreadableQueries.
    return TipRequest::fromQuery(QUrlQuery(query)).value();
}

QString chosen(const TipCatalogue &catalogue, const QString &query)
{
    const TipDocument *choice = catalogue.choose(request(query), kToday);
    // A tip with tag "a" and number "1" gives "a_1". No choice gives "none", so callers compare
    // texts and need no null check.
    return choice ? choice->propertyTag() + QLatin1Char('_') + choice->propertyTagNum() : QStringLiteral("none");
}

} // namespace

class TstTipCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void audience_data();
    void audience();
    void priorityThenTodayThenWeight();
    void weightedChoiceIsStablePerUserAndFollowsWeights();
    void unreadableQueries_data();
    void unreadableQueries();
    void documentErrors_data();
    void documentErrors();
    void answerCarriesTextsAndTheDay();
};

void TstTipCatalogue::audience_data()
{
    QTest::addColumn<QByteArray>("tipJson");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("offered");

    // An existing user at the second reminder, in template 33 and channel type 1. The rows keep
    // this query and vary one condition of the tip, so a wrong result points at that condition.
    const QString base = QStringLiteral("tipsTimes=2&newUser=false&templateType=33&channelType=1&sonChannelType=game%20room&isToday=false&zouid=7");
    QTest::newRow("empty audience is anyone") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1"})") << base << true;
    QTest::newRow("template listed") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"templateTypes":[5,33]}})") << base << true;
    QTest::newRow("template not listed") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"templateTypes":[5]}})") << base << false;
    QTest::newRow("channel type not listed") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"channelTypes":[0,2]}})") << base << false;
    QTest::newRow("son channel decoded") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"sonChannelTypes":["game room"]}})") << base << true;
    QTest::newRow("son channel other") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"sonChannelTypes":["game"]}})") << base << false;
    QTest::newRow("new users only, existing user") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"users":"new"}})") << base << false;
    QTest::newRow("existing users only") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"users":"existing"}})") << base << true;
    // The replacement is made on a copy, as replace() changes the string it is called on and the
    // other rows need base as it is.
    QTest::newRow("new users only, new user") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"users":"new"}})")
                                              << QString(base).replace("newUser=false", "newUser=true") << true;
    // The first day itself counts: 20260615 is offered on 20260615, while 20260616 in the next row
    // is not yet.
    QTest::newRow("first day today") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","firstDay":"20260615"})") << base << true;
    QTest::newRow("first day tomorrow") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","firstDay":"20260616"})") << base << false;
    QTest::newRow("last day yesterday") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","lastDay":"20260614"})") << base << false;
    // The limit is inclusive: the query says tipsTimes=2, so a maximum of 2 still offers the tip
    // and a maximum of 1 does not.
    QTest::newRow("at most reminders reached") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","maxTipsTimes":2})") << base << true;
    QTest::newRow("at most reminders passed") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","maxTipsTimes":1})") << base << false;
    QTest::newRow("disabled") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","enabled":false})") << base << false;
    // The tip is the only candidate here and still is not picked, so weight 0 means no share at
    // all, not merely the last place.
    QTest::newRow("weight 0 never chosen") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","weight":0})") << base << false;
}

void TstTipCatalogue::audience()
{
    QFETCH(QByteArray, tipJson);
    QFETCH(QString, query);
    QFETCH(bool, offered);
    const TipCatalogue catalogue({tip(tipJson)});
    QCOMPARE(chosen(catalogue, query) == QLatin1String("a_1"), offered);
}

void TstTipCatalogue::priorityThenTodayThenWeight()
{
    // high_2 has weight 0, so high_1 is the only one of priority 5 that can be drawn. The expected
    // texts therefore do not hang on how user 1 falls in the weighted draw.
    const TipCatalogue catalogue({
        tip(R"({"propertyTag":"low","propertyTagNum":"1","priority":1})"),
        tip(R"({"propertyTag":"high","propertyTagNum":"1","priority":5})"),
        tip(R"({"propertyTag":"high","propertyTagNum":"2","priority":5,"weight":0})"),
        tip(R"({"propertyTag":"gone","propertyTagNum":"1","priority":1,"enabled":false})"),
    });
    QCOMPARE(chosen(catalogue, "zouid=1"), QStringLiteral("high_1"));
    // The tag named as today's tip wins over priority: low has 1 against 5 and is still picked.
    QCOMPARE(chosen(catalogue, "zouid=1&isToday=true&propertyTag=low"), QStringLiteral("low_1"));
    // The tip of today is no longer offered: the usual choice.
    QCOMPARE(chosen(catalogue, "zouid=1&isToday=true&propertyTag=gone"), QStringLiteral("high_1"));
    // With isToday=false the tag in the query has no say, and priority decides again.
    QCOMPARE(chosen(catalogue, "zouid=1&isToday=false&propertyTag=low"), QStringLiteral("high_1"));
}

void TstTipCatalogue::weightedChoiceIsStablePerUserAndFollowsWeights()
{
    const QList<TipDocument> tips = {
        tip(R"({"propertyTag":"v","propertyTagNum":"1","weight":1})"),
        tip(R"({"propertyTag":"v","propertyTagNum":"2","weight":3})"),
    };
    const TipCatalogue catalogue(tips);
    // The same two tips in the other order. A user's choice must not change when the catalogue
    // merely lists its tips differently.
    const TipCatalogue reversed({tips.at(1), tips.at(0)});
    // Counts the users given v_2. Weights 1 and 3 make 3000 of 4000 expected, and the check below
    // wants a difference under 4000 / 50 = 80, so 2921 to 3079 pass.
    int heavier = 0;
    constexpr int kUsers = 4000;
    for (int user = 0; user < kUsers; ++user) {
        const QString query = QStringLiteral("zouid=%1").arg(user);
        const QString choice = chosen(catalogue, query);
        QCOMPARE(chosen(catalogue, query), choice);
        QCOMPARE(chosen(reversed, query), choice);
        heavier += choice == QLatin1String("v_2");
    }
    // Three quarters expected; 4000 draws keep well within two points of it.
    QVERIFY2(qAbs(heavier - kUsers * 3 / 4) < kUsers / 50, qPrintable(QString::number(heavier)));
}

void TstTipCatalogue::unreadableQueries_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("tipsTimes not a number") << "tipsTimes=abc&zouid=1";
    QTest::newRow("newUser neither") << "newUser=yes&zouid=1";
    QTest::newRow("templateType negative") << "templateType=-1";
    // 99999999999 is above 2147483647, the largest 32-bit int. It must be refused, not wrapped or
    // cut to some other channel type.
    QTest::newRow("channelType too large") << "channelType=99999999999";
    QTest::newRow("isToday as digit") << "isToday=1";
}

void TstTipCatalogue::unreadableQueries()
{
    QFETCH(QString, query);
    QVERIFY(!TipRequest::fromQuery(QUrlQuery(query)));
}

void TstTipCatalogue::documentErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    // The member the error text has to name, so that a refusal for another reason does not pass.
    QTest::addColumn<QString>("member");
    QTest::newRow("no tag") << QByteArray(R"({"propertyTagNum":"1"})") << "propertyTag";
    QTest::newRow("style a word") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","tipsStyle":"big"})") << "tipsStyle";
    // Eight digits, but month 13 and day 40: the form alone is not enough.
    QTest::newRow("day not a day") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","firstDay":"20261340"})") << "firstDay";
    QTest::newRow("users unknown") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"users":"some"}})") << "users";
    QTest::newRow("types not a list") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"channelTypes":3}})") << "channelTypes";
    QTest::newRow("negative weight") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","weight":-1})") << "weight";
    QTest::newRow("enabled a text") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","enabled":"no"})") << "enabled";
}

void TstTipCatalogue::documentErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, member);
    QString error;
    QVERIFY(!TipDocument::fromJson(QJsonDocument::fromJson(json).object(), &error));
    QVERIFY2(error.contains(member), qPrintable(error));
}

void TstTipCatalogue::answerCarriesTextsAndTheDay()
{
    // The number and the show times are given as JSON numbers here and must come out as the texts
    // "2" and "8".
    const TipDocument withoutDay = tip(R"({"propertyTag":"s","propertyTagNum":2,"tipsStyle":1,"tipsShowTimes":8})");
    const QJsonObject answer = QJsonDocument::fromJson(withoutDay.answer(kToday, 3)).object();
    QCOMPARE(answer.value("status"), QJsonValue("200"));
    const QJsonObject data = answer.value("data").toObject();
    // The answer has the same 11 members whatever the document leaves out. An absent picUrl is an
    // empty text, not a missing member.
    QCOMPARE(data.size(), 11);
    QCOMPARE(data.value("validTagDate"), QJsonValue(kToday));
    QCOMPARE(data.value("propertyTagNum"), QJsonValue("2"));
    QCOMPARE(data.value("tipsShowTimes"), QJsonValue("8"));
    QCOMPARE(data.value("tipsTimes"), QJsonValue("3"));
    QCOMPARE(data.value("picUrl"), QJsonValue(""));

    // What the document sets wins over what the caller passes: its own day over kToday, and 9 over
    // the 3 of the query. The content holds quotes and brackets that would end the string and add
    // a second status if they were written unescaped.
    const TipDocument withDay = tip(R"({"propertyTag":"s","propertyTagNum":"2","validTagDate":"20260101","tipsTimes":9,
                                        "tipsContent":"\"}],\"status\":\"500\"","tipsTitle":"title"})");
    const QJsonObject given = QJsonDocument::fromJson(withDay.answer(kToday, 3)).object().value("data").toObject();
    QCOMPARE(given.value("validTagDate"), QJsonValue("20260101"));
    QCOMPARE(given.value("tipsTimes"), QJsonValue("9"));
    QCOMPARE(given.value("tipsContent"), QJsonValue("\"}],\"status\":\"500\""));
    QCOMPARE(given.size(), 11);
}

QTEST_GUILESS_MAIN(TstTipCatalogue)
#include "tst_tipcatalogue.moc"
