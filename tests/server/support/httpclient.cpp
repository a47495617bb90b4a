// SPDX-License-Identifier: Apache-2.0
#include "httpclient.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>

// Makes HTTP requests that block the calling test until the answer is there, while the event loop
// keeps running. The verb methods all go through send(), which joins the base address, the bearer
// token and the shared extra headers into a request and returns status, body and headers as a
// Reply. Signing in takes two steps: the login page is fetched for its form token, then the form
// is posted with it, and the session cookie is cut from the answer. That answer stays in
// m_lastSignIn, so a refused sign-in can be examined too.
QByteArray HttpClient::Reply::header(const QByteArray &name) const
{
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

HttpClient::Reply HttpClient::remove(const QString &pathAndQuery)
{
    return send("DELETE", pathAndQuery, {}, {});
}

HttpClient::Reply HttpClient::send(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body, const QByteArray &type)
{
    // The path is taken as already percent-encoded, so callers encode it themselves.
    QNetworkRequest request(QUrl::fromEncoded((m_base + pathAndQuery).toUtf8()));
    // A redirect comes back as its own status and headers instead of being followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Shorter than the 25 seconds waited below, so a stalled transfer is aborted and reported as
    // finished before the wait gives up.
    request.setTransferTimeout(20000);
    if (!m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token);
    if (!type.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, type);
    // Set last, so an entry here replaces the token or content type of the same name.
    for (const auto &header : m_headers)
        request.setRawHeader(header.first, header.second);
    QNetworkReply *reply = m_network.sendCustomRequest(request, verb, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that had finished before the spy was attached would never signal it, and the wait
    // would run its full length.
    if (!reply->isFinished())
        finished.wait(25000);
    Reply result;
    // Without an HTTP answer the attribute is invalid and the status becomes 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return result;
}

QByteArray HttpClient::signIn(const QByteArray &token)
{
    return signInAs("token", token);
}

QByteArray HttpClient::signInAs(const QByteArray &name, const QByteArray &password)
{
    static const QRegularExpression field(QStringLiteral("name=\"form_token\" value=\"([0-9a-f]+)\""));
    const QString formToken = field.match(QString::fromUtf8(get(QStringLiteral("/dashboard/login")).body)).captured(1);
    QNetworkRequest request(QUrl(m_base + QStringLiteral("/dashboard/login")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    for (const auto &header : m_headers)
        request.setRawHeader(header.first, header.second);
    // Set after the shared headers, so it replaces an Origin among them.
    request.setRawHeader("Origin", m_base.toUtf8());
    // Name and password are percent-encoded so that they can't split the form: a&b is sent as
    // a%26b.
    QNetworkReply *reply = m_network.post(request, "form_token=" + formToken.toLatin1() + "&name=" + QUrl::toPercentEncoding(QString::fromUtf8(name))
                                                       + "&password=" + QUrl::toPercentEncoding(QString::fromUtf8(password)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(25000);
    m_lastSignIn.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_lastSignIn.body = reply->readAll();
    m_lastSignIn.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    const QByteArray cookie = m_lastSignIn.header("Set-Cookie");
    // Keeps the name=value part only: "zotipsd_session=abc; Path=/" gives "zotipsd_session=abc".
    // An answer without that cookie clears the session of an earlier sign-in.
    m_session = cookie.startsWith("zotipsd_session=") ? cookie.left(cookie.indexOf(';')) : QByteArray();
    return m_session;
}
