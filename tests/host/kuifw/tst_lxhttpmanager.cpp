// SPDX-License-Identifier: Apache-2.0
#include "framework/loopbackhttpserver.h"
#include "hostapi/kuifw/lxhttpmanager.h"
#include "hostapi/kuifw/lxhttpresponse.h"
#include "kuifw/lxhttpsettings.h"
#include "gzipbomb.h"
#include "rawhttpserver.h"

#include <QAbstractEventDispatcher>
#include <QHostInfo>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <deque>
#include <memory>

namespace {

// A copy of what a response held while the slot ran. Tests keep these values and not the response,
// because a response is freed after it has delivered its answer.
struct Answer
{
    bool success = false;
    QByteArray body;
    QString tag;
    // Taken at delivery. It is true for a response whose tag was dropped after its GET had
    // started, which does not stop the answer from arriving.
    bool obsoleted = false;
};

// What the watcher set in init() was told about one GET. answerWanted is false when the caller
// gave no receiver, as withoutReceiverNothingIsDeliveredAndTheResponseIsFreed() checks.
struct Get
{
    QString url;
    QString tag;
    bool answerWanted = false;
};

} // namespace

// Plays the component: a receiver whose slot takes the answer as the HTTP manager delivers it.
class AnswerCatcher : public QObject
{
    Q_OBJECT

public:
    QList<Answer> answers;
    // Calls whose sender() is no LxHttpResponse. A direct call of the slot counts here too, since
    // sender() is then null and the cast passes null on.
    int answersFromOtherSenders = 0;

public slots:
    void on_answer(bool success)
    {
        // sender() is valid only while the slot runs on behalf of a signal, so everything the
        // tests want is read from the response here, before control goes back to the emitter.
        auto *response = qobject_cast<LxHttpResponse *>(sender());
        if (response == nullptr) {
            ++answersFromOtherSenders;
            return;
        }
        answers.append({success, response->readAll(), response->tag(), response->isObsoleted()});
    }
};

// Qt Test runs the private slots in the order they are declared, which
// networkManagerComesWithTheApplication() relies on. initTestCase() runs once, init() and
// cleanup() run around every test and every data row, and a slot ending in _data fills the table
// for the test of the same name. The two servers live as long as the suite, so what they record
// adds up across tests.
class TestLxHttpManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void networkManagerComesWithTheApplication();
    void answers_data();
    void answers();
    void asksTheNetworkNotACache();
    void silentServerTimesOut();
    void tricklingServerMeetsTheDeadline();
    void encodedUrlIsSentAsItIs_data();
    void encodedUrlIsSentAsItIs();
    void compressedBodyIsBoundedAsDecoded();
    void bodyBound_data();
    void bodyBound();
    void receiverDestroyedBeforeTheAnswerGetsNoCall();
    void withoutReceiverNothingIsDeliveredAndTheResponseIsFreed();
    void freedResponseLeavesNoTimerBehind();
    void droppedTagMarksOnlyResponsesAlreadyStarted();
    void slotThatDoesNotConnectStartsNothing();
    void keepsNoTagTextOfTheCaller();
    void rawAnswers_data();
    void rawAnswers();
    void headBound_data();
    void headBound();
    void endlessHeadFailsAndItsConnectionIsCut_data();
    void endlessHeadFailsAndItsConnectionIsCut();
    void closedBeforeTheLastChunk();
    void keptConnections_data();
    void keptConnections();
    void redirects_data();
    void redirects();
    void sendsWhatServersLookAt_data();
    void sendsWhatServersLookAt();
    void freedResponseEndsItsTransfer();
    void httpsStartsWithATlsHandshake();
    void applicationProxyCarriesPlainHttp();

private:
    QString urlOf(const QString &path) const;
    Answer rawAnswerTo(RawHttpServer &server, const QByteArray &wire, bool keepOpen);
    LxHttpResponse *get(const QString &path, const QString &tag = QStringLiteral("test"));
    void answerHeldRequests();

    QHttpServer m_server;
    RawHttpServer m_rawServer;
    // Zero until initTestCase() has the server listening; urlOf() gives usable URLs only after
    // that.
    quint16 m_port = 0;
    // The requests to /held that wait for their answer. A responder can be moved but not copied,
    // and std::deque accepts such a type. Each request stays open until answerHeldRequests()
    // writes to its responder.
    std::deque<QHttpServerResponder> m_heldResponders;
    QList<QHttpServerRequest::Method> m_methods;
    QList<QByteArray> m_cacheControlHeaders;
    // Counts GETs of /body alone and is not reset between tests, so a test notes the value first
    // and compares the difference. The two lists above grow in step with it.
    int m_requestCount = 0;
    QList<Get> m_gets;
    // Made anew for each test and row, so answers starts empty. Destroying it also disconnects it,
    // so an answer still under way at the end of one test cannot show up in the next.
    std::unique_ptr<AnswerCatcher> m_catcher;
};

// The routes are set up before the port is known. That works because the redirect handlers build
// their Location when a request comes in, and m_port is set by then.
void TestLxHttpManager::initTestCase()
{
    m_server.route("/body", [this](const QHttpServerRequest &request) {
        ++m_requestCount;
        m_methods.append(request.method());
        m_cacheControlHeaders.append(request.value("Cache-Control"));
        QHttpServerResponse response(QByteArrayLiteral("text/plain"), QByteArrayLiteral("hello"));
        // Invites the client to store the answer for an hour. Without this,
        // asksTheNetworkNotACache() would prove little, as a cache would have had no leave to
        // reuse the body.
        response.addHeader("Cache-Control", "max-age=3600");
        return response;
    });
    m_server.route("/missing", [] {
        return QHttpServerResponse(QByteArrayLiteral("not here"), QHttpServerResponse::StatusCode::NotFound);
    });
    m_server.route("/broken", [] {
        return QHttpServerResponse(QByteArrayLiteral("oops"), QHttpServerResponse::StatusCode::InternalServerError);
    });
    m_server.route("/redirect/same-scheme", [this] {
        QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
        response.addHeader("Location", urlOf(QStringLiteral("/body")).toUtf8());
        return response;
    });
    m_server.route("/redirect/other-scheme", [this] {
        QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
        // Host and port stay the same and only the scheme differs, so the change of scheme is what
        // the client has to judge.
        response.addHeader("Location", QStringLiteral("https://127.0.0.1:%1/body").arg(m_port).toUtf8());
        return response;
    });
    // The server turns the path segment into the int argument, so /sized/307200 answers with a
    // body of 307200 bytes.
    m_server.route("/sized/<arg>", [](int bytes) {
        return QHttpServerResponse(QByteArrayLiteral("application/octet-stream"), QByteArray(bytes, 'x'));
    });
    m_server.route("/held", [this](const QHttpServerRequest &, QHttpServerResponder &&responder) {
        // Moving the responder out of the handler leaves the request without an answer while the
        // server goes on with others. The tests use this to act while a GET is in flight.
        m_heldResponders.push_back(std::move(responder));
    });
    m_port = listenOnLoopback(m_server);
    QVERIFY(m_port != 0);
    QVERIFY(m_rawServer.listenOnLoopback());
}

void TestLxHttpManager::init()
{
    m_catcher = std::make_unique<AnswerCatcher>();
    m_gets.clear();
    // The watcher holds this test object, so cleanup() has to take it out again. It also shows
    // when no GET was started at all, as m_gets then stays empty.
    LxHttpSettings::setGetWatcher([this](const QString &url, const QString &tag, bool answerWanted) {
        m_gets.append({url, tag, answerWanted});
    });
}

// Runs after a failed test as well, so a limit or a proxy set by one test does not leak into the
// next. The settings are static and shared by the whole process, hence each is put back to its
// default by hand. Held requests are answered first, and the catcher goes before the event loop
// can deliver those late answers.
void TestLxHttpManager::cleanup()
{
    answerHeldRequests();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    LxHttpSettings::setGetWatcher({});
    LxHttpSettings::setTransferTimeout(LxHttpSettings::kDefaultTransferTimeoutMs);
    LxHttpSettings::setDeadline(LxHttpSettings::kDefaultDeadlineMs);
    LxHttpSettings::setMaxBodySize(LxHttpSettings::kDefaultMaxBodyBytes);
    LxHttpSettings::setMaxHeadSize(LxHttpSettings::kDefaultMaxHeadBytes);
    m_catcher.reset();
}

// First of the suite: no GET has been made yet. Every GET goes through the one network thread that
// came with the manager.
void TestLxHttpManager::networkManagerComesWithTheApplication()
{
    // findChildren() searches the whole tree below the application object, so the manager is found
    // at any depth.
    const QList<LxHttpManager *> managers = qApp->findChildren<LxHttpManager *>();
    QCOMPARE(managers.size(), 1);
    const QList<QThread *> threads = managers[0]->findChildren<QThread *>();
    QCOMPARE(threads.size(), 1);
    QVERIFY(threads[0]->isRunning());
    get(QStringLiteral("/body"));
    get(QStringLiteral("/body"));
    QTRY_COMPARE(m_catcher->answers.size(), 2);
    // Comparing the pointers and not just the counts shows that the two GETs used the manager and
    // the thread already there, with none replaced or added.
    QCOMPARE(qApp->findChildren<LxHttpManager *>(), managers);
    QCOMPARE(managers[0]->findChildren<QThread *>(), threads);
}

QString TestLxHttpManager::urlOf(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

// Starts a GET at the suite's own server with the catcher as receiver. The returned response is
// freed after its answer, so a caller that keeps the pointer past the next turn of the event loop
// needs a QPointer, or a spy set up at once.
LxHttpResponse *TestLxHttpManager::get(const QString &path, const QString &tag)
{
    return LxHttpManager::getNocachedResponse(urlOf(path), tag, m_catcher.get(), SLOT(on_answer(bool)));
}

// Answers in the order the requests came in. Clearing the list matters because cleanup() calls
// this again after a test has called it: a responder already written to must not be written to
// twice, and an empty list does nothing.
void TestLxHttpManager::answerHeldRequests()
{
    for (QHttpServerResponder &responder : m_heldResponders)
        responder.write(QByteArrayLiteral("late"), QByteArrayLiteral("text/plain"));
    m_heldResponders.clear();
}

void TestLxHttpManager::answers_data()
{
    // A url that begins with a slash is completed for the suite's server, "refused" is a mark that
    // answers() swaps for a closed port, and the rest, the empty one included, goes to the manager
    // as it stands.
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("200 with a body") << QStringLiteral("/body") << true << QByteArray("hello");
    QTest::newRow("404") << QStringLiteral("/missing") << false << QByteArray();
    QTest::newRow("500") << QStringLiteral("/broken") << false << QByteArray();
    QTest::newRow("redirect within the scheme") << QStringLiteral("/redirect/same-scheme") << true
                                                << QByteArray("hello");
    QTest::newRow("redirect to another scheme") << QStringLiteral("/redirect/other-scheme") << false
                                                << QByteArray();
    QTest::newRow("connection refused") << QStringLiteral("refused") << false << QByteArray();
    QTest::newRow("not an http url") << QStringLiteral("file:///etc/hostname") << false << QByteArray();
    QTest::newRow("no url at all") << QString() << false << QByteArray();
}

void TestLxHttpManager::answers()
{
    QFETCH(QString, url);
    QFETCH(bool, success);
    QFETCH(QByteArray, body);

    if (url == QLatin1String("refused")) {
        // Listening makes the system pick a free port. The socket closes at the end of this block,
        // so nothing listens there when the GET is made and the connection is refused.
        QTcpServer closedPort;
        QVERIFY(closedPort.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/body").arg(closedPort.serverPort());
    } else if (url.startsWith(QLatin1Char('/'))) {
        url = urlOf(url);
    }

    LxHttpResponse *response = LxHttpManager::getNocachedResponse(url, QStringLiteral("answers"), m_catcher.get(),
                                                                  SLOT(on_answer(bool)));
    // Even a file URL or an empty one gives a response. The failure reaches the caller through the
    // slot, as any other failure does, and not as a null pointer.
    QVERIFY(response != nullptr);
    // Set before the event loop runs again, or the signal could pass unseen.
    QSignalSpy freed(response, &QObject::destroyed);
    // Nothing may be delivered from within the call itself, even when the failure is already plain
    // from the URL.
    QVERIFY(m_catcher->answers.isEmpty());

    // Waiting for the response to be freed, and not just for the first answer, is what lets the
    // next check prove that exactly one came.
    QVERIFY(freed.wait());
    QCOMPARE(m_catcher->answers.size(), 1);
    QCOMPARE(m_catcher->answersFromOtherSenders, 0);
    QCOMPARE(m_catcher->answers[0].success, success);
    QCOMPARE(m_catcher->answers[0].body, body);
    QCOMPARE(m_catcher->answers[0].tag, QStringLiteral("answers"));
}

void TestLxHttpManager::asksTheNetworkNotACache()
{
    // The second GET starts only when the first has been answered, so a stored copy would be at
    // hand by then. Both must still reach the server: with before at 4, for example, the count has
    // to end at 6.
    const int before = m_requestCount;
    get(QStringLiteral("/body"));
    QTRY_COMPARE(m_catcher->answers.size(), 1);
    get(QStringLiteral("/body"));
    QTRY_COMPARE(m_catcher->answers.size(), 2);

    QCOMPARE(m_requestCount - before, 2);
    QCOMPARE(m_methods.constLast(), QHttpServerRequest::Method::Get);
    QCOMPARE(m_cacheControlHeaders.constLast(), QByteArray("no-cache"));
}

void TestLxHttpManager::silentServerTimesOut()
{
    // The server takes the request and sends nothing, so the transfer time-out is the limit that
    // ends this GET. The wait below is far longer, leaving room for a slow machine.
    LxHttpSettings::setTransferTimeout(200);
    get(QStringLiteral("/held"));

    QTRY_COMPARE_WITH_TIMEOUT(m_catcher->answers.size(), 1, 10000);
    QCOMPARE(m_catcher->answers[0].success, false);
    QCOMPARE(m_catcher->answers[0].body, QByteArray());
    // The client has hung up; a late answer would go to a socket that is gone.
    m_heldResponders.clear();
}

void TestLxHttpManager::tricklingServerMeetsTheDeadline()
{
    // The transfer time-out stays at its default, since bytes that keep coming are no silence. The
    // deadline limits the GET as a whole, however lively the connection is.
    LxHttpSettings::setDeadline(300);
    m_rawServer.trickle(20);
    LxHttpManager::getNocachedResponse(m_rawServer.address() + QStringLiteral("/slow"), QStringLiteral("test"),
                                       m_catcher.get(), SLOT(on_answer(bool)));

    QTRY_COMPARE_WITH_TIMEOUT(m_catcher->answers.size(), 1, 10000);
    QCOMPARE(m_catcher->answers[0].success, false);
    QCOMPARE(m_catcher->answers[0].body, QByteArray());
    // A failed answer is not enough: the client has to close the connection too. The server learns
    // of that a little later, hence the repeated check.
    QTRY_COMPARE(m_rawServer.openConnections(), 0);
}

void TestLxHttpManager::encodedUrlIsSentAsItIs_data()
{
    QTest::addColumn<QString>("target");
    // The request target as the server must receive it. A percent sign with two hexadecimal digits
    // after it is kept, any other becomes %25, and characters that a URL cannot carry are encoded
    // from their UTF-8 bytes.
    QTest::addColumn<QByteArray>("sent");

    // Both kinds stand in one URL on purpose. The stray percent at the end must not cause the
    // sound %20 to be escaped again as %2520.
    QTest::newRow("escapes kept beside a stray percent")
        << QStringLiteral("/q?a=game%20room&b=50%") << QByteArray("/q?a=game%20room&b=50%25");
    QTest::newRow("escaped percent") << QStringLiteral("/q?a=%25") << QByteArray("/q?a=%25");
    // Only one digit follows, so this is no escape: the percent becomes %25 and the 2 stays, which
    // gives %252.
    QTest::newRow("percent before one hex digit") << QStringLiteral("/q?a=%2") << QByteArray("/q?a=%252");
    QTest::newRow("blank") << QStringLiteral("/q?a=b c") << QByteArray("/q?a=b%20c");
    // U+56FE is the three bytes E5 9B BE in UTF-8, and each is sent as an escape of its own.
    QTest::newRow("non-ASCII") << QStringLiteral("/q?a=\u56fe") << QByteArray("/q?a=%E5%9B%BE");
}

void TestLxHttpManager::encodedUrlIsSentAsItIs()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, sent);

    m_rawServer.answerWith(QByteArrayLiteral("ok"));
    // The raw server is shared by the suite and its list of targets keeps growing, so only the
    // entry added by this GET is looked at.
    const qsizetype before = m_rawServer.targets().size();
    LxHttpManager::getNocachedResponse(m_rawServer.address() + target,
                                       QStringLiteral("test"), m_catcher.get(), SLOT(on_answer(bool)));

    QTRY_COMPARE(m_catcher->answers.size(), 1);
    QVERIFY(m_catcher->answers[0].success);
    QCOMPARE(m_rawServer.targets().size(), before + 1);
    QCOMPARE(m_rawServer.targets().constLast(), sent);
}

// A mebibyte that inflates to a gibibyte: the bound (the default one, above where the network layer
// starts checks of its own) applies to what the body decodes to, at once and once.
void TestLxHttpManager::compressedBodyIsBoundedAsDecoded()
{
    const QByteArray bomb = gzipOfZeros(qint64(1) << 30);
    // An empty body would decode to nothing and test no bound, so the test stops here if the bomb
    // could not be made.
    QVERIFY(!bomb.isEmpty());
    m_rawServer.answerWith(bomb, QByteArrayLiteral("Content-Encoding: gzip\r\n"));
    // Makes the test fail if the network layer logs such a warning while the transfer is being cut
    // off, even when the answer itself comes out right.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Internal problem")));

    LxHttpResponse *response = LxHttpManager::getNocachedResponse(
        m_rawServer.address() + QStringLiteral("/bomb"), QStringLiteral("test"), m_catcher.get(), SLOT(on_answer(bool)));
    QSignalSpy freed(response, &QObject::destroyed);
    // Waits for the response to be freed, so that a second answer, if there were one, would be
    // counted below.
    QVERIFY(freed.wait(20000));
    QCOMPARE(m_catcher->answers.size(), 1);
    QCOMPARE(m_catcher->answers[0].success, false);
    QCOMPARE(m_catcher->answers[0].body, QByteArray());
}

void TestLxHttpManager::bodyBound_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("success");

    // Has to equal the limit bodyBound() sets. In bytes the rows are 307200, which passes, 307201,
    // which fails, and 2457600, which is well beyond what could slip through by chance.
    constexpr int bound = 300 * 1024;
    QTest::newRow("exactly the bound") << bound << true;
    QTest::newRow("one byte over") << bound + 1 << false;
    QTest::newRow("far over") << 8 * bound << false;
}

void TestLxHttpManager::bodyBound()
{
    QFETCH(int, bytes);
    QFETCH(bool, success);

    LxHttpSettings::setMaxBodySize(300 * 1024);
    get(QStringLiteral("/sized/%1").arg(bytes));

    QTRY_COMPARE(m_catcher->answers.size(), 1);
    QCOMPARE(m_catcher->answers[0].success, success);
    // A body over the limit is dropped whole. The receiver gets no bytes at all, not the first
    // 307200 of them.
    QCOMPARE(m_catcher->answers[0].body.size(), success ? bytes : 0);
}

void TestLxHttpManager::receiverDestroyedBeforeTheAnswerGetsNoCall()
{
    QPointer<LxHttpResponse> response = get(QStringLiteral("/held"));
    QVERIFY(response);
    // The request must have reached the server, so that the receiver goes while the GET is in
    // flight and not before it was sent.
    QTRY_COMPARE(m_heldResponders.size(), size_t(1));

    m_catcher.reset();
    QSignalSpy freed(response.data(), &QObject::destroyed);
    answerHeldRequests();
    // With the catcher gone there is nothing to count. The test shows that the answer arrives
    // without a call into a destroyed object, and that the response is freed even though nobody
    // received it.
    QVERIFY(freed.wait());
}

void TestLxHttpManager::withoutReceiverNothingIsDeliveredAndTheResponseIsFreed()
{
    const int before = m_requestCount;
    LxHttpResponse *response = LxHttpManager::getNocachedResponse(urlOf(QStringLiteral("/body")),
                                                                  QStringLiteral("quiet"), nullptr, nullptr);
    QVERIFY(response != nullptr);
    // finished is emitted once with or without a receiver. Only the connection to a slot is left
    // out, and the watcher is told so through answerWanted.
    QSignalSpy answered(response, &LxHttpResponse::finished);
    QSignalSpy freed(response, &QObject::destroyed);

    QVERIFY(freed.wait());
    QCOMPARE(m_requestCount - before, 1);
    QCOMPARE(answered.size(), 1);
    QCOMPARE(m_gets.size(), 1);
    QCOMPARE(m_gets[0].url, urlOf(QStringLiteral("/body")));
    QCOMPARE(m_gets[0].tag, QStringLiteral("quiet"));
    QCOMPARE(m_gets[0].answerWanted, false);
}

// A host that sends reports all day must not collect a deadline per answer for as long as the
// deadline lasts: timers that outlive their response pile up in the event loop and slow every pass.
void TestLxHttpManager::freedResponseLeavesNoTimerBehind()
{
    // QTimer::singleShot() keeps its timer object as a child of this thread's event dispatcher.
    // The count is taken before the GET, so timers that belong to others cancel out in the
    // comparison.
    const qsizetype heldByTheEventLoop = QAbstractEventDispatcher::instance()->children().size();
    QPointer<LxHttpResponse> response = get(QStringLiteral("/body"));
    QVERIFY(response);
    QSignalSpy freed(response.data(), &QObject::destroyed);
    QVERIFY(freed.wait());
    QCOMPARE(QAbstractEventDispatcher::instance()->children().size(), heldByTheEventLoop);
}

// Three GETs are held at once, two of them with the same tag on either side of the drop. Only the
// one started before the drop may be marked, so a drop works on what is under way and does not ban
// the tag.
void TestLxHttpManager::droppedTagMarksOnlyResponsesAlreadyStarted()
{
    get(QStringLiteral("/held"), QStringLiteral("dropped"));
    get(QStringLiteral("/held"), QStringLiteral("kept"));
    // Both requests are known to be under way before the tag is dropped.
    QTRY_COMPARE(m_heldResponders.size(), size_t(2));
    LxHttpSettings::dropAnswersOfTag(QStringLiteral("dropped"));
    get(QStringLiteral("/held"), QStringLiteral("dropped"));
    QTRY_COMPARE(m_heldResponders.size(), size_t(3));

    answerHeldRequests();
    QTRY_COMPARE(m_catcher->answers.size(), 3);
    // Answers may arrive in any order, so they are grouped by tag before they are compared.
    QHash<QString, QList<bool>> obsoletedByTag;
    for (const Answer &answer : std::as_const(m_catcher->answers)) {
        // Being dropped is no failure. The answer is still delivered and successful, and it is
        // left to the receiver to look at isObsoleted().
        QVERIFY(answer.success);
        obsoletedByTag[answer.tag].append(answer.obsoleted);
    }
    QCOMPARE(obsoletedByTag.value(QStringLiteral("kept")), QList<bool>{false});
    auto dropped = obsoletedByTag.value(QStringLiteral("dropped"));
    // false sorts before true, so the two answers of the dropped tag compare the same whichever
    // came first.
    std::sort(dropped.begin(), dropped.end());
    QCOMPARE(dropped, (QList<bool>{false, true}));
}

void TestLxHttpManager::slotThatDoesNotConnectStartsNothing()
{
    // The test fails if this warning does not appear, so it also proves that the connection was
    // really tried.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QObject::connect: No such slot .*"));
    const LxHttpResponse *response = LxHttpManager::getNocachedResponse(
        urlOf(QStringLiteral("/body")), QStringLiteral("test"), m_catcher.get(), SLOT(no_such_slot(bool)));
    // Here the result is null, unlike for a bad URL: without the connection no answer could be
    // delivered, so no GET is made either, as the empty list of the watcher confirms.
    QCOMPARE(response, nullptr);
    QVERIFY(m_gets.isEmpty());
}

// A module passes literals of its own image, which go when it is unloaded: here the caller's text
// is freed right after each call, and the library must still know the tag.
void TestLxHttpManager::keepsNoTagTextOfTheCaller()
{
    // QString::fromRawData() points at the characters without copying them. The array goes out of
    // scope when the call returns, so a QString that the library merely shared would then refer to
    // freed memory. The eighth element stays zero and ends the text.
    const auto callWithPassingTag = [](const auto &call) {
        auto text = std::make_unique<QChar[]>(8);
        std::copy_n(u"passing", 7, text.get());
        call(QString::fromRawData(text.get(), 7));
    };
    callWithPassingTag([this](const QString &tag) { get(QStringLiteral("/held"), tag); });
    QTRY_COMPARE(m_heldResponders.size(), size_t(1));
    callWithPassingTag([](const QString &tag) { LxHttpSettings::dropAnswersOfTag(tag); });

    // The lookup uses a fresh string, so it finds the entry only if the stored key still reads the
    // same. No other test uses this tag, so its single drop gives generation 1.
    QCOMPARE(LxHttpSettings::dropGeneration(QStringLiteral("passing")), quint64(1));
    answerHeldRequests();
    QTRY_COMPARE(m_catcher->answers.size(), 1);
    QCOMPARE(m_catcher->answers[0].tag, QStringLiteral("passing"));
    QVERIFY(m_catcher->answers[0].obsoleted);
}

namespace {

// In bytes 262144. It is both the limit rawAnswers() sets and the size of the body that must just
// fit, so the two cannot drift apart.
constexpr qint64 kRawBodyBound = 256 * 1024;

// Each header passed in has to bring its own line end; the last one added here is the blank line
// that closes the head. With no headers the answer announces no length, and its body runs until
// the server closes.
QByteArray okHead(const QByteArray &headers)
{
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n";
}

QByteArray zlibOf(const QByteArray &data)
{
    // qCompress puts the length in front of a zlib stream.
    return qCompress(data).sliced(4);
}

// Looks for the name without regard to case and returns the first match, with the carriage return
// and outer blanks trimmed off. The colon is part of the comparison, so "Accept" does not match an
// "Accept-Encoding" line. A header that is not there gives the same empty result as one without a
// value.
QByteArray headerOf(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.sliced(name.size() + 1).trimmed();
    }
    return QByteArray();
}

} // namespace

// The answer to a GET of bytes a raw server of its own sends as they stand. A connection kept open
// shows that the answer ended by its own framing or failed at once, not when a time-out ran out.
Answer TestLxHttpManager::rawAnswerTo(RawHttpServer &server, const QByteArray &wire, bool keepOpen)
{
    server.answerRaw("/raw", wire, keepOpen);
    LxHttpManager::getNocachedResponse(server.address() + QStringLiteral("/raw"), QStringLiteral("test"),
                                       m_catcher.get(), SLOT(on_answer(bool)));
    // On failure the macro leaves the function with a plain return, which a function that returns
    // an Answer does not allow, so it sits in a lambda without a result. After such a failure
    // value(0) gives a default Answer where indexing would run past the end.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(m_catcher->answers.size(), 1, 10000); }();
    return m_catcher->answers.value(0);
}

void TestLxHttpManager::rawAnswers_data()
{
    QTest::addColumn<QByteArray>("wire");
    // False where the body is meant to end with the connection, or where the cut itself is under
    // test. True where the client has to find the end, or the fault, without help from a close.
    QTest::addColumn<bool>("keepOpen");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QByteArray>("body");
    // Why the network access manager of Qt 6.4 reads the row otherwise; empty where it reads it so.
    QTest::addColumn<QString>("qtReadsItOtherwise");

    // Two chunks, "hello" of 5 bytes and " world" of 6 with an extension, then the zero chunk. The
    // text stops before the closing blank line, so each row can add it alone or put trailers in
    // front of it.
    const QByteArray chunked = okHead("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\n";
    const QByteArray boundBody(kRawBodyBound, 'z');
    // A zlib stream has two bytes of header in front and four bytes of checksum behind. The raw
    // deflate row cuts both off; the chunked row sends the stream whole.
    const QByteArray deflated = zlibOf("packed");
    const QString asQtReadsIt;
    QTest::newRow("by length") << okHead("Content-Length: 5\r\n") + "hello" << true << true << QByteArray("hello")
                               << asQtReadsIt;
    QTest::newRow("empty by length") << okHead("Content-Length: 0\r\n") << true << true << QByteArray() << asQtReadsIt;
    QTest::newRow("204 without a body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << true << true << QByteArray()
                                        << asQtReadsIt;
    QTest::newRow("chunked") << chunked + "\r\n" << true << true << QByteArray("hello world") << asQtReadsIt;
    QTest::newRow("chunked with trailers") << chunked + "X-Checksum: 1\r\nX-Other: 2\r\n\r\n" << true << true
                                           << QByteArray("hello world") << asQtReadsIt;
    // Neither a length nor chunks are announced, so the close is the only mark of the end and not
    // a sign of a broken transfer.
    QTest::newRow("until the server closes") << okHead("") + "all of it" << false << true << QByteArray("all of it")
                                             << asQtReadsIt;
    QTest::newRow("HTTP/1.0 until the server closes")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\nold") << false << true << QByteArray("old") << asQtReadsIt;
    QTest::newRow("bare line feeds") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok")
                                     << true << true << QByteArray("ok") << asQtReadsIt;
    QTest::newRow("100 Continue skipped")
        << "HTTP/1.1 100 Continue\r\n\r\n" + okHead("Content-Length: 2\r\n") + "ok" << true << true << QByteArray("ok")
        << asQtReadsIt;
    // Interim answers count against the head's bound, which this flood passes twice over.
    QTest::newRow("a flood of 100 Continue")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(2 * LxHttpSettings::kDefaultMaxHeadBytes / 25)
               + okHead("Content-Length: 2\r\n") + "ok"
        << true << false << QByteArray() << asQtReadsIt;
    QTest::newRow("103 Early Hints skipped")
        << "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + okHead("Content-Length: 2\r\n") + "ok" << true << true
        << QByteArray("ok") << QStringLiteral("Qt 6.4 takes a 103 for the final answer, so the GET fails");
    // After a 101 the connection belongs to another protocol, so the manager must not go on to
    // read the 200 behind it as the answer. The GET fails.
    QTest::newRow("101 is no interim answer")
        << "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + okHead("Content-Length: 2\r\n") + "ok" << true
        << false << QByteArray() << asQtReadsIt;
    // Only 5 of the 100 announced bytes arrive. The part received is not handed over as if it were
    // the whole body.
    QTest::newRow("closed before the announced length") << okHead("Content-Length: 100\r\n") + "short" << false
                                                        << false << QByteArray() << asQtReadsIt;
    // The size a is 10 in hexadecimal, and only 3 bytes follow before the close.
    QTest::newRow("closed inside a chunk") << okHead("Transfer-Encoding: chunked\r\n") + "a\r\nabc" << false << false
                                           << QByteArray() << asQtReadsIt;
    QTest::newRow("closed inside the head") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << false << false
                                            << QByteArray() << asQtReadsIt;
    // The status code is written with two letters O in place of zeros, so it is not a number.
    QTest::newRow("malformed status line") << QByteArray("HTTP/1.1 2OO OK\r\nContent-Length: 2\r\n\r\nok") << true
                                           << false << QByteArray() << asQtReadsIt;
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << true << false << QByteArray() << asQtReadsIt;
    // Qt 6.4 waits on such a head, and on one that never ends, until the deadline fails the GET.
    QTest::newRow("header without a colon") << okHead("No colon here\r\nContent-Length: 2\r\n") + "ok" << true << false
                                            << QByteArray() << asQtReadsIt;
    QTest::newRow("header block past 64 KiB") << "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(65 * 1024, 'a') << true
                                              << false << QByteArray() << asQtReadsIt;
    // A user agent reads a folded line as one, the fold a blank (RFC 9112, 5.2).
    QTest::newRow("folded header line") << okHead("X-A: 1\r\n folded\r\nContent-Length: 2\r\n") + "ok" << true << true
                                        << QByteArray("ok") << asQtReadsIt;
    // With lengths 2 and 3 there is no telling where the body ends, so neither may be picked,
    // although "ok" would fit the first.
    QTest::newRow("lengths that disagree")
        << okHead("Content-Length: 2\r\nContent-Length: 3\r\n") + "ok" << true << false << QByteArray()
        << QStringLiteral("Qt 6.4 reads the first of two Content-Length values that differ");
    QTest::newRow("chunk size not hexadecimal")
        << okHead("Transfer-Encoding: chunked\r\n") + "zz\r\nok\r\n0\r\n\r\n" << true << false << QByteArray()
        << QStringLiteral("Qt 6.4 takes a chunk size it cannot read for the last chunk, and the body for an empty one");
    // Chunk sizes are bare hexadecimal digits. A lenient number parser would read both of these as
    // 5 and accept the body, which is why they are tried next to a plainly unreadable one.
    for (const char *size : {"0x5", "+5"}) {
        QTest::addRow("chunk size %s", size)
            << okHead("Transfer-Encoding: chunked\r\n") + size + "\r\nhello\r\n0\r\n\r\n" << true << false << QByteArray()
            << QStringLiteral("Qt 6.4 reads a chunk size as QByteArray::toLong does, with a sign and a 0x prefix");
    }
    QTest::newRow("gzip") << okHead("Content-Encoding: gzip\r\n") + gzipOf("packed") << false << true
                          << QByteArray("packed") << asQtReadsIt;
    QTest::newRow("deflate, chunked")
        << okHead("Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n") + QByteArray::number(deflated.size(), 16)
               + "\r\n" + deflated + "\r\n0\r\n\r\n"
        << true << true << QByteArray("packed") << asQtReadsIt;
    // Without the zlib wrapper, as some servers send "deflate".
    QTest::newRow("raw deflate") << okHead("Content-Encoding: deflate\r\n") + deflated.sliced(2).chopped(4) << false << true
                                 << QByteArray("packed") << asQtReadsIt;
    // The limit is inclusive and applies to the decoded body: 262144 bytes come out, however few
    // were sent.
    QTest::newRow("gzip of exactly the bound") << okHead("Content-Encoding: gzip\r\n") + gzipOf(boundBody) << false
                                               << true << boundBody << asQtReadsIt;
    // 64 MiB of zeros against a limit of 256 KiB. There is no length and the connection stays
    // open, so the failure has to come from decoding past the limit and not from an end of the
    // transfer.
    QTest::newRow("gzip bomb past the bound") << okHead("Content-Encoding: gzip\r\n") + gzipOfZeros(qint64(64) << 20)
                                              << true << false << QByteArray() << asQtReadsIt;
    QTest::newRow("deflate bomb past the bound")
        << okHead("Content-Encoding: deflate\r\n") + zlibOf(QByteArray(64 << 20, '\0')) << true << false << QByteArray()
        << asQtReadsIt;
    QTest::newRow("damaged gzip") << okHead("Content-Encoding: gzip\r\n") + "not gzip at all" << false << false
                                  << QByteArray() << asQtReadsIt;
    QTest::newRow("damaged brotli") << okHead("Content-Encoding: br\r\n") + "??" << false << false << QByteArray()
                                    << QStringLiteral("Qt 6.4 ends a brotli body that does not decode as an empty success");
    // Qt 6.4 hands a body of a coding it does not decode over as it came, still coded.
    const auto coded = [](const QByteArray &coding, const QByteArray &body) {
        // The length is right, so the body arrives complete and a failure can only be due to the
        // coding.
        return okHead("Content-Encoding: " + coding + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n")
               + body;
    };
    QTest::newRow("unknown coding") << coded("x-unknown", "??") << true << false << QByteArray() << asQtReadsIt;
    // The name differs from the "zstd" that the manager offers in Accept-Encoding, so a body
    // labelled this way was not asked for and is refused.
    QTest::newRow("coding not offered") << coded("zst", "\x28\xb5\x2f\xfd") << true << false << QByteArray()
                                        << asQtReadsIt;
    // Each layer alone would be readable, but a list of codings is refused as a whole and not
    // decoded halfway.
    QTest::newRow("two codings") << coded("gzip, gzip", gzipOf(gzipOf("packed"))) << true << false << QByteArray()
                                 << asQtReadsIt;
    QTest::newRow("identity") << okHead("Content-Encoding: identity\r\nContent-Length: 2\r\n") + "ok" << true << true
                              << QByteArray("ok") << asQtReadsIt;
    // The body arrives in full, yet the status makes the GET a failure and the receiver sees no
    // bytes of it.
    QTest::newRow("404 by length") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone") << false
                                   << false << QByteArray() << asQtReadsIt;
}

void TestLxHttpManager::rawAnswers()
{
    QFETCH(QByteArray, wire);
    QFETCH(bool, keepOpen);
    QFETCH(bool, success);
    QFETCH(QByteArray, body);
    QFETCH(QString, qtReadsItOtherwise);

    // A server for this row alone, so that the count of open connections at the end covers just
    // this GET.
    RawHttpServer server;
    QVERIFY(server.listenOnLoopback());
    LxHttpSettings::setMaxBodySize(kRawBodyBound);
    // Shorter than the ten seconds rawAnswerTo() waits, so a GET that hangs still ends with a
    // failed answer and does not break off the test without one.
    LxHttpSettings::setDeadline(1500);
    const Answer answer = rawAnswerTo(server, wire, keepOpen);
    // Marks the next comparison alone as expected to fail and leaves the row there. Should that
    // comparison pass after all, Qt Test reports it as a failure, so the text in the table has to
    // go once the row is read as it says.
    if (!qtReadsItOtherwise.isEmpty())
        QEXPECT_FAIL("", qPrintable(qtReadsItOtherwise), Abort);
    QCOMPARE(answer.success, success);
    QCOMPARE(answer.body, body);
    // The connection of an answer that failed in itself is never kept.
    if (!success)
        QTRY_COMPARE(server.openConnections(), 0);
}

// Apart from the table: whether Qt 6.4 sees this cut depends on whether the server's close reaches
// it with the last bytes or after them, so either answer may come.
void TestLxHttpManager::closedBeforeTheLastChunk()
{
    RawHttpServer server;
    QVERIFY(server.listenOnLoopback());
    LxHttpSettings::setDeadline(1500);
    // The bytes break off right after the size line of the zero chunk, so the blank line that
    // would complete the body does not come.
    const QByteArray cut = okHead("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\n";
    const Answer answer = rawAnswerTo(server, cut, false);
    // The expected failure is declared only when the answer did come out as a success. Declared in
    // both cases, it would turn the right outcome into an unexpected pass.
    if (answer.success)
        QEXPECT_FAIL("", "Qt 6.4 takes a chunked body that the server's close cuts between two chunks for a whole one, "
                         "when the close comes with the last bytes", Abort);
    QVERIFY(!answer.success);
    QVERIFY(answer.body.isEmpty());
}

// The head as it stands on the wire, status line and blank line included, padded to this size.
QByteArray headOfSize(qint64 size)
{
    const QByteArray fields = "Content-Length: 2\r\nX-Pad: ";
    // The size of the head with nothing in the padding, 47 bytes. For a head of 4096 bytes that
    // leaves 4049 of padding. A size below 47 cannot be met, which the size check in headBound()
    // would catch.
    const qint64 framing = okHead(fields + "\r\n").size();
    return okHead(fields + QByteArray(size - framing, 'p') + "\r\n");
}

void TestLxHttpManager::headBound_data()
{
    QTest::addColumn<qint64>("headBytes");
    QTest::addColumn<bool>("success");

    // The limit is inclusive: a head of 4096 bytes passes when 4096 is the maximum, and 4097
    // fails. The first number has to match the one headBound() sets.
    QTest::newRow("exactly the bound") << qint64(4096) << true;
    QTest::newRow("one byte over") << qint64(4097) << false;
}

void TestLxHttpManager::headBound()
{
    QFETCH(qint64, headBytes);
    QFETCH(bool, success);

    RawHttpServer server;
    QVERIFY(server.listenOnLoopback());
    LxHttpSettings::setMaxHeadSize(4096);
    const QByteArray head = headOfSize(headBytes);
    QCOMPARE(head.size(), headBytes);
    // The two bytes of body are sent beyond the head. In the passing row 4098 bytes arrive under a
    // limit of 4096, so the body does not count towards it.
    const Answer answer = rawAnswerTo(server, head + "ok", true);
    QCOMPARE(answer.success, success);
    QCOMPARE(answer.body, success ? QByteArray("ok") : QByteArray());
}

void TestLxHttpManager::endlessHeadFailsAndItsConnectionIsCut_data()
{
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<QByteArray>("filler");

    // The three rows keep the client at different points: within one line, between complete header
    // lines, and between complete interim answers.
    QTest::newRow("one line without end") << QByteArray("HTTP/1.1 200 OK\r\nX-Long: ") << QByteArray(4096, 'a');
    QTest::newRow("fields without end") << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X-F: 1\r\n").repeated(512);
    // Each of these heads is complete and only 25 bytes long, so a limit on single heads would let
    // them through for good. It has to cover all that comes before the final answer.
    QTest::newRow("100 Continue without end") << QByteArray() << QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(160);
}

// Qt's network thread would read such a head as fast as it comes, until the host exits, and no abort
// reaches it. The deadline lies far beyond the wait: only the head's bound can end the GET in time.
void TestLxHttpManager::endlessHeadFailsAndItsConnectionIsCut()
{
    QFETCH(QByteArray, opening);
    QFETCH(QByteArray, filler);

    RawHttpServer server;
    QVERIFY(server.listenOnLoopback());
    server.answerEndlessly(opening, filler);
    // That is 600000 ms, while each of the waits below gives up after 60000.
    LxHttpSettings::setDeadline(10 * 60 * 1000);
    LxHttpManager::getNocachedResponse(server.address() + QStringLiteral("/endless"), QStringLiteral("test"),
                                       m_catcher.get(), SLOT(on_answer(bool)));

    QTRY_COMPARE_WITH_TIMEOUT(m_catcher->answers.size(), 1, 60000);
    QCOMPARE(m_catcher->answers[0].success, false);
    // The receiver having its answer does not mean the reading has stopped. Only the closed
    // connection shows that.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 60000);
}

void TestLxHttpManager::keptConnections_data()
{
    QTest::addColumn<bool>("hangUpOnReuse");
    QTest::addColumn<QByteArray>("secondWire");
    QTest::addColumn<bool>("secondSuccess");
    QTest::addColumn<QList<QByteArray>>("targets");
    // How many connections the server saw in all: 1 means that the second GET travelled on the
    // connection of the first.
    QTest::addColumn<int>("connections");

    const QByteArray second = okHead("Content-Length: 6\r\n") + "second";
    QTest::newRow("reused") << false << second << true << QList<QByteArray>{"/first", "/second"} << 1;
    // The server reads the second request and closes without an answer. A kept connection may have
    // gone stale through no fault of the request, so the GET is sent once more on a new
    // connection, and the server sees its target twice.
    QTest::newRow("closed by the server: sent again on a new one")
        << true << second << true << QList<QByteArray>{"/first", "/second", "/second"} << 2;
    // With no bytes to send, the server closes on the new connection as well. That ends the GET:
    // "/second" appears twice and not a third time.
    QTest::newRow("closed again: sent again once only")
        << false << QByteArray() << false << QList<QByteArray>{"/first", "/second", "/second"} << 2;
}

void TestLxHttpManager::keptConnections()
{
    QFETCH(bool, hangUpOnReuse);
    QFETCH(QByteArray, secondWire);
    QFETCH(bool, secondSuccess);
    QFETCH(QList<QByteArray>, targets);
    QFETCH(int, connections);

    RawHttpServer server;
    QVERIFY(server.listenOnLoopback());
    server.answerRaw("/first", okHead("Content-Length: 5\r\n") + "first", true);
    // An empty answer goes with a close, which makes up the row where both tries fail.
    server.answerRaw("/second", secondWire, !secondWire.isEmpty());
    server.hangUpOnReuse(hangUpOnReuse);
    LxHttpManager::getNocachedResponse(server.address() + QStringLiteral("/first"), QStringLiteral("test"),
                                       m_catcher.get(), SLOT(on_answer(bool)));
    // The first GET has to be finished before the second starts. Two at the same time could not
    // share the connection, and nothing would be reused.
    QTRY_COMPARE(m_catcher->answers.size(), 1);
    LxHttpManager::getNocachedResponse(server.address() + QStringLiteral("/second"), QStringLiteral("test"),
                                       m_catcher.get(), SLOT(on_answer(bool)));

    QTRY_COMPARE(m_catcher->answers.size(), 2);
    QVERIFY(m_catcher->answers[0].success);
    QCOMPARE(m_catcher->answers[1].success, secondSuccess);
    QCOMPARE(m_catcher->answers[1].body, secondSuccess ? QByteArray("second") : QByteArray());
    QCOMPARE(server.targets(), targets);
    QCOMPARE(server.connections(), connections);
}

void TestLxHttpManager::redirects_data()
{
    // Paths under /hop/ and the word PORT are filled in by redirects(), since neither the row's
    // own prefix nor the server's port is known here.
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QList<QByteArray>>("targets");

    const QList<QByteArray> followed{"/hop/start", "/hop/final"};
    for (const char *status : {"301", "302", "303", "307", "308"})
        QTest::addRow("%s to a path", status) << QByteArray(status) << QByteArray("/hop/final") << true << followed;
    // Resolved against /hop/start, this leads to /hop/final, with the query of the Location kept.
    QTest::newRow("relative") << QByteArray("302") << QByteArray("final?from=start") << true
                              << QList<QByteArray>{"/hop/start", "/hop/final?from=start"};
    QTest::newRow("absolute, same scheme") << QByteArray("302") << QByteArray("http://127.0.0.1:PORT/hop/final")
                                           << true << followed;
    // Qt 6.4 gives up on a loop after a few hops, its count depending on how its connections go.
    QTest::newRow("loop") << QByteArray("302") << QByteArray("/hop/start") << false << QList<QByteArray>();
    QTest::newRow("to https") << QByteArray("301") << QByteArray("https://127.0.0.1:PORT/hop/final") << false
                              << QList<QByteArray>{"/hop/start"};
    QTest::newRow("to another scheme") << QByteArray("302") << QByteArray("ftp://127.0.0.1/hop/final") << false
                                       << QList<QByteArray>{"/hop/start"};
    QTest::newRow("300 is not followed") << QByteArray("300") << QByteArray("/hop/final") << false
                                         << QList<QByteArray>{"/hop/start"};
}

void TestLxHttpManager::redirects()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, location);
    QFETCH(bool, success);
    QFETCH(QList<QByteArray>, targets);

    // Each row's paths are its own: the answer comes from the manager's thread, so a request of the
    // row before may still be read by the server after that row's answer.
    static int row = 0;
    // The first row gets /hop1/, the next /hop2/ and so on. A Location of /hop/final becomes
    // /hop1/final, while the relative one has no such prefix and stays as it is.
    const QByteArray hop = "/hop" + QByteArray::number(++row) + '/';
    location.replace("PORT", QByteArray::number(m_rawServer.serverPort())).replace("/hop/", hop);
    for (QByteArray &target : targets)
        target.replace("/hop/", hop);
    // The redirect brings a body of its own, so a client that handed it over in place of the final
    // one would show in the comparison of bodies.
    m_rawServer.answerRaw(hop + "start", "HTTP/1.1 " + status + " Moved\r\nLocation: " + location
                                             + "\r\nContent-Length: 5\r\n\r\nmoved");
    m_rawServer.answerRaw(hop + "final", okHead("Content-Length: 7\r\n") + "arrived");
    m_rawServer.answerRaw(hop + "final?from=start", okHead("Content-Length: 7\r\n") + "arrived");
    LxHttpManager::getNocachedResponse(m_rawServer.address() + QString::fromLatin1(hop + "start"), QStringLiteral("test"),
                                       m_catcher.get(), SLOT(on_answer(bool)));

    QTRY_COMPARE(m_catcher->answers.size(), 1);
    QCOMPARE(m_catcher->answers[0].success, success);
    QCOMPARE(m_catcher->answers[0].body, success ? QByteArray("arrived") : QByteArray());
    QList<QByteArray> sent;
    // The shared server lists the targets of the whole suite, so only those under this row's
    // prefix are taken.
    for (const QByteArray &target : m_rawServer.targets()) {
        if (target.startsWith(hop))
            sent.append(target);
    }
    if (!targets.isEmpty()) {
        QCOMPARE(sent, targets);
        return;
    }
    // More than one request proves that the redirect was followed, and the upper end, one first
    // request and fifty hops, that the loop is given up. Every request must have gone to the same
    // place.
    QVERIFY(sent.size() > 1 && sent.size() <= 51);
    QCOMPARE(sent, QList<QByteArray>(sent.size(), hop + "start"));
}

void TestLxHttpManager::sendsWhatServersLookAt_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ipv6");

    QTest::newRow("IPv4 literal") << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("host name") << QStringLiteral("localhost") << false;
    // The brackets belong to the literal in a URL, and the Host header has to repeat them together
    // with the port.
    QTest::newRow("IPv6 literal") << QStringLiteral("[::1]") << true;
}

void TestLxHttpManager::sendsWhatServersLookAt()
{
    QFETCH(QString, host);
    QFETCH(bool, ipv6);

    RawHttpServer server;
    // A machine may lack one of the loopback addresses, IPv6 above all. That says nothing about
    // the manager, so the row is skipped and not failed.
    if (ipv6 ? !server.listenOnIpv6Loopback() : !server.listenOnLoopback())
        QSKIP("No such loopback address here");
    if (!ipv6 && QHostInfo::fromName(host).addresses().isEmpty())
        QSKIP("The host name does not resolve here");
    const QString hostAndPort = host + QStringLiteral(":%1").arg(server.serverPort());
    server.answerRaw("/h?q=1", okHead("Content-Length: 2\r\n") + "ok");
    LxHttpManager::getNocachedResponse(QStringLiteral("http://%1/h?q=1").arg(hostAndPort), QStringLiteral("test"),
                                       m_catcher.get(), SLOT(on_answer(bool)));

    QTRY_COMPARE(m_catcher->answers.size(), 1);
    QVERIFY(m_catcher->answers[0].success);
    // The server is new and has seen one GET, so its single head is the one to examine.
    QCOMPARE(server.heads().size(), 1);
    const QByteArray head = server.heads()[0];
    QVERIFY2(head.startsWith("GET /h?q=1 HTTP/1.1\r\n"), head.constData());
    QCOMPARE(headerOf(head, "Host"), hostAndPort.toLatin1());
    QCOMPARE(headerOf(head, "Cache-Control"), QByteArray("no-cache"));
    // Exactly the codings the manager takes a body in.
    QList<QByteArray> codings = headerOf(head, "Accept-Encoding").split(',');
    for (QByteArray &coding : codings)
        coding = coding.trimmed();
    // Neither the order nor the blanks in the header matter, so the names are trimmed and sorted
    // before they are compared with a sorted list.
    std::sort(codings.begin(), codings.end());
    QCOMPARE(codings, (QList<QByteArray>{"br", "deflate", "gzip", "zstd"}));
}

void TestLxHttpManager::freedResponseEndsItsTransfer()
{
    // A server of its own: connections the suite's other rows kept open to the shared one would
    // count here.
    RawHttpServer slowServer;
    QVERIFY(slowServer.listenOnLoopback());
    slowServer.trickle(20);
    QPointer<LxHttpResponse> response = LxHttpManager::getNocachedResponse(
        slowServer.address() + QStringLiteral("/slow"), QStringLiteral("test"), m_catcher.get(), SLOT(on_answer(bool)));
    // The transfer has to be running before the response is deleted; otherwise there would be no
    // connection to end.
    QTRY_COMPARE(slowServer.openConnections(), 1);

    // Deleted by its holder before any answer, the response must take the transfer with it and
    // leave the receiver uncalled.
    delete response.data();
    QTRY_COMPARE(slowServer.openConnections(), 0);
    QVERIFY(m_catcher->answers.isEmpty());
}

// A GET of https opens with a TLS handshake, and fails against a server that answers none.
void TestLxHttpManager::httpsStartsWithATlsHandshake()
{
    // The raw server sends nothing back to a handshake, so the GET ends when this much silence has
    // passed.
    LxHttpSettings::setTransferTimeout(300);
    const qsizetype before = m_rawServer.openings().size();
    LxHttpManager::getNocachedResponse(QStringLiteral("https://127.0.0.1:%1/secret").arg(m_rawServer.serverPort()),
                                       QStringLiteral("test"), m_catcher.get(), SLOT(on_answer(bool)));

    QTRY_COMPARE_WITH_TIMEOUT(m_catcher->answers.size(), 1, 10000);
    QCOMPARE(m_catcher->answers[0].success, false);
    // One connection and no more: the failed handshake is not tried again on another.
    QCOMPARE(m_rawServer.openings().size(), before + 1);
    // A TLS record of the handshake type opens the connection.
    QCOMPARE(m_rawServer.openings().constLast().left(1), QByteArray("\x16"));
}

void TestLxHttpManager::applicationProxyCarriesPlainHttp()
{
    RawHttpServer proxy;
    QVERIFY(proxy.listenOnLoopback());
    // For plain http a proxy is sent the whole URL as the request target, not just the path, so
    // the answer is registered under the full URL.
    proxy.answerRaw("http://tips.example.invalid/tips?id=1", okHead("Content-Length: 7\r\n") + "proxied");
    // This holds for the whole application until cleanup() sets it back. Names under .invalid are
    // reserved and do not resolve, so the GET can succeed only by leaving the name to the proxy.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                     proxy.serverPort()));
    LxHttpManager::getNocachedResponse(QStringLiteral("http://tips.example.invalid/tips?id=1"), QStringLiteral("test"),
                                       m_catcher.get(), SLOT(on_answer(bool)));

    QTRY_COMPARE(m_catcher->answers.size(), 1);
    QVERIFY(m_catcher->answers[0].success);
    QCOMPARE(m_catcher->answers[0].body, QByteArray("proxied"));
    QCOMPARE(proxy.targets(), QList<QByteArray>{"http://tips.example.invalid/tips?id=1"});
}

// Creates the application object before any test runs, which the first test needs in order to find
// the manager below it. The moc output is included because classes with Q_OBJECT are defined in a
// source file and not in a header.
QTEST_MAIN(TestLxHttpManager)
#include "tst_lxhttpmanager.moc"

