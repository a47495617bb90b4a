#include "tipservers.h"

#include "framework/loopbackhttpserver.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QMutexLocker>

namespace {

QHttpServerResponse::StatusCode statusCode(int status)
{
    return static_cast<QHttpServerResponse::StatusCode>(status);
}

} // namespace

TipServers::TipServers() = default;

TipServers::~TipServers()
{
    releaseImageAnswers();
    quit();
    wait();
}

bool TipServers::startServing()
{
    start();
    m_listening.acquire();
    if (m_port == 0)
        return false;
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

void TipServers::holdImageAnswers()
{
    QMutexLocker locker(&m_mutex);
    m_holdImages = true;
}

void TipServers::releaseImageAnswers()
{
    QMutexLocker locker(&m_mutex);
    m_holdImages = false;
    m_imagesReleased.wakeAll();
}

void TipServers::clear()
{
    releaseImageAnswers();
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
        if (query.queryItemValue(QStringLiteral("act")) == QLatin1String("/session_data"))
            values.append(query.queryItemValue(key));
    }
    return values;
}

void TipServers::run()
{
    QHttpServer server;
    server.route("/tipsConf/getTipsInfo.do", [this](const QHttpServerRequest &request) {
        QMutexLocker locker(&m_mutex);
        m_tipsRequests.append(request.url());
        return QHttpServerResponse("application/json", m_tipsBody, statusCode(m_tipsStatus));
    });
    server.route("/img/<arg>", [this](const QUrl &, const QHttpServerRequest &request) {
        QMutexLocker locker(&m_mutex);
        const QString path = request.url().path();
        const QString query = request.url().query(QUrl::FullyEncoded);
        m_imageRequests.append(query.isEmpty() ? path : path + QLatin1Char('?') + query);
        while (m_holdImages)
            m_imagesReleased.wait(&m_mutex);
        const auto image = m_images.constFind(path);
        if (image == m_images.cend())
            return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
        return QHttpServerResponse("application/octet-stream", *image);
    });
    server.route("/data.do", [this](const QHttpServerRequest &request) {
        QMutexLocker locker(&m_mutex);
        m_statsRequests.append(QUrlQuery(request.url()));
        return QHttpServerResponse(QHttpServerResponse::StatusCode::Ok);
    });
    m_port = listenOnLoopback(server);
    m_listening.release();
    if (m_port != 0)
        exec();
}
