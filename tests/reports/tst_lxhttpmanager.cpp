/*
 * Runs real HTTP requests through LxHttpManager against loopback servers and checks what comes
 * back. A request goes out with a tag and a slot name, a server route or the raw server answers
 * it, and the response object calls the catcher's slot, which copies the result into a list the
 * tests poll while the event loop turns. Ports and routes are set up once for the run, the catcher
 * and the log of gets afresh for each test. Limits are set through static calls that outlast a
 * test, so cleanup() puts the defaults back.
 */
#include "framework/loopbackhttpserver.h"
#include "hostapi/kuifw/lxhttpmanager.h"
#include "hostapi/kuifw/lxhttpresponse.h"
#include "kuifw/lxhttpsettings.h"
#include "gzipbomb.h"
#include "rawhttpserver.h"

#include <QAbstractEventDispatcher>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <deque>
#include <memory>

namespace {

// A copy of what the response held during the slot call. The response frees itself after delivery,
// so tests compare this copy and never go back to the object.
struct Answer
{
    bool success = false;
    QByteArray body;
    QString tag;
    bool obsoleted = false;
};

// One call of the get watcher, recorded as the library reports it. answerWanted is false for a
// request made without a receiver.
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
    int answersFromOtherSenders = 0;

public slots:
    void on_answer(bool success)
    {
        // sender() is valid only while a signal is being delivered to this slot, so the cast has
        // to happen here. It gives null for a sender of another type as well as for none.
        auto *response = qobject_cast<LxHttpResponse *>(sender());
        if (response == nullptr) {
            ++answersFromOtherSenders;
            return;
        }
        answers.append({success, response->readAll(), response->tag(), response->isObsoleted()});
    }
};

// QTest runs init() and cleanup() around each data row, not just around each function, so rows do
// not see each other's answers. The servers and the request counters do carry over from row to
// row.
class TestLxHttpManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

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

private:
    QString urlOf(const QString &path) const;
    LxHttpResponse *get(const QString &path, const QString &tag = QStringLiteral("test"));
    void answerHeldRequests();

    QHttpServer m_server;
    RawHttpServer m_rawServer;
    quint16 m_port = 0;
    // Requests the /held route has taken and not answered yet. Responders can be moved but not
    // copied, which std::deque accepts. Its size also tells a test how many requests have reached
    // the server.
    std::deque<QHttpServerResponder> m_heldResponders;
    // Filled by the /body route alone and not reset between tests, like the header list and the
    // counter below. Tests therefore look at the last entry or at a difference.
    QList<QHttpServerRequest::Method> m_methods;
    QList<QByteArray> m_cacheControlHeaders;
    int m_requestCount = 0;
    QList<Get> m_gets;
    std::unique_ptr<AnswerCatcher> m_catcher;
};

void TestLxHttpManager::initTestCase()
{
    m_server.route("/body", [this](const QHttpServerRequest &request) {
        ++m_requestCount;
        m_methods.append(request.method());
        m_cacheControlHeaders.append(request.value("Cache-Control"));
        QHttpServerResponse response(QByteArrayLiteral("text/plain"), QByteArrayLiteral("hello"));
        // Allows a cache to reuse the answer for an hour, so a second request reaching this route
        // shows that no cached copy was used.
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
        // The port is read when a request comes in, which is why the routes can be registered
        // before the server listens.
        response.addHeader("Location", urlOf(QStringLiteral("/body")).toUtf8());
        return response;
    });
    m_server.route("/redirect/other-scheme", [this] {
        QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
        response.addHeader("Location", QStringLiteral("https://127.0.0.1:%1/body").arg(m_port).toUtf8());
        return response;
    });
    // The router turns the last path segment into the int: /sized/307200 gives 307200 bytes of
    // 'x'.
    m_server.route("/sized/<arg>", [](int bytes) {
        return QHttpServerResponse(QByteArrayLiteral("application/octet-stream"), QByteArray(bytes, 'x'));
    });
    // Taking the responder over keeps the request open after the handler returns. The client waits
    // until answerHeldRequests() writes, or gives up first.
    m_server.route("/held", [this](const QHttpServerRequest &, QHttpServerResponder &&responder) {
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
    // The watcher writes into this object, so cleanup() has to remove it again.
    LxHttpSettings::setGetWatcher([this](const QString &url, const QString &tag, bool answerWanted) {
        m_gets.append({url, tag, answerWanted});
    });
}

void TestLxHttpManager::cleanup()
{
    // A failed check returns from its test at once and may leave requests held. They are answered
    // here so that none stays open into the next test.
    answerHeldRequests();
    LxHttpSettings::setGetWatcher({});
    LxHttpSettings::setTransferTimeout(LxHttpSettings::kDefaultTransferTimeoutMs);
    LxHttpSettings::setDeadline(LxHttpSettings::kDefaultDeadlineMs);
    LxHttpSettings::setMaxBodySize(LxHttpSettings::kDefaultMaxBodyBytes);
    m_catcher.reset();
}

QString TestLxHttpManager::urlOf(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

LxHttpResponse *TestLxHttpManager::get(const QString &path, const QString &tag)
{
    // SLOT() passes the slot as text that is looked up at run time, so a misspelt name compiles
    // and shows only when the connection is made.
    return LxHttpManager::getNocachedResponse(urlOf(path), tag, m_catcher.get(), SLOT(on_answer(bool)));
}

void TestLxHttpManager::answerHeldRequests()
{
    for (QHttpServerResponder &responder : m_heldResponders)
        responder.write(QByteArrayLiteral("late"), QByteArrayLiteral("text/plain"));
    // Each responder is answered once: cleanup() calls this again after tests that have already
    // done so, and then finds nothing to write.
    m_heldResponders.clear();
}

void TestLxHttpManager::answers_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("200 with a body") << QStringLiteral("/body") << true << QByteArray("hello");
    // The server sends "not here" with this status, yet the expected body is empty: a failed
    // answer carries none of the server's text.
    QTest::newRow("404") << QStringLiteral("/missing") << false << QByteArray();
    QTest::newRow("500") << QStringLiteral("/broken") << false << QByteArray();
    QTest::newRow("redirect within the scheme") << QStringLiteral("/redirect/same-scheme") << true
                                                << QByteArray("hello");
    QTest::newRow("redirect to another scheme") << QStringLiteral("/redirect/other-scheme") << false
                                                << QByteArray();
    // A marker rather than an address; answers() swaps it for a port that has just been closed.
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
        // Listening without a port number lets the system pick a free one. The URL is built while
        // the socket still listens, because serverPort() is 0 afterwards; leaving the block closes
        // it, and connections there are refused.
        QTcpServer closedPort;
        QVERIFY(closedPort.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/body").arg(closedPort.serverPort());
    } else if (url.startsWith(QLatin1Char('/'))) {
        url = urlOf(url);
    }

    LxHttpResponse *response = LxHttpManager::getNocachedResponse(url, QStringLiteral("answers"), m_catcher.get(),
                                                                  SLOT(on_answer(bool)));
    QVERIFY(response != nullptr);
    QSignalSpy freed(response, &QObject::destroyed);
    // The answer must not arrive inside the call, not even for a URL that fails without any
    // network, such as the empty one. Callers can rely on having the response pointer before their
    // slot runs.
    QVERIFY(m_catcher->answers.isEmpty());

    // Waits for the response to be freed rather than for the first answer, so a second delivery
    // before that point would show in the count below.
    QVERIFY(freed.wait());
    QCOMPARE(m_catcher->answers.size(), 1);
    QCOMPARE(m_catcher->answersFromOtherSenders, 0);
    QCOMPARE(m_catcher->answers[0].success, success);
    QCOMPARE(m_catcher->answers[0].body, body);
    QCOMPARE(m_catcher->answers[0].tag, QStringLiteral("answers"));
}

void TestLxHttpManager::asksTheNetworkNotACache()
{
    const int before = m_requestCount;
    get(QStringLiteral("/body"));
    // The first answer has to be complete before the second request starts; otherwise there would
    // be no stored copy that could wrongly serve it.
    QTRY_COMPARE(m_catcher->answers.size(), 1);
    get(QStringLiteral("/body"));
    QTRY_COMPARE(m_catcher->answers.size(), 2);

    QCOMPARE(m_requestCount - before, 2);
    QCOMPARE(m_methods.constLast(), QHttpServerRequest::Method::Get);
    QCOMPARE(m_cacheControlHeaders.constLast(), QByteArray("no-cache"));
}

void TestLxHttpManager::silentServerTimesOut()
{
    // The /held route sends nothing back, so 200 ms without data must end the request as a
    // failure. The 10 seconds below only leave room for a slow machine.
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
    // Here the server keeps sending, so silence cannot be what ends the request. The deadline
    // limits its whole duration, however steadily data arrives.
    LxHttpSettings::setDeadline(300);
    m_rawServer.trickle(20);
    LxHttpManager::getNocachedResponse(m_rawServer.address() + QStringLiteral("/slow"), QStringLiteral("test"),
                                       m_catcher.get(), SLOT(on_answer(bool)));

    QTRY_COMPARE_WITH_TIMEOUT(m_catcher->answers.size(), 1, 10000);
    QCOMPARE(m_catcher->answers[0].success, false);
    QCOMPARE(m_catcher->answers[0].body, QByteArray());
    // Reporting the failure is not enough: the client must also close the connection instead of
    // reading on unseen.
    QTRY_COMPARE(m_rawServer.openConnections(), 0);
}

void TestLxHttpManager::encodedUrlIsSentAsItIs_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("escapes kept beside a stray percent")
        << QStringLiteral("/q?a=game%20room&b=50%") << QByteArray("/q?a=game%20room&b=50%25");
    QTest::newRow("escaped percent") << QStringLiteral("/q?a=%25") << QByteArray("/q?a=%25");
    // One digit does not make an escape: %2 is sent as %252, which decodes back to %2.
    QTest::newRow("percent before one hex digit") << QStringLiteral("/q?a=%2") << QByteArray("/q?a=%252");
    QTest::newRow("blank") << QStringLiteral("/q?a=b c") << QByteArray("/q?a=b%20c");
    // U+56FE is E5 9B BE in UTF-8, and each byte gets its own escape.
    QTest::newRow("non-ASCII") << QStringLiteral("/q?a=\u56fe") << QByteArray("/q?a=%E5%9B%BE");
}

void TestLxHttpManager::encodedUrlIsSentAsItIs()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, sent);

    m_rawServer.answerWith(QByteArrayLiteral("ok"));
    // The raw server's list of targets grows from row to row, so the check is for exactly one more
    // entry, with the newest being this row's.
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
    QVERIFY(!bomb.isEmpty());
    m_rawServer.answerWith(bomb, QByteArrayLiteral("Content-Encoding: gzip\r\n"));
    // Makes the test fail if a warning with this text is logged while the oversized body is cut
    // off. It must be set before the request runs.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Internal problem")));

    LxHttpResponse *response = LxHttpManager::getNocachedResponse(
        m_rawServer.address() + QStringLiteral("/bomb"), QStringLiteral("test"), m_catcher.get(), SLOT(on_answer(bool)));
    QSignalSpy freed(response, &QObject::destroyed);
    QVERIFY(freed.wait(20000));
    QCOMPARE(m_catcher->answers.size(), 1);
    QCOMPARE(m_catcher->answers[0].success, false);
    QCOMPARE(m_catcher->answers[0].body, QByteArray());
}

void TestLxHttpManager::bodyBound_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("success");

    // Must match the limit bodyBound() sets. It is 307200 bytes and belongs to the allowed range:
    // 307200 passes and 307201 fails.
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
    // A body over the limit is dropped whole, not cut to the limit, so its size is 0.
    QCOMPARE(m_catcher->answers[0].body.size(), success ? bytes : 0);
}

void TestLxHttpManager::receiverDestroyedBeforeTheAnswerGetsNoCall()
{
    QPointer<LxHttpResponse> response = get(QStringLiteral("/held"));
    QVERIFY(response);
    // Once the server holds the request it is truly under way, so the receiver below goes while an
    // answer is still due.
    QTRY_COMPARE(m_heldResponders.size(), size_t(1));

    m_catcher.reset();
    QSignalSpy freed(response.data(), &QObject::destroyed);
    answerHeldRequests();
    // The response has to free itself even with nobody left to call; otherwise each receiver that
    // goes early would leak one.
    QVERIFY(freed.wait());
}

void TestLxHttpManager::withoutReceiverNothingIsDeliveredAndTheResponseIsFreed()
{
    const int before = m_requestCount;
    LxHttpResponse *response = LxHttpManager::getNocachedResponse(urlOf(QStringLiteral("/body")),
                                                                  QStringLiteral("quiet"), nullptr, nullptr);
    QVERIFY(response != nullptr);
    // The signal is still emitted once without a receiver. Only the connection to a slot is left
    // out.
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
    // Qt parents the helper objects of single-shot timers to the event dispatcher, so a timer left
    // behind shows as an extra child. The count is taken before the request and compared after the
    // response is gone.
    const qsizetype heldByTheEventLoop = QAbstractEventDispatcher::instance()->children().size();
    QPointer<LxHttpResponse> response = get(QStringLiteral("/body"));
    QVERIFY(response);
    QSignalSpy freed(response.data(), &QObject::destroyed);
    QVERIFY(freed.wait());
    QCOMPARE(QAbstractEventDispatcher::instance()->children().size(), heldByTheEventLoop);
}

void TestLxHttpManager::droppedTagMarksOnlyResponsesAlreadyStarted()
{
    get(QStringLiteral("/held"), QStringLiteral("dropped"));
    get(QStringLiteral("/held"), QStringLiteral("kept"));
    QTRY_COMPARE(m_heldResponders.size(), size_t(2));
    // Dropping affects the first request, which is already waiting, and not the one made next with
    // the same tag. Waiting for two held requests first keeps that order certain.
    LxHttpSettings::dropAnswersOfTag(QStringLiteral("dropped"));
    get(QStringLiteral("/held"), QStringLiteral("dropped"));
    QTRY_COMPARE(m_heldResponders.size(), size_t(3));

    answerHeldRequests();
    QTRY_COMPARE(m_catcher->answers.size(), 3);
    QHash<QString, QList<bool>> obsoletedByTag;
    for (const Answer &answer : std::as_const(m_catcher->answers)) {
        // An obsoleted answer is still delivered as a success; the mark leaves it to the receiver
        // to ignore it.
        QVERIFY(answer.success);
        obsoletedByTag[answer.tag].append(answer.obsoleted);
    }
    QCOMPARE(obsoletedByTag.value(QStringLiteral("kept")), QList<bool>{false});
    auto dropped = obsoletedByTag.value(QStringLiteral("dropped"));
    // The two answers may arrive in either order. Sorting puts false before true, so the
    // comparison asks for exactly one of each.
    std::sort(dropped.begin(), dropped.end());
    QCOMPARE(dropped, (QList<bool>{false, true}));
}

void TestLxHttpManager::slotThatDoesNotConnectStartsNothing()
{
    // Qt logs this when the lookup by name fails. The test also fails if the message does not
    // appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QObject::connect: No such slot .*"));
    const LxHttpResponse *response = LxHttpManager::getNocachedResponse(
        urlOf(QStringLiteral("/body")), QStringLiteral("test"), m_catcher.get(), SLOT(no_such_slot(bool)));
    QCOMPARE(response, nullptr);
    // The watcher saw no get, so the connection is tried before any request is started.
    QVERIFY(m_gets.isEmpty());
}

// A module passes literals of its own image, which go when it is unloaded: here the caller's text
// is freed right after each call, and the library must still know the tag.
void TestLxHttpManager::keepsNoTagTextOfTheCaller()
{
    const auto callWithPassingTag = [](const auto &call) {
        auto text = std::make_unique<QChar[]>(8);
        std::copy_n(u"passing", 7, text.get());
        // fromRawData() does not copy: the string points into the buffer, which is freed when this
        // helper returns. A tag kept without a deep copy would then point at freed memory.
        call(QString::fromRawData(text.get(), 7));
    };
    callWithPassingTag([this](const QString &tag) { get(QStringLiteral("/held"), tag); });
    QTRY_COMPARE(m_heldResponders.size(), size_t(1));
    callWithPassingTag([](const QString &tag) { LxHttpSettings::dropAnswersOfTag(tag); });

    // Asks with a fresh string of equal text, so the tag must be found by its characters and not
    // by address. The count goes by tag and lasts for the process: 1 holds because no other test
    // drops "passing".
    QCOMPARE(LxHttpSettings::dropGeneration(QStringLiteral("passing")), quint64(1));
    answerHeldRequests();
    QTRY_COMPARE(m_catcher->answers.size(), 1);
    QCOMPARE(m_catcher->answers[0].tag, QStringLiteral("passing"));
    QVERIFY(m_catcher->answers[0].obsoleted);
}

QTEST_MAIN(TestLxHttpManager)
#include "tst_lxhttpmanager.moc"
