#include "tipsserver.h"

#include "boundedtcpserver.h"
#include "dashboardpage.h"
#include "serverclock.h"
#include "statsreport.h"
#include "storeworker.h"
#include "tipadmin.h"
#include "tiprequest.h"

#include <QFuture>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace zotipsd {

namespace {

using Method = QHttpServerRequest::Method;
using Status = QHttpServerResponse::StatusCode;

// The module's requests are a few hundred bytes; anything far longer is not one of them.
constexpr qsizetype kMaxModuleUrl = 8 * 1024;

bool isOverlong(const QHttpServerRequest &request)
{
    return request.url().toEncoded().size() > kMaxModuleUrl;
}

// What the module takes as "no tip" without showing or logging anything: status 200, no data.
const QByteArray kNoTipAnswer = QByteArrayLiteral("{\"status\":\"200\",\"message\":\"no tip\"}");
const QByteArray kSecurityPolicy = QByteArrayLiteral("default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                                                     "frame-ancestors 'none'");

// An answer made on any thread and written on the server's.
struct HttpReply
{
    Status status = Status::Ok;
    QByteArray contentType = QByteArrayLiteral("application/json");
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

HttpReply json(const QByteArray &body, Status status = Status::Ok)
{
    return {status, QByteArrayLiteral("application/json"), body, {}};
}

HttpReply text(const QByteArray &body, Status status)
{
    return {status, QByteArrayLiteral("text/plain"), body, {}};
}

HttpReply answer(const TipAdmin::Answer &result)
{
    const QJsonDocument document = result.body.isArray() ? QJsonDocument(result.body.toArray())
                                                         : QJsonDocument(result.body.toObject());
    return json(document.toJson(QJsonDocument::Compact), static_cast<Status>(result.status));
}

HttpReply unauthorized()
{
    HttpReply reply = json(QByteArrayLiteral("{\"error\":\"a valid admin token is needed\"}"), Status::Unauthorized);
    reply.headers.append({QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer")});
    return reply;
}

HttpReply html(const QByteArray &body, Status status = Status::Ok)
{
    return {status, QByteArrayLiteral("text/html; charset=utf-8"), body,
            {{QByteArrayLiteral("Content-Security-Policy"), kSecurityPolicy}, {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")}}};
}

void write(QHttpServerResponder &responder, const HttpReply &reply)
{
    responder.writeStatusLine(reply.status);
    responder.writeHeader(QByteArrayLiteral("Content-Type"), reply.contentType);
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
    for (const auto &header : reply.headers)
        responder.writeHeader(header.first, header.second);
    responder.writeBody(reply.body);
}

// Writes the reply once it is ready, on the context's thread, unless the client has gone by then.
void answerLater(QObject *context, QHttpServerResponder &&responder, QFuture<HttpReply> reply)
{
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    const QPointer<QTcpSocket> socket = held->socket();
    reply.then(context, [held, socket](const HttpReply &ready) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            write(*held, ready);
    });
}

QByteArray tipAnswer(const StoreWorker &store, const QHttpServerRequest &request)
{
    const std::optional<TipRequest> tipRequest = TipRequest::fromQuery(request.query());
    if (!tipRequest)
        return kNoTipAnswer;
    const QString today = todayAtUtc8();
    const std::shared_ptr<const TipCatalogue> catalogue = store.catalogue();
    const TipDocument *tip = catalogue->choose(*tipRequest, today);
    if (!tip)
        return kNoTipAnswer;
    return tip->answer(today, tipRequest->tipsTimes);
}

} // namespace

TipsServer::TipsServer(StoreWorker &store, AdminAuth auth, QObject *parent)
    : QObject(parent), m_store(store), m_auth(std::move(auth))
{
    addModuleRoutes();
    addAdminRoutes();
    addDashboardRoutes();
}

TipsServer::~TipsServer() = default;

quint16 TipsServer::listen(const QHostAddress &address, quint16 port, Limits limits)
{
    m_tcp = new BoundedTcpServer(limits.maxConnections, limits.idleTimeoutMs, this);
    if (!m_tcp->listen(address, port))
        return 0;
    m_http.bind(m_tcp);
    if (m_publicUrl.isEmpty()) {
        const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(address.toString()) : address.toString();
        m_publicUrl = QStringLiteral("http://%1:%2").arg(host).arg(m_tcp->serverPort());
    }
    return m_tcp->serverPort();
}

void TipsServer::setPublicUrl(const QString &url)
{
    m_publicUrl = url.endsWith(QLatin1Char('/')) ? url.chopped(1) : url;
}

void TipsServer::addModuleRoutes()
{
    m_http.route(QStringLiteral("/tipsConf/getTipsInfo.do"), Method::Get, [this](const QHttpServerRequest &request) {
        if (isOverlong(request))
            return QHttpServerResponse(QByteArrayLiteral("text/plain"), QByteArrayLiteral("request too long\n"), Status::UriTooLong);
        return QHttpServerResponse(QByteArrayLiteral("application/json"), tipAnswer(m_store, request));
    });

    m_http.route(QStringLiteral("/data.do"), Method::Get, [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        const QString raw = request.url().query(QUrl::FullyEncoded);
        std::optional<StatsReport> report = isOverlong(request) ? std::nullopt : StatsReport::fromQuery(request.query(), raw, nowSeconds());
        if (!report) {
            ++m_malformedReports;
            write(responder, text(QByteArrayLiteral("malformed report\n"), Status::BadRequest));
            return;
        }
        answerLater(this, std::move(responder), m_store.addReport(std::move(*report)).then([](bool kept) {
            return kept ? text(QByteArrayLiteral("ok\n"), Status::Ok)
                        : text(QByteArrayLiteral("not kept, try again\n"), Status::ServiceUnavailable);
        }));
    });

    m_http.route(QStringLiteral("/img/<arg>"), Method::Get,
                 [this](const QString &name, const QHttpServerRequest &, QHttpServerResponder &&responder) {
        if (!TipAdmin::isStoredImageName(name)) {
            write(responder, text(QByteArrayLiteral("no such image\n"), Status::NotFound));
            return;
        }
        answerLater(this, std::move(responder),
                    m_store.run<std::optional<StoredImage>>([name](TipStore &store) { return store.image(name); })
                        .then([](const std::optional<StoredImage> &image) {
                            if (!image)
                                return text(QByteArrayLiteral("the database is not available\n"), Status::ServiceUnavailable);
                            if (image->bytes.isEmpty())
                                return text(QByteArrayLiteral("no such image\n"), Status::NotFound);
                            // The name holds the content's hash: what is under it never changes.
                            return HttpReply{Status::Ok, image->contentType, image->bytes,
                                             {{QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("public, max-age=31536000, immutable")}}};
                        }));
    });
}

void TipsServer::addAdminRoutes()
{
    // Runs one admin operation on the store thread once the request has shown the token.
    const auto admin = [this](const QHttpServerRequest &request, QHttpServerResponder &&responder,
                              std::function<TipAdmin::Answer(TipAdmin &)> work) {
        if (!m_auth.authorizes(request)) {
            write(responder, unauthorized());
            return;
        }
        answerLater(this, std::move(responder), m_store.run<TipAdmin::Answer>([work = std::move(work)](TipStore &store) {
                                                     TipAdmin tipAdmin(store);
                                                     return work(tipAdmin);
                                                 }).then([](const TipAdmin::Answer &result) { return answer(result); }));
    };

    m_http.route(QStringLiteral("/admin/tips"), Method::Post, [admin](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        admin(request, std::move(responder), [body = request.body()](TipAdmin &tips) { return tips.addTip(body); });
    });
    m_http.route(QStringLiteral("/admin/tips"), Method::Get, [admin](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        admin(request, std::move(responder), [](TipAdmin &tips) { return tips.listTips(); });
    });
    m_http.route(QStringLiteral("/admin/tips/<arg>"), Method::Put,
                 [admin](qint64 id, const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        admin(request, std::move(responder), [id, body = request.body()](TipAdmin &tips) { return tips.updateTip(id, body); });
    });
    m_http.route(QStringLiteral("/admin/images"), Method::Post, [this, admin](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        const QString name = request.query().queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
        admin(request, std::move(responder), [name, body = request.body(), url = m_publicUrl](TipAdmin &tips) {
            return tips.addImage(name, body, url);
        });
    });
    m_http.route(QStringLiteral("/admin/figures"), Method::Get, [admin](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        const QUrlQuery query = request.query();
        const auto item = [&query](const char *key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
        admin(request, std::move(responder), [tag = item("tag"), num = item("num"), day = item("day")](TipAdmin &tips) {
            return tips.figures(tag, num, day);
        });
    });
    m_http.route(QStringLiteral("/admin/counters"), Method::Get, [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        if (!m_auth.authorizes(request)) {
            write(responder, unauthorized());
            return;
        }
        const StoreWorker::Counters counters = m_store.counters();
        write(responder, json(QJsonDocument(QJsonObject{{QStringLiteral("malformedReports"), qint64(m_malformedReports)},
                                                        {QStringLiteral("keptReports"), counters.reports},
                                                        {QStringLiteral("failedReports"), counters.failedReports},
                                                        {QStringLiteral("transactions"), counters.transactions},
                                                        {QStringLiteral("largestBatch"), counters.largestBatch},
                                                        {QStringLiteral("waitingReports"), counters.waitingReports}})
                                  .toJson(QJsonDocument::Compact)));
    });
}

void TipsServer::addDashboardRoutes()
{
    m_http.route(QStringLiteral("/dashboard"), Method::Get, [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        if (!m_auth.authorizes(request)) {
            write(responder, html(DashboardPage::loginForm(false)));
            return;
        }
        const QString today = todayAtUtc8();
        QHash<QString, QString> titles;
        for (const TipDocument &tip : m_store.catalogue()->tips())
            titles.insert(tip.propertyTag() + QLatin1Char('_') + tip.propertyTagNum(), tip.title());
        const QString firstDay = dayBefore(today, DashboardPage::kChartDays - 1);
        answerLater(this, std::move(responder),
                    m_store.run<std::optional<QList<DayFigures>>>([firstDay](TipStore &store) { return store.dailyFigures(firstDay); })
                        .then([titles, today](const std::optional<QList<DayFigures>> &rows) {
                            if (!rows)
                                return html(QByteArrayLiteral("<!DOCTYPE html><p>The database is not available.</p>"), Status::ServiceUnavailable);
                            return html(DashboardPage::render(*rows, titles, today));
                        }));
    });
    m_http.route(QStringLiteral("/dashboard/login"), Method::Post, [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        const QUrlQuery form(QString::fromUtf8(request.body()).replace(QLatin1Char('+'), QLatin1Char(' ')));
        const QByteArray token = form.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
        if (!m_auth.isToken(token)) {
            write(responder, html(DashboardPage::loginForm(true), Status::Unauthorized));
            return;
        }
        write(responder, {Status::SeeOther, QByteArrayLiteral("text/plain"), {},
                          {{QByteArrayLiteral("Location"), QByteArrayLiteral("/dashboard")},
                           {QByteArrayLiteral("Set-Cookie"), m_auth.sessionCookieHeader(nowSeconds())}}});
    });
}

} // namespace zotipsd
