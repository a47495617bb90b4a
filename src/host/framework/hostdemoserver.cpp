// SPDX-License-Identifier: Apache-2.0
#include "framework/hostdemoserver.h"

#include "framework/loopbackhttpserver.h"

#include <QBuffer>
#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// The tips server keeps its calendar at UTC+8, as the component's remind history does.
QString todayOfTipsServer()
{
    // Adds 28800 seconds to UTC, so the machine's own time zone plays no part: 17:30 UTC is 01:30
    // of the next day, and that next day is the date given.
    return QDateTime::currentDateTimeUtc().addSecs(8 * 3600).toString(QStringLiteral("yyyyMMdd"));
}

QString queryOf(const QHttpServerRequest &request)
{
    // Stays percent-encoded, so an encoded & or = inside a value is not mistaken for a separator
    // when a listener splits the query.
    return request.url().query(QUrl::FullyEncoded);
}

} // namespace

// The image is drawn once here, and every image request is answered with the same bytes.
HostDemoServer::HostDemoServer(QObject *parent) : QObject(parent), m_image(imagePng()) {}

// Sets up the three routes, then listens. The addresses and the tip's picture link are built from
// m_port, so they are of use only after this has given true; a port of 0 means that listening
// failed.
bool HostDemoServer::start()
{
    // The handlers can capture this because m_server is a member and does not outlive the object.
    m_server.route(QString::fromLatin1(kTipsPath), [this](const QHttpServerRequest &request) {
        emit tipsRequested(queryOf(request));
        // Built anew for each request, so the valid date moves on when a host runs past midnight
        // at UTC+8.
        return QHttpServerResponse(tipAnswer());
    });
    m_server.route(QString::fromLatin1(kImagePath), [this](const QHttpServerRequest &request) {
        emit imageRequested(request.url().path());
        return QHttpServerResponse(QByteArrayLiteral("image/png"), m_image);
    });
    m_server.route(QString::fromLatin1(kStatsPath), [this](const QHttpServerRequest &request) {
        emit statsRequested(queryOf(request));
        // The answer has no content; the query reaches the host through the signal alone.
        return QHttpServerResponse(QHttpServerResponse::StatusCode::Ok);
    });
    m_port = listenOnLoopback(m_server);
    return m_port != 0;
}

QString HostDemoServer::baseAddress() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

// Gives the bare address, so whoever asks for tips has to add kTipsPath, while the other two
// addresses already carry their paths.
QString HostDemoServer::tipsServerAddress() const
{
    return baseAddress();
}

QString HostDemoServer::statsServerAddress() const
{
    return baseAddress() + QLatin1String(kStatsPath);
}

QString HostDemoServer::imageUrl() const
{
    return baseAddress() + QLatin1String(kImagePath);
}

QJsonObject HostDemoServer::tipAnswer() const
{
    const QJsonObject tip{
        {QStringLiteral("propertyTag"), QStringLiteral("demo")},
        {QStringLiteral("validTagDate"), todayOfTipsServer()},
        {QStringLiteral("propertyTagNum"), QStringLiteral("1")},
        {QStringLiteral("tipsTimes"), 1},
        {QStringLiteral("tipsStyle"), 1},
        {QStringLiteral("picUrl"), imageUrl()},
        {QStringLiteral("tipsContent"), QStringLiteral("A game room is open here")},
        {QStringLiteral("tipsTitle"), QString()},
        {QStringLiteral("linkUrl"), QStringLiteral("zo://openGame-[42&from=demo]")},
        {QStringLiteral("tipsShowTimes"), 3},
        {QStringLiteral("intervals"), 1},
    };
    return {{QStringLiteral("status"), 200}, {QStringLiteral("message"), QStringLiteral("ok")}, {QStringLiteral("data"), tip}};
}

QByteArray HostDemoServer::imagePng()
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and what lies outside the rounded square has to be
    // transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 32);
    fill.setColorAt(0, QColor(88, 170, 250));
    fill.setColorAt(1, QColor(30, 110, 210));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Starts at 1 and is 30 wide, so it ends at 31 and leaves a margin of one pixel on each side.
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    QPainterPath play;
    // A triangle pointing right, from x 12 to 24 and y 9 to 23, with its tip at y 16, half the
    // image's height.
    play.moveTo(12, 9);
    play.lineTo(24, 16);
    play.lineTo(12, 23);
    play.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(play);
    painter.end();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A buffer has no file name to tell the format from, so it is named here.
    image.save(&buffer, "PNG");
    return png;
}
