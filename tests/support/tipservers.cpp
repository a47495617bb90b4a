// SPDX-License-Identifier: Apache-2.0
#include "tipservers.h"

#include "framework/loopbackhttpserver.h"

#include <QCoreApplication>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QMutexLocker>

#include <algorithm>
#include <utility>

namespace {

// Answers tips, image and statistics requests from the thread's run(), while tests set answers and
// read the recorded requests from other threads. startServing() starts the thread and blocks on
// m_listening until run() has tried to listen. The tips and image handlers record a request, then
// answer it at once or park its responder in m_held; a release posts the answer back to the
// server's thread through m_serverContext. m_mutex guards the answers, hold flags, parked
// responders and request lists.
QHttpServerResponse::StatusCode statusCode(int status)
{
    return static_cast<QHttpServerResponse::StatusCode>(status);
}

} // namespace

TipServers::TipServers() = default;

TipServers::~TipServers()
{
    // Releasing comes before quit() so that the answers are posted while the server exists; wait()
    // keeps the members alive until run() has left them.
    releaseAllAnswers();
    quit();
    wait();
}

bool TipServers::startServing()
{
    start();
    // Once this returns, m_port is final; 0 means that listening failed.
    m_listening.acquire();
    if (m_port == 0)
        return false;
    // The port is known only now, so startServing() has to run before the component reads these
    // settings.
    qputenv("ZODOZIREDERA_TIPS_SERVER", address().toUtf8());
    qputenv("ZODOZIREDERA_STATS_SERVER", (address() + QStringLiteral("/data.do")).toUtf8());
    return true;
}

QString TipServers::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void TipServers::setTipsAnswer(const QByteArray &body, int status)
{
    QMutexLocker locker(&m_mutex);
    m_tipsBody = body;
    m_tipsStatus = status;
}

void TipServers::setImage(const QString &path, const QByteArray &bytes)
{
    QMutexLocker locker(&m_mutex);
    m_images.insert(path, bytes);
}

void TipServers::holdAnswers(Route route)
{
    QMutexLocker locker(&m_mutex);
    (route == Route::Tips ? m_holdTips : m_holdImages) = true;
}

int TipServers::heldAnswers(Route route) const
{
    QMutexLocker locker(&m_mutex);
    return int(std::count_if(m_held.cbegin(), m_held.cend(), [route](const HeldAnswer &held) { return held.route == route; }));
}

bool TipServers::releaseAnswer(Route route, int index, const QByteArray &body, int status)
{
    QMutexLocker locker(&m_mutex);
    for (auto held = m_held.begin(); held != m_held.end(); ++held) {
        // The index counts down only at entries of the route. With Images, Tips, Tips waiting and
        // index 1 for Tips, the first is passed over, the second lowers index to 0 and the third
        // is answered.
        if (held->route != route || index-- > 0)
            continue;
        answerLater(held->responder, body, status);
        m_held.erase(held);
        return true;
    }
    return false;
}

void TipServers::releaseAllAnswers()
{
    QMutexLocker locker(&m_mutex);
    // Flags and list change under one lock, so no request can be parked in between and left
    // behind.
    m_holdTips = false;
    m_holdImages = false;
    for (const HeldAnswer &held : std::exchange(m_held, {})) {
        const auto [body, status] = servedAnswer(held.route, held.path);
        answerLater(held.responder, body, status);
    }
}

void TipServers::clear()
{
    // Both calls lock m_mutex themselves and it is not recursive, so the locker comes after them.
    // Waiting requests still get the old answers.
    releaseAllAnswers();
    forgetRequests();
    QMutexLocker locker(&m_mutex);
    m_tipsBody.clear();
    m_tipsStatus = 404;
    m_images.clear();
}

void TipServers::forgetRequests()
{
    QMutexLocker locker(&m_mutex);
    m_tipsRequests.clear();
    m_imageRequests.clear();
    m_statsRequests.clear();
}

QList<QUrl> TipServers::tipsRequests() const
{
    QMutexLocker locker(&m_mutex);
    return m_tipsRequests;
}

QStringList TipServers::imageRequests() const
{
    QMutexLocker locker(&m_mutex);
    return m_imageRequests;
}

QList<QUrlQuery> TipServers::statsRequests() const
{
    QMutexLocker locker(&m_mutex);
    return m_statsRequests;
}

QStringList TipServers::statsEvents() const
{
    QStringList events;
    // statsRequests() returns a copy made under the lock, so the loop runs without it.
    for (const QUrlQuery &query : statsRequests()) {
        if (query.queryItemValue(QStringLiteral("act")) == QLatin1String("/event"))
            events.append(query.queryItemValue(QStringLiteral("eid")));
    }
    return events;
}

QStringList TipServers::sessionValues(const QString &key) const
{
    QStringList values;
    for (const QUrlQuery &query : statsRequests()) {
        // A report without the key adds an empty string, which keeps one entry per session report.
        if (query.queryItemValue(QStringLiteral("act")) == QLatin1String("/session_data"))
            values.append(query.queryItemValue(key));
    }
    return values;
}

void TipServers::answerOrHold(Route route, const QString &path, QHttpServerResponder &&responder)
{
    if (route == Route::Tips ? m_holdTips : m_holdImages) {
        // A responder can only be moved; the shared pointer lets the list and the later queued
        // call pass it on.
        m_held.push_back({route, path, std::make_shared<QHttpServerResponder>(std::move(responder))});
        return;
    }
    const auto [body, status] = servedAnswer(route, path);
    QHttpServerResponse("application/octet-stream", body, statusCode(status)).write(std::move(responder));
}

std::pair<QByteArray, int> TipServers::servedAnswer(Route route, const QString &path) const
{
    if (route == Route::Tips)
        return {m_tipsBody, m_tipsStatus};
    // The path comes without its query, so "/img/a.png?v=2" gets the bytes set for "/img/a.png".
    const auto image = m_images.constFind(path);
    if (image == m_images.cend())
        return {QByteArray(), 404};
    return {*image, 200};
}

void TipServers::answerLater(std::shared_ptr<QHttpServerResponder> responder, const QByteArray &body, int status)
{
    // Only queued here: the caller may go on before the answer is written, so the lambda keeps
    // copies of body and status.
    QMetaObject::invokeMethod(m_serverContext, [responder, body, status] {
        QHttpServerResponse("application/octet-stream", body, statusCode(status)).write(std::move(*responder));
    }, Qt::QueuedConnection);
}

void TipServers::run()
{
    // Created inside run(), the context belongs to this thread, which is what brings the queued
    // answers here.
    QObject context;
    m_serverContext = &context;
    QHttpServer server;
    server.route("/tipsConf/getTipsInfo.do", [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        QMutexLocker locker(&m_mutex);
        m_tipsRequests.append(request.url());
        answerOrHold(Route::Tips, request.url().path(), std::move(responder));
    });
    server.route("/img/<arg>", [this](const QUrl &, const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        QMutexLocker locker(&m_mutex);
        const QString path = request.url().path();
        const QString query = request.url().query(QUrl::FullyEncoded);
        m_imageRequests.append(query.isEmpty() ? path : path + QLatin1Char('?') + query);
        answerOrHold(Route::Images, path, std::move(responder));
    });
    server.route("/data.do", [this](const QHttpServerRequest &request) {
        QMutexLocker locker(&m_mutex);
        m_statsRequests.append(QUrlQuery(request.url()));
        return QHttpServerResponse(QHttpServerResponse::StatusCode::Ok);
    });
    m_port = listenOnLoopback(server);
    // Released on failure too, or startServing() would block for good.
    m_listening.release();
    if (m_port != 0)
        exec();
    // Answers still on their way go with the server.
    QCoreApplication::sendPostedEvents(&context);
}
