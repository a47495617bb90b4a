#include "tipsserver.h"

#include "boundedtcpserver.h"
#include "dashboardpage.h"
#include "serverclock.h"
#include "statsreport.h"
#include "storeworker.h"
#include "tipadmin.h"
#include "tiprequest.h"

#include <QFuture>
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

// What the module takes as "no tip" without showing or logging anything: status 200, no data.
const QByteArray kNoTipAnswer = QByteArrayLiteral("{\"status\":\"200\",\"message\":\"no tip\"}");
const QByteArray kSecurityPolicy = QByteArrayLiteral("default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                                                     "frame-ancestors 'none'");

QHttpServerResponse json(const QByteArray &body, Status status = Status::Ok)
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"), body, status);
}

QHttpServerResponse answer(const TipAdmin::Answer &result)
{
    const QJsonDocument document = result.body.isArray() ? QJsonDocument(result.body.toArray())
                                                         : QJsonDocument(result.body.toObject());
    return json(document.toJson(QJsonDocument::Compact), static_cast<Status>(result.status));
}

QHttpServerResponse unauthorized()
{
    QHttpServerResponse response = json(QByteArrayLiteral("{\"error\":\"a valid admin token is needed\"}"), Status::Unauthorized);
    response.setHeader(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer"));
    return response;
}

QHttpServerResponse html(const QByteArray &body, Status status = Status::Ok)
{
    QHttpServerResponse response(QByteArrayLiteral("text/html; charset=utf-8"), body, status);
    response.setHeader(QByteArrayLiteral("Content-Security-Policy"), kSecurityPolicy);
    response.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    return response;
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
    const QJsonObject body{{QStringLiteral("status"), QStringLiteral("200")},
                           {QStringLiteral("message"), QStringLiteral("ok")},
                           {QStringLiteral("data"), tip->answerData(today, tipRequest->tipsTimes)}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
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
        return json(tipAnswer(m_store, request));
    });

    m_http.route(QStringLiteral("/data.do"), Method::Get, [this](const QHttpServerRequest &request) -> QFuture<QHttpServerResponse> {
        const QString raw = request.url().query(QUrl::FullyEncoded);
        std::optional<StatsReport> report = StatsReport::fromQuery(request.query(), raw, nowSeconds());
        if (!report) {
            ++m_malformedReports;
            return QtFuture::makeReadyFuture(QHttpServerResponse(QByteArrayLiteral("text/plain"), QByteArrayLiteral("malformed report\n"),
                                                                 Status::BadRequest));
        }
        return m_store.addReport(std::move(*report)).then([](bool kept) {
            return kept ? QHttpServerResponse(QByteArrayLiteral("text/plain"), QByteArrayLiteral("ok\n"))
                        : QHttpServerResponse(QByteArrayLiteral("text/plain"), QByteArrayLiteral("not kept, try again\n"),
                                              Status::ServiceUnavailable);
        });
    });

    m_http.route(QStringLiteral("/img/<arg>"), Method::Get, [this](const QString &name) -> QFuture<QHttpServerResponse> {
        if (!TipAdmin::isStoredImageName(name))
            return QtFuture::makeReadyFuture(QHttpServerResponse(Status::NotFound));
        return m_store.run<std::optional<StoredImage>>([name](TipStore &store) { return store.image(name); })
            .then([](const std::optional<StoredImage> &image) {
                if (!image)
                    return QHttpServerResponse(Status::ServiceUnavailable);
                if (image->bytes.isEmpty())
                    return QHttpServerResponse(Status::NotFound);
                QHttpServerResponse response(image->contentType, image->bytes);
                // The name holds the content's hash: what is under it never changes.
                response.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("public, max-age=31536000, immutable"));
                return response;
            });
    });
}

void TipsServer::addAdminRoutes()
{
    // Runs one admin operation on the store thread once the request has shown the token.
    const auto admin = [this](const QHttpServerRequest &request, std::function<TipAdmin::Answer(TipAdmin &)> work)
        -> QFuture<QHttpServerResponse> {
        if (!m_auth.authorizes(request))
            return QtFuture::makeReadyFuture(unauthorized());
        return m_store.run<TipAdmin::Answer>([work = std::move(work)](TipStore &store) {
                   TipAdmin tipAdmin(store);
                   return work(tipAdmin);
               }).then([](const TipAdmin::Answer &result) { return answer(result); });
    };

    m_http.route(QStringLiteral("/admin/tips"), Method::Post, [admin](const QHttpServerRequest &request) {
        return admin(request, [body = request.body()](TipAdmin &tips) { return tips.addTip(body); });
    });
    m_http.route(QStringLiteral("/admin/tips"), Method::Get, [admin](const QHttpServerRequest &request) {
        return admin(request, [](TipAdmin &tips) { return tips.listTips(); });
    });
    m_http.route(QStringLiteral("/admin/tips/<arg>"), Method::Put, [admin](qint64 id, const QHttpServerRequest &request) {
        return admin(request, [id, body = request.body()](TipAdmin &tips) { return tips.updateTip(id, body); });
    });
    m_http.route(QStringLiteral("/admin/images"), Method::Post, [this, admin](const QHttpServerRequest &request) {
        const QString name = request.query().queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
        return admin(request, [name, body = request.body(), url = m_publicUrl](TipAdmin &tips) {
            return tips.addImage(name, body, url);
        });
    });
    m_http.route(QStringLiteral("/admin/figures"), Method::Get, [admin](const QHttpServerRequest &request) {
        const QUrlQuery query = request.query();
        const auto item = [&query](const char *key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
        return admin(request, [tag = item("tag"), num = item("num"), day = item("day")](TipAdmin &tips) {
            return tips.figures(tag, num, day);
        });
    });
    m_http.route(QStringLiteral("/admin/counters"), Method::Get, [this](const QHttpServerRequest &request) {
        if (!m_auth.authorizes(request))
            return unauthorized();
        const StoreWorker::Counters counters = m_store.counters();
        return json(QJsonDocument(QJsonObject{{QStringLiteral("malformedReports"), qint64(m_malformedReports)},
                                              {QStringLiteral("keptReports"), counters.reports},
                                              {QStringLiteral("failedReports"), counters.failedReports},
                                              {QStringLiteral("transactions"), counters.transactions},
                                              {QStringLiteral("largestBatch"), counters.largestBatch}})
                        .toJson(QJsonDocument::Compact));
    });
}

void TipsServer::addDashboardRoutes()
{
    m_http.route(QStringLiteral("/dashboard"), Method::Get, [this](const QHttpServerRequest &request) -> QFuture<QHttpServerResponse> {
        if (!m_auth.authorizes(request))
            return QtFuture::makeReadyFuture(html(DashboardPage::loginForm(false)));
        const QString today = todayAtUtc8();
        const std::shared_ptr<const TipCatalogue> catalogue = m_store.catalogue();
        QHash<QString, QString> titles;
        for (const TipDocument &tip : catalogue->tips())
            titles.insert(tip.propertyTag() + QLatin1Char('_') + tip.propertyTagNum(), tip.title());
        const QString firstDay = dayBefore(today, DashboardPage::kChartDays - 1);
        return m_store.run<std::optional<QList<DayFigures>>>([firstDay](TipStore &store) { return store.dailyFigures(firstDay); })
            .then([titles, today](const std::optional<QList<DayFigures>> &rows) {
                if (!rows)
                    return html(QByteArrayLiteral("<!DOCTYPE html><p>The database is not available.</p>"), Status::ServiceUnavailable);
                return html(DashboardPage::render(*rows, titles, today));
            });
    });
    m_http.route(QStringLiteral("/dashboard/login"), Method::Post, [this](const QHttpServerRequest &request) {
        const QUrlQuery form(QString::fromUtf8(request.body()).replace(QLatin1Char('+'), QLatin1Char(' ')));
        const QByteArray token = form.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
        if (!m_auth.isToken(token))
            return html(DashboardPage::loginForm(true), Status::Unauthorized);
        QHttpServerResponse response(Status::SeeOther);
        response.setHeader(QByteArrayLiteral("Location"), QByteArrayLiteral("/dashboard"));
        response.setHeader(QByteArrayLiteral("Set-Cookie"), m_auth.sessionCookieHeader(nowSeconds()));
        return response;
    });
}

} // namespace zotipsd
