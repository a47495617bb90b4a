/*
 * Blocking HTTP helper: the verb methods funnel into send(), which runs the event loop until the
 * reply finishes, then copies status, body and headers into a plain Reply.
 */
#include "httpclient.h"

#include <QNetworkReply>
#include <QSignalSpy>

QByteArray HttpClient::Reply::header(const QByteArray &name) const
{
    // The first match wins for repeated headers; an absent header looks the same as an empty one.
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

HttpClient::Reply HttpClient::get(const QString &pathAndQuery)
{
    return send("GET", pathAndQuery, {}, {});
}

HttpClient::Reply HttpClient::post(const QString &pathAndQuery, const QByteArray &body, const QByteArray &type)
{
    return send("POST", pathAndQuery, body, type);
}

HttpClient::Reply HttpClient::put(const QString &pathAndQuery, const QByteArray &body)
{
    return send("PUT", pathAndQuery, body, "application/json");
}

HttpClient::Reply HttpClient::send(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body, const QByteArray &type)
{
    // The path must already be percent-encoded.
    QNetworkRequest request(QUrl::fromEncoded((m_base + pathAndQuery).toUtf8()));
    // Redirects are not followed, so callers see the 3xx status and its Location header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(20000);
    if (!m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token);
    if (!type.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, type);
    QNetworkReply *reply = m_network.sendCustomRequest(request, verb, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A stalled transfer aborts after 20 s, emitting finished before this 25 s wait expires.
    if (!reply->isFinished())
        finished.wait(25000);
    Reply result;
    // Without an HTTP response the attribute is invalid and status becomes 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return result;
}
