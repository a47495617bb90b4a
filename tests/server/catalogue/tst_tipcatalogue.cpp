// SPDX-License-Identifier: Apache-2.0
#include "serverclock.h"
#include "statsreport.h"
#include "tipcatalogue.h"
#include "tiprequest.h"

#include <QDateTime>
#include <QTimeZone>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <cmath>
#include <QUrlQuery>

using namespace zotipsd;

namespace {

// The fixtures count their days from this one: 20260614 as a last day is just over, 20260616 as a
// first day has not come yet.
const QString kToday = QStringLiteral("20260615");

// A fixture that cannot be read ends the whole run with its JSON and the parser's message, so that
// a mistake in a test's own data is not mistaken for a wrong choice by the catalogue.
TipDocument tip(const QByteArray &json)
{
    QString error;
    const std::optional<TipDocument> document = TipDocument::fromJson(QJsonDocument::fromJson(json).object(), &error);
    if (!document)
        qFatal("bad fixture %s: %s", json.constData(), qPrintable(error));
    return *document;
}

// The query must be readable, since value() throws on an empty optional. Tests of unreadable
// queries call fromQuery themselves.
TipRequest request(const QString &query)
{
    return TipRequest::fromQuery(QUrlQuery(query)).value();
}

// The choice as "tag_number", or "none" when the catalogue offers nothing, so that tests can
// compare plain texts.
QString chosen(const TipCatalogue &catalogue, const QString &query)
{
    const TipDocument *choice = catalogue.choose(request(query), kToday);
    return choice ? choice->propertyTag() + QLatin1Char('_') + choice->propertyTagNum() : QStringLiteral("none");
}

// The rule without an index: of the tips offered, those of the module's tip of today first, then
// those of the highest priority; the draw picks among the best so ranked.
std::optional<std::pair<bool, qint32>> bestRank(const QList<TipDocument> &tips, const TipRequest &request, const QString &today)
{
    // The tag in a request counts only together with isToday; without it the tip of that tag ranks
    // like the others.
    const bool preferToday = request.isToday && !request.propertyTag.isEmpty();
    std::optional<std::pair<bool, qint32>> best;
    for (const TipDocument &tip : tips) {
        // Pairs compare by their first member and then by the second, so a match with today's tag
        // at priority 0 ranks above any other tip at priority 5.
        const std::pair<bool, qint32> rank(preferToday && tip.propertyTag() == request.propertyTag, tip.priority());
        // A tip of weight 0 must not set the rank: it can never be drawn, and the catalogue would
        // then be expected to choose from a rank with nothing to draw.
        if (tip.weight() > 0 && tip.offeredTo(request, today) && (!best || rank > *best))
            best = rank;
    }
    return best;
}

// A catalogue of count tips "p<i>_1" of weights 1 to 4; every third one for template type 33 only
// when split, so that a request of that type matches two buckets; every fifth one past its last
// day when some are out of their days.
QList<TipDocument> weightedTips(int count, bool split, bool someOutOfDays)
{
    QList<TipDocument> tips;
    for (int i = 0; i < count; ++i) {
        // The tags differ while the number stays "1", so each tip is one of its own. The weights
        // run 1, 2, 3, 4 and start again, which makes 2.5 on average over a count divisible by 4.
        QJsonObject object{{"propertyTag", QStringLiteral("p%1").arg(i)}, {"propertyTagNum", "1"}, {"weight", 1 + i % 4}};
        // Type 33 is the one choices() asks with, so these tips stay on offer there and only the
        // way they are grouped changes.
        if (split && i % 3 == 0)
            object.insert("audience", QJsonObject{{"templateTypes", QJsonArray{33}}});
        // The day before kToday: such a tip stays in the catalogue's list but may not be chosen.
        if (someOutOfDays && i % 5 == 0)
            object.insert("lastDay", "20260614");
        tips.append(tip(QJsonDocument(object).toJson()));
    }
    return tips;
}

// Each user's tip, by index in the catalogue's list (-1: none), for users with random identities.
QList<int> choices(const TipCatalogue &catalogue, const QList<QString> &users)
{
    QList<int> chosenTips;
    chosenTips.reserve(users.size());
    // The query is read once and only the zouid changes from user to user, so whatever differs
    // between two choices comes from the user alone.
    TipRequest request = TipRequest::fromQuery(QUrlQuery(QStringLiteral("tipsTimes=1&templateType=33&isToday=false"))).value();
    for (const QString &user : users) {
        request.zouid = user;
        const TipDocument *choice = catalogue.choose(request, kToday);
        // choose() returns a pointer into the list that tips() gives, which is why the difference
        // of the two pointers is the tip's position.
        chosenTips.append(choice ? int(choice - catalogue.tips().constData()) : -1);
    }
    return chosenTips;
}

// The same seed gives the same users on each run, so the statistical tests built on them do not
// pass one time and fail the next.
QList<QString> someUsers(quint32 seed, int count)
{
    QRandomGenerator random(seed);
    QList<QString> users;
    for (int i = 0; i < count; ++i)
        users.append(QString::number(random.generate64()));
    return users;
}

// An empty list means no restriction, so it is made likelier than the coin tosses alone would: it
// comes at once in a third of the calls. With four values that gives 1/3 + 2/3 * 1/16, or 37.5 %
// unrestricted lists.
template<typename T>
QJsonArray someOf(QRandomGenerator &random, const QList<T> &values)
{
    QJsonArray chosen;
    if (random.bounded(3) == 0)
        return chosen;
    for (const T &value : values) {
        if (random.bounded(2) == 0)
            chosen.append(value);
    }
    return chosen;
}

// One of the five days from 13 to 17 June 2026. Tips and requests draw from the same few, so the
// first and last days of a tip are often hit exactly.
QString someDay(QRandomGenerator &random)
{
    return QDate(2026, 6, 13).addDays(random.bounded(5)).toString("yyyyMMdd");
}

// Few values on every axis, so that tips overlap, tie and share tags.
TipDocument randomTip(QRandomGenerator &random)
{
    const QStringList users{"all", "new", "existing"};
    // The sub-channel types include the empty text, which is a value a tip can list and not the
    // same as an empty list.
    QJsonObject audience{{"templateTypes", someOf<int>(random, {0, 1, 2, 33})},
                         {"channelTypes", someOf<int>(random, {0, 1, 2})},
                         {"sonChannelTypes", someOf<QString>(random, {"", "game room", "x"})},
                         {"users", users.at(random.bounded(3))}};
    // Four tags and three numbers make only twelve pairs, so a catalogue of more than twelve tips
    // is sure to repeat some. Priorities are 0 to 2 to make ties common, and one weight in six is
    // 0.
    QJsonObject object{{"propertyTag", QString(QChar('a' + random.bounded(4)))},
                       {"propertyTagNum", QString::number(random.bounded(3))},
                       {"audience", audience},
                       {"priority", random.bounded(3)},
                       {"weight", QList<double>{0, 0.5, 1, 1, 2, 3}.at(random.bounded(6))},
                       {"enabled", random.bounded(10) != 0}};
    // The two days are drawn apart from each other, so a tip may have one, both or neither, and
    // its last day can even fall before its first; such a tip is offered on no day.
    if (random.bounded(2))
        object.insert("firstDay", someDay(random));
    if (random.bounded(2))
        object.insert("lastDay", someDay(random));
    // Limits of 0 to 4 meet requests with 0 to 5 reminders, so 5 is past any limit that is set.
    if (random.bounded(2))
        object.insert("maxTipsTimes", random.bounded(5));
    return tip(QJsonDocument(object).toJson());
}

// On several axes a request can carry a value no random tip lists: template type 34, channel type
// 3, sub-channel "y" and tag "e". Only unrestricted tips can match the first three, and the tag
// "e" makes a request for a tip of today that is not in the catalogue.
TipRequest randomRequest(QRandomGenerator &random)
{
    TipRequest request;
    request.tipsTimes = random.bounded(6);
    request.newUser = random.bounded(2);
    request.templateType = QList<quint32>{0, 1, 2, 33, 34}.at(random.bounded(5));
    request.channelType = random.bounded(4);
    request.sonChannelType = QStringList{"", "game room", "x", "y"}.at(random.bounded(4));
    request.isToday = random.bounded(2);
    request.propertyTag = QString(QChar('a' + random.bounded(5)));
    request.zouid = QString::number(random.bounded(100000));
    return request;
}

} // namespace

// Most tests put a small catalogue and a query through choose() and look at which tip comes out.
// The random and statistical ones compare many choices with a plain scan or with the expected
// shares, and the rest cover how queries, tip documents and reports are read, refused and
// answered.
class TstTipCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void audience_data();
    void audience();
    void priorityThenTodayThenWeight();
    void indexChoosesTheBestOffered();
    void weightedChoiceIsStablePerUserAndFollowsWeights();
    void drawFollowsTheWeights_data();
    void drawFollowsTheWeights();
    void oneChangeMovesFewUsers_data();
    void oneChangeMovesFewUsers();
    void unreadableQueries_data();
    void unreadableQueries();
    void documentErrors_data();
    void documentErrors();
    void answerCarriesTextsAndTheDay();
    void reportFieldsAtTheirBounds_data();
    void reportFieldsAtTheirBounds();
    void aReportCountsOnItsDayAtUtc8_data();
    void aReportCountsOnItsDayAtUtc8();
    void sizeBoundsAtTheirLimits_data();
    void sizeBoundsAtTheirLimits();
};

// Each row sets one condition on an otherwise open tip, so a wrong result points at that
// condition.
void TstTipCatalogue::audience_data()
{
    QTest::addColumn<QByteArray>("tipJson");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("offered");

    // The sub-channel is percent-encoded here and must match "game room" with its space. The
    // request is that of an existing user with two reminders so far, which the rows below rely on.
    const QString base = QStringLiteral("tipsTimes=2&newUser=false&templateType=33&channelType=1&sonChannelType=game%20room&isToday=false&zouid=7");
    QTest::newRow("empty audience is anyone") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1"})") << base << true;
    QTest::newRow("template listed") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"templateTypes":[5,33]}})") << base << true;
    QTest::newRow("template not listed") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"templateTypes":[5]}})") << base << false;
    QTest::newRow("channel type not listed") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"channelTypes":[0,2]}})") << base << false;
    QTest::newRow("son channel decoded") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"sonChannelTypes":["game room"]}})") << base << true;
    // "game" is only the start of the request's "game room": the whole text has to match.
    QTest::newRow("son channel other") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"sonChannelTypes":["game"]}})") << base << false;
    QTest::newRow("new users only, existing user") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"users":"new"}})") << base << false;
    QTest::newRow("existing users only") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"users":"existing"}})") << base << true;
    // The same tip as in the row before, asked for by a new user; the query is changed on a copy
    // so that base stays as it is for the later rows.
    QTest::newRow("existing users only, new user") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"users":"existing"}})")
                                                   << QString(base).replace("newUser=false", "newUser=true") << false;
    QTest::newRow("new users only, new user") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"users":"new"}})")
                                              << QString(base).replace("newUser=false", "newUser=true") << true;
    QTest::newRow("first day today") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","firstDay":"20260615"})") << base << true;
    QTest::newRow("first day tomorrow") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","firstDay":"20260616"})") << base << false;
    // The last day belongs to the days on offer, as the first day does in the rows above.
    QTest::newRow("last day today") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","firstDay":"20260601","lastDay":"20260615"})") << base << true;
    QTest::newRow("one day, today") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","firstDay":"20260615","lastDay":"20260615"})") << base << true;
    QTest::newRow("last day yesterday") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","lastDay":"20260614"})") << base << false;
    // The limit is inclusive: with two reminders so far, a limit of 2 still lets the tip through
    // and a limit of 1, three rows on, does not.
    QTest::newRow("at most reminders reached") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","maxTipsTimes":2})") << base << true;
    // A limit of 0 does not shut the tip out altogether: a user with no reminder yet still gets
    // it.
    QTest::newRow("at most reminders, none yet") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","maxTipsTimes":0})")
                                                 << QString(base).replace("tipsTimes=2", "tipsTimes=0") << true;
    QTest::newRow("at most reminders passed") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","maxTipsTimes":1})") << base << false;
    QTest::newRow("disabled") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","enabled":false})") << base << false;
    QTest::newRow("weight 0 never chosen") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","weight":0})") << base << false;
}

void TstTipCatalogue::audience()
{
    QFETCH(QByteArray, tipJson);
    QFETCH(QString, query);
    QFETCH(bool, offered);
    // With a single tip in the catalogue the choice is either that tip or none, so the draw by
    // weight has no part in the result.
    const TipCatalogue catalogue({tip(tipJson)});
    QCOMPARE(chosen(catalogue, query) == QLatin1String("a_1"), offered);
}

void TstTipCatalogue::priorityThenTodayThenWeight()
{
    // "high" number 2 shares the top priority but has weight 0, which leaves number 1 as the sure
    // choice for whichever user asks.
    const TipCatalogue catalogue({
        tip(R"({"propertyTag":"low","propertyTagNum":"1","priority":1})"),
        tip(R"({"propertyTag":"high","propertyTagNum":"1","priority":5})"),
        tip(R"({"propertyTag":"high","propertyTagNum":"2","priority":5,"weight":0})"),
        tip(R"({"propertyTag":"gone","propertyTagNum":"1","priority":1,"enabled":false})"),
    });
    QCOMPARE(chosen(catalogue, "zouid=1"), QStringLiteral("high_1"));
    // Today's tag goes before priority: "low" wins with 1 against 5.
    QCOMPARE(chosen(catalogue, "zouid=1&isToday=true&propertyTag=low"), QStringLiteral("low_1"));
    // The tip of today is no longer offered: the usual choice.
    QCOMPARE(chosen(catalogue, "zouid=1&isToday=true&propertyTag=gone"), QStringLiteral("high_1"));
    // The same tag without isToday changes nothing, and priority decides again.
    QCOMPARE(chosen(catalogue, "zouid=1&isToday=false&propertyTag=low"), QStringLiteral("high_1"));
}

// Compares the catalogue's choice with bestRank, which looks at every tip in turn, over 400 random
// catalogues with 50 requests each.
void TstTipCatalogue::indexChoosesTheBestOffered()
{
    // The seed is printed on each run and named again in a failure. Setting ZO_CATALOGUE_SEED to
    // it repeats exactly the same catalogues and requests.
    const quint32 seed = qEnvironmentVariableIsSet("ZO_CATALOGUE_SEED") ? qEnvironmentVariableIntValue("ZO_CATALOGUE_SEED") : 20261225;
    qInfo("catalogue seed %u (ZO_CATALOGUE_SEED)", seed);
    QRandomGenerator random(seed);
    int chosenSomething = 0;
    constexpr int kCatalogues = 400;
    constexpr int kRequests = 50;
    for (int c = 0; c < kCatalogues; ++c) {
        QList<TipDocument> tips;
        // The number of tips is drawn once, when the loop starts, and is 0 to 39, so empty
        // catalogues occur too.
        for (int i = random.bounded(40); i > 0; --i)
            tips.append(randomTip(random));
        const TipCatalogue catalogue(tips);
        for (int r = 0; r < kRequests; ++r) {
            const TipRequest request = randomRequest(random);
            const QString today = someDay(random);
            const TipDocument *indexed = catalogue.choose(request, today);
            const auto best = bestRank(catalogue.tips(), request, today);
            const bool preferToday = request.isToday && !request.propertyTag.isEmpty();
            // Several tips can share the best rank and the draw may take any of them, so the test
            // asks for the right rank and not for a certain tip. When nothing is chosen, the scan
            // must have found nothing either. The check of best comes first because *best is read
            // at the end.
            const bool right = indexed ? best && indexed->weight() > 0 && indexed->offeredTo(request, today)
                                             && std::pair(preferToday && indexed->propertyTag() == request.propertyTag, indexed->priority()) == *best
                                       : !best;
            QVERIFY2(right, qPrintable(QStringLiteral("seed %1, catalogue %2, request %3: %4")
                                           .arg(seed).arg(c).arg(r)
                                           .arg(indexed ? QString::fromUtf8(QJsonDocument(indexed->toJson()).toJson()) : "none")));
            // Counts the requests that got a tip. At least a tenth of the 20,000 must, or the test
            // would mostly compare "none" with "none" and prove little.
            chosenSomething += indexed != nullptr;
        }
    }
    // The random catalogues are meant to offer something to a fair share of the requests.
    QVERIFY2(chosenSomething > kCatalogues * kRequests / 10, qPrintable(QString::number(chosenSomething)));
}

void TstTipCatalogue::weightedChoiceIsStablePerUserAndFollowsWeights()
{
    const QList<TipDocument> tips = {
        tip(R"({"propertyTag":"v","propertyTagNum":"1","weight":1})"),
        tip(R"({"propertyTag":"v","propertyTagNum":"2","weight":3})"),
    };
    const TipCatalogue catalogue(tips);
    // The same two tips in the other order. The choice has to depend on the user and the tips, not
    // on their positions in the list, or a reordered catalogue would change what users see.
    const TipCatalogue reversed({tips.at(1), tips.at(0)});
    int heavier = 0;
    constexpr int kUsers = 4000;
    for (int user = 0; user < kUsers; ++user) {
        const QString query = QStringLiteral("zouid=%1").arg(user);
        const QString choice = chosen(catalogue, query);
        // Asking twice must give the same tip: the draw is fixed by the zouid and not by chance at
        // each call.
        QCOMPARE(chosen(catalogue, query), choice);
        QCOMPARE(chosen(reversed, query), choice);
        // Number 2 has three of the four parts of the weight, so 3,000 of the 4,000 users are
        // expected to see it. The check below accepts 2,921 to 3,079.
        heavier += choice == QLatin1String("v_2");
    }
    // Three quarters expected; 4000 draws keep well within two points of it.
    QVERIFY2(qAbs(heavier - kUsers * 3 / 4) < kUsers / 50, qPrintable(QString::number(heavier)));
}

// The sizes and groupings are varied because the draw must keep to the weights whether few tips or
// many share a group, whether a request has to draw across two groups, and whether some tips of a
// group are out of their days.
void TstTipCatalogue::drawFollowsTheWeights_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("split");
    QTest::addColumn<bool>("someOutOfDays");
    QTest::newRow("12 tips") << 12 << false << false;
    QTest::newRow("3,000 tips, many to a group") << 3000 << false << false;
    QTest::newRow("3,000 tips in two buckets") << 3000 << true << false;
    QTest::newRow("3,000 tips, a fifth past their days") << 3000 << true << true;
}

// Over many users each tip is seen in proportion to its weight among the tips offered: Pearson's
// chi-square against the weights stays within six standard deviations of its mean (the number of
// tips less one). Ignoring the weights, or counting a tip left out, gives thousands.
void TstTipCatalogue::drawFollowsTheWeights()
{
    QFETCH(int, count);
    QFETCH(bool, split);
    QFETCH(bool, someOutOfDays);
    const TipCatalogue catalogue(weightedTips(count, split, someOutOfDays));
    // Enough users that even the lightest tip is expected often enough for chi-square to hold:
    // with 3,000 tips the weights add up to 7,500, so a tip of weight 1 should be seen 240,000 /
    // 7,500 = 32 times. With 12 tips it is 60,000 / 30 = 2,000 times.
    const QList<int> chosenTips = choices(catalogue, someUsers(20270104, count <= 12 ? 60000 : 240000));
    QList<int> seen(count, 0);
    for (const int chosenTip : chosenTips) {
        // Each user must get a tip, since some are open to everyone on every day; a -1 would also
        // index outside the counts in the next line.
        QVERIFY(chosenTip >= 0);
        ++seen[chosenTip];
    }
    double offeredWeight = 0;
    int offered = 0;
    for (const TipDocument &tip : catalogue.tips()) {
        // weightedTips gives a last day only to the tips that are over, so an empty one marks the
        // tips on offer.
        if (tip.lastDay().isEmpty()) {
            offeredWeight += tip.weight();
            ++offered;
        }
    }
    double chiSquare = 0;
    for (int i = 0; i < count; ++i) {
        const TipDocument &tip = catalogue.tips().at(i);
        if (!tip.lastDay().isEmpty()) {
            // A tip past its days must not be seen even once. It is then left out of the sum,
            // where its expected count would be 0 and a divisor.
            QCOMPARE(seen.at(i), 0);
            continue;
        }
        // The tip's share of the offered weight times the number of users. In the row with a fifth
        // past their days 6,000 of the 7,500 parts remain, so weight 1 is expected 240,000 / 6,000
        // = 40 times.
        const double expected = chosenTips.size() * tip.weight() / offeredWeight;
        chiSquare += (seen.at(i) - expected) * (seen.at(i) - expected) / expected;
    }
    // Chi-square with this many degrees of freedom has that number as its mean and twice it as its
    // variance. For 12 tips the limit is 11 + 6 * sqrt(22), about 39; for 3,000 it is 2,999 + 6 *
    // sqrt(5,998), about 3,464.
    const double freedom = offered - 1;
    QVERIFY2(chiSquare < freedom + 6 * std::sqrt(2 * freedom), qPrintable(QStringLiteral("chi-square %1 with %2 degrees of freedom").arg(chiSquare).arg(freedom)));
}

void TstTipCatalogue::oneChangeMovesFewUsers_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("change");
    // Both sizes are crossed with the five kinds of change, which makes ten rows.
    for (const int count : {40, 1500}) {
        for (const QString change : {"add", "remove", "weigh more", "weigh less", "end its days"})
            QTest::newRow(qPrintable(QStringLiteral("%1 tips, %2").arg(count).arg(change))) << count << change;
    }
}

// One tip added, removed, re-weighted or out of its days: the users who must see another tip are
// those who now see that one, or no longer do. Summed over six such changes, each to another tip
// of the catalogue, at most two and a half times as many move; the others keep their tip.
void TstTipCatalogue::oneChangeMovesFewUsers()
{
    QFETCH(int, count);
    QFETCH(QString, change);
    constexpr int kChanges = 6;
    const QList<TipDocument> tips = weightedTips(count, true, false);
    const QList<QString> users = someUsers(20270105, 40000);
    // The choices from the unchanged catalogue are made once and serve as the starting point for
    // each of the six changes.
    const QList<int> before = choices(TipCatalogue(tips), users);
    // Tips are compared by their identity: removing one shifts the positions after it.
    const auto identity = [](const QList<TipDocument> &list, int index) { return index < 0 ? QByteArray() : list.at(index).identity(); };
    int moved = 0;
    int fewest = 0;
    for (int step = 0; step < kChanges; ++step) {
        // Each step starts again from the original list, so the changes do not add up.
        QList<TipDocument> changed = tips;
        // Spreads the six tips over the list and keeps the index below count, as the factor
        // reaches at most 36 of 43. For 40 tips the positions are 0, 7, 13, 20, 26 and 33.
        const int touched = (step * 7 + 1) * count / (kChanges * 7 + 1);
        QJsonObject object = tips.at(touched).toJson();
        if (change == QLatin1String("add")) {
            // The added tip is a copy of the touched one under a tag of its own, so it has an
            // ordinary weight and audience.
            object.insert("propertyTag", QStringLiteral("new%1").arg(step));
            changed.append(tip(QJsonDocument(object).toJson()));
        } else if (change == QLatin1String("remove")) {
            changed.removeAt(touched);
        } else {
            // The tip is replaced at its own position by one read again from the altered JSON. A
            // weight of 3 becomes 9 or 1, and an ended tip keeps its weight but has a last day
            // before kToday.
            if (change == QLatin1String("end its days"))
                object.insert("lastDay", "20260614");
            else
                object.insert("weight", object.value("weight").toDouble() * (change == QLatin1String("weigh more") ? 3 : 1.0 / 3));
            changed[touched] = tip(QJsonDocument(object).toJson());
        }
        // An added tip exists only in the changed list and a removed one only in the original, so
        // the identity is taken from the list that is sure to hold it.
        const QByteArray touchedIdentity = change == QLatin1String("add") ? changed.last().identity() : tips.at(touched).identity();
        const QList<int> after = choices(TipCatalogue(changed), users);
        int seeingBefore = 0;
        int seeingAfter = 0;
        for (qsizetype user = 0; user < users.size(); ++user) {
            const QByteArray was = identity(tips, before.at(user));
            const QByteArray is = identity(changed, after.at(user));
            // Counts each user whose tip differs, including those who moved between two tips that
            // were not touched; those are the moves to be kept rare.
            moved += was != is;
            seeingBefore += was == touchedIdentity;
            seeingAfter += is == touchedIdentity;
        }
        // If 1,000 users saw the tip before and 1,300 after, at least 300 had to move, however
        // well the draw is made. The difference is taken without its sign because removals and
        // lower weights make it negative.
        fewest += std::abs(seeingAfter - seeingBefore);
    }
    // With no move needed at all the limit below would be 0 and say nothing about the draw, and
    // the ratio in the message would divide by 0.
    QVERIFY(fewest > 0);
    qInfo("%d users moved, %d had to (%.2f times)", moved, fewest, double(moved) / fewest);
    QVERIFY2(moved <= 2.5 * fewest, qPrintable(QStringLiteral("%1 moved, %2 had to").arg(moved).arg(fewest)));
}

// One parameter in each row is present but malformed. It must make the whole query unreadable
// instead of falling back to a default.
void TstTipCatalogue::unreadableQueries_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("tipsTimes not a number") << "tipsTimes=abc&zouid=1";
    QTest::newRow("newUser neither") << "newUser=yes&zouid=1";
    QTest::newRow("templateType negative") << "templateType=-1";
    // Eleven digits, more than 32 bits can hold, so the number must be refused and not cut down to
    // one that fits.
    QTest::newRow("channelType too large") << "channelType=99999999999";
    // The flags are read as the words "true" and "false"; a digit is refused.
    QTest::newRow("isToday as digit") << "isToday=1";
}

void TstTipCatalogue::unreadableQueries()
{
    QFETCH(QString, query);
    QVERIFY(!TipRequest::fromQuery(QUrlQuery(query)));
}

// Each row names the member that the message must mention, so that whoever wrote the tip can find
// the mistake.
void TstTipCatalogue::documentErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("member");
    QTest::newRow("no tag") << QByteArray(R"({"propertyTagNum":"1"})") << "propertyTag";
    QTest::newRow("style a word") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","tipsStyle":"big"})") << "tipsStyle";
    // Eight digits are not enough: month 13 and day 40 are not in the calendar.
    QTest::newRow("day not a day") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","firstDay":"20261340"})") << "firstDay";
    QTest::newRow("users unknown") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"users":"some"}})") << "users";
    QTest::newRow("types not a list") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"channelTypes":3}})") << "channelTypes";
    QTest::newRow("negative weight") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","weight":-1})") << "weight";
    QTest::newRow("enabled a text") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","enabled":"no"})") << "enabled";
    // A member set to null is an error and not the same as one left out, for texts as for the
    // count in the next row.
    QTest::newRow("a text null") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","picUrl":null})") << "picUrl";
    QTest::newRow("a count null") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","tipsShowTimes":null})") << "tipsShowTimes";
    QTest::newRow("answer's day not a day") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","validTagDate":2026})") << "validTagDate";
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
    // The number and the counts are given as JSON numbers here, while the answer must carry them
    // as texts: 2 goes out as "2" and 8 as "8".
    const TipDocument withoutDay = tip(R"({"propertyTag":"s","propertyTagNum":2,"tipsStyle":1,"tipsShowTimes":8})");
    const QJsonObject answer = QJsonDocument::fromJson(withoutDay.answer(kToday, 3)).object();
    QCOMPARE(answer.value("status"), QJsonValue("200"));
    const QJsonObject data = answer.value("data").toObject();
    // The answer has the same eleven members whether or not the tip sets them: picUrl, which this
    // tip lacks, is still there as an empty text.
    QCOMPARE(data.size(), 11);
    // The tip has no day of its own, so the day passed to answer() takes its place; in the same
    // way tipsTimes is the 3 passed with it.
    QCOMPARE(data.value("validTagDate"), QJsonValue(kToday));
    QCOMPARE(data.value("propertyTagNum"), QJsonValue("2"));
    QCOMPARE(data.value("tipsShowTimes"), QJsonValue("8"));
    QCOMPARE(data.value("tipsTimes"), QJsonValue("3"));
    QCOMPARE(data.value("picUrl"), QJsonValue(""));

    // This tip has its own day and tipsTimes, and both win over the arguments: 9 and not 3. Its
    // content is written to look like the end of the JSON around it, so it comes back unchanged
    // only if the answer escapes the quotes.
    const TipDocument withDay = tip(R"({"propertyTag":"s","propertyTagNum":"2","validTagDate":"20260101","tipsTimes":9,
                                        "tipsContent":"\"}],\"status\":\"500\"","tipsTitle":"title"})");
    const QJsonObject given = QJsonDocument::fromJson(withDay.answer(kToday, 3)).object().value("data").toObject();
    QCOMPARE(given.value("validTagDate"), QJsonValue("20260101"));
    QCOMPARE(given.value("tipsTimes"), QJsonValue("9"));
    QCOMPARE(given.value("tipsContent"), QJsonValue("\"}],\"status\":\"500\""));
    // Still eleven members, so the content has not added any of its own.
    QCOMPARE(given.size(), 11);
}

void TstTipCatalogue::reportFieldsAtTheirBounds_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("read"); // "action tag num zouid", empty when refused
    // Builds a report's query. In the eid the first part is the action and the third the tag and
    // number joined by an underscore, so "pop/channel_tips/a_1/1" reads as "pop a 1".
    const auto event = [](const QByteArray &eid, const QByteArray &zouid = "7") {
        return "act=/event&session_id=&zouid=" + zouid + "&eid=" + eid;
    };
    const QByteArray tag200(200, 't');
    const QByteArray num64(64, '1');
    // Each bound is tried with its last accepted length and with one byte more, so that an error
    // of one on either side shows: 64 for the zouid and the number, 200 for the tag.
    QTest::newRow("zouid of 64 bytes") << event("pop/channel_tips/a_1/1", QByteArray(64, '7')) << "pop a 1 " + QString(64, '7');
    QTest::newRow("zouid of 65 bytes") << event("pop/channel_tips/a_1/1", QByteArray(65, '7')) << QString();
    QTest::newRow("number of 64 bytes") << event("pop/channel_tips/a_" + num64 + "/1") << "pop a " + QString(num64) + " 7";
    QTest::newRow("number of 65 bytes") << event("pop/channel_tips/a_" + num64 + "1/1") << QString();
    QTest::newRow("tag of 200 bytes") << event("pop/channel_tips/" + tag200 + "_1/1") << "pop " + QString(tag200) + " 1 7";
    QTest::newRow("tag of 201 bytes") << event("pop/channel_tips/" + tag200 + "t_1/1") << QString();
    // %c2%80 is the UTF-8 form of U+0080, so the control character appears only after
    // percent-decoding and has to be looked for in the decoded text.
    QTest::newRow("U+0080, the first C1 control") << event("pop/channel_tips/a%c2%80_1/1") << QString();
    QTest::newRow("U+009F, the last C1 control") << event("pop/channel_tips/a%c2%9f_1/1") << QString();
    // The neighbour just past the control range is accepted, which pins the range's upper end
    // between this row and the one before.
    QTest::newRow("U+00A0, the first after them") << event("pop/channel_tips/a%c2%a0_1/1") << QStringLiteral("pop a\u00a0 1 7");
    QTest::newRow("U+009F in the zouid") << event("pop/channel_tips/a_1/1", "7%c2%9f") << QString();
    QTest::newRow("a repeated eid: the first counts") << event("pop/channel_tips/a_1/1") + "&eid=click/channel_tips/b_2/1" << "pop a 1 7";
    // The second zouid is a byte too long and would get the report refused if it were the one
    // read.
    QTest::newRow("a repeated zouid: the first counts") << event("pop/channel_tips/a_1/1") + "&zouid=" + QByteArray(65, '8') << "pop a 1 7";
    QTest::newRow("a repeated act: the first counts") << event("pop/channel_tips/a_1/1") + "&act=/session_data" << "pop a 1 7";
}

// As the server reads a report at its door: each field within its bound, without control characters.
void TstTipCatalogue::reportFieldsAtTheirBounds()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, read);
    const std::optional<StatsReport> report = StatsReport::fromQuery(query, 1781452800);
    // A refused report becomes an empty text. It cannot be confused with one that was read, as
    // joining four fields leaves at least the three spaces.
    const QString fields = report ? QStringList({report->action, report->tag, report->num, report->zouid}).join(QLatin1Char(' ')) : QString();
    QCOMPARE(fields, read);
}

// The earlier report is part of each row because the day must come out right whatever the process
// read before: a day remembered from the first report and used past midnight would show here.
void TstTipCatalogue::aReportCountsOnItsDayAtUtc8_data()
{
    QTest::addColumn<qint64>("before"); // when the process's report before this one came
    QTest::addColumn<qint64>("at");
    QTest::addColumn<QString>("day");
    // 15 June 2026 00:00 at UTC+8, 14 June 16:00 UTC.
    const qint64 midnight = QDateTime(QDate(2026, 6, 14), QTime(16, 0), QTimeZone::utc()).toSecsSinceEpoch();
    // Both reports fall on the old day, 60 seconds and one second before it ends.
    QTest::newRow("a second before midnight") << midnight - 60 << midnight - 1 << "20260614";
    QTest::newRow("at midnight, a second after the one before") << midnight - 1 << midnight << "20260615";
    // In UTC it is still 14 June, 23:59:59, so a day taken from UTC would be wrong here.
    QTest::newRow("at 07:59:59, after one before midnight") << midnight - 1 << midnight + 8 * 3600 - 1 << "20260615";
    // The UTC date changes between these two reports while the day at UTC+8 does not, so nothing
    // may switch at this point.
    QTest::newRow("at 08:00, midnight UTC") << midnight + 8 * 3600 - 1 << midnight + 8 * 3600 << "20260615";
}

void TstTipCatalogue::aReportCountsOnItsDayAtUtc8()
{
    QFETCH(qint64, before);
    QFETCH(qint64, at);
    QFETCH(QString, day);
    const QByteArray query = "act=/event&session_id=&eid=pop/channel_tips/a_1/1";
    // Read only for what it may leave behind in the process; its own day is not checked.
    QVERIFY(StatsReport::fromQuery(query, before));
    const std::optional<StatsReport> report = StatsReport::fromQuery(query, at);
    QVERIFY(report);
    QCOMPARE(report->day, day);
    QCOMPARE(dayAtUtc8(at), day);
}

namespace {

// The JSON is built by Qt and not by hand, so any content is escaped correctly.
QByteArray withContent(const QString &content)
{
    return QJsonDocument(QJsonObject{{"propertyTag", "big"}, {"propertyTagNum", "1"}, {"tipsContent", content}}).toJson();
}

// A document of 24 sub-channel types of 2,700 bytes and a padding, as stored exactly `bytes` long:
// texts short enough for the quick test to look at the document's length.
QByteArray storedAs(qsizetype bytes)
{
    // The 24 types make 64,800 bytes and each stays well below the 8,192 allowed for one text, so
    // only the document's total length can be refused.
    const auto document = [](qsizetype padding) {
        QJsonArray types;
        for (int i = 0; i < 24; ++i)
            types.append(QString(2700, QLatin1Char('a' + i)));
        types.append(QString(padding, QLatin1Char('p')));
        return QJsonDocument(QJsonObject{{"propertyTag", "big"}, {"propertyTagNum", "1"}, {"audience", QJsonObject{{"sonChannelTypes", types}}}})
            .toJson();
    };
    // The length is measured after a pass through TipDocument and in compact form, because the
    // stored form need not have the same members or spacing as the JSON given. Each "p" of padding
    // then adds exactly one byte, so the missing length is the padding needed.
    const qsizetype unpadded = QJsonDocument(tip(document(0)).toJson()).toJson(QJsonDocument::Compact).size();
    return document(bytes - unpadded);
}

} // namespace

// Each text and the whole document as stored, counted in UTF-8 bytes; the quick test that most
// tips pass must not let one through that the count refuses.
void TstTipCatalogue::sizeBoundsAtTheirLimits_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("refusal"); // empty: within the bounds
    // One character of three bytes in UTF-8: 2,730 of them make 8,190 bytes and fit, 2,731 make
    // 8,193 and do not. A count of characters would let both through.
    const QString cjk(1, QChar(0x4e2d));
    QTest::newRow("a content of 8,192 bytes") << withContent(QString(8192, 'c')) << QString();
    QTest::newRow("a content of 8,193 bytes") << withContent(QString(8193, 'c')) << "\"tipsContent\" holds 8193 bytes";
    QTest::newRow("a content of 2,730 CJK characters") << withContent(cjk.repeated(2730)) << QString();
    QTest::newRow("a content of 2,731 CJK characters") << withContent(cjk.repeated(2731)) << "\"tipsContent\" holds 8193 bytes";
    QTest::newRow("a sub-channel type of 8,193 bytes")
        << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"sonChannelTypes":[")" + QByteArray(8193, 's') + R"("]}})")
        << "\"sonChannelTypes\" holds 8193 bytes";
    // The pair differs by a single byte of padding, so 65,536 itself must still be accepted.
    QTest::newRow("a document of 65,536 bytes as stored") << storedAs(65536) << QString();
    QTest::newRow("a document of 65,537 bytes as stored") << storedAs(65537) << "holds 65537 bytes as stored";
}

void TstTipCatalogue::sizeBoundsAtTheirLimits()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, refusal);
    // tip() has to succeed even for the texts that are too long: reading a document does not judge
    // its size, sizeError() does so afterwards.
    const QString why = tip(json).sizeError();
    // Within the bounds the message must be empty. Otherwise it must contain the expected part,
    // which checks the byte count it reports and, for a single text, the member it names.
    QVERIFY2(refusal.isEmpty() ? why.isEmpty() : why.contains(refusal), qPrintable(why));
}

QTEST_GUILESS_MAIN(TstTipCatalogue)
#include "tst_tipcatalogue.moc"
