// SPDX-License-Identifier: Apache-2.0
#include "statsserver.h"

#include "framework/loopbackhttpserver.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>

bool StatsServer::start()
{
    m_server.route("/data.do", [this](const QHttpServerRequest &request) {
        // Kept percent-encoded, so a "%26" inside a value is not taken for the "&" between pairs.
        m_queries.append(request.url().query(QUrl::FullyEncoded));
        return QHttpServerResponse(QHttpServerResponse::StatusCode::Ok);
    });
    m_port = listenOnLoopback(m_server);
    if (m_port == 0)
        return false;
    qputenv("ZODOZIREDERA_STATS_SERVER", address().toUtf8());
    return true;
}

QString StatsServer::address() const
{
    return QStringLiteral("http://127.0.0.1:%1/data.do").arg(m_port);
}

StatsServer::Pairs StatsServer::pairs(int request) const
{
    Pairs result;
    const QStringList parts = m_queries.value(request).split(QLatin1Char('&'));
    for (const QString &part : parts) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        // Without "=", left(-1) returns the whole part as the key.
        result.append({part.left(equals), equals < 0 ? QString() : part.mid(equals + 1)});
    }
    return result;
}

QStringList StatsServer::keys(int request) const
{
    QStringList result;
    for (const auto &pair : pairs(request))
        result.append(pair.first);
    return result;
}

QString StatsServer::value(int request, const QString &key) const
{
    for (const auto &pair : pairs(request)) {
        if (pair.first == key)
            return pair.second;
    }
    return QString();
}
