// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QUrl>

// Blocking HTTP calls for the server tests, with a bound on every wait.
class HttpClient
{
public:
    struct Reply
    {
        int status = 0; // 0: no answer
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QJsonDocument json() const { return QJsonDocument::fromJson(body); }
        QByteArray header(const QByteArray &name) const;
    };

    explicit HttpClient(QString base) : m_base(std::move(base)) {}

    void setToken(const QByteArray &token) { m_token = token; }
    // Sent with every later request, beside the cookies this client was given.
    void setHeader(const QByteArray &name, const QByteArray &value) { m_headers.append({name, value}); }
    // Signs in on the dashboard's form as a browser would (the sign-in page, its form cookie and
    // hidden field, an Origin of the server's own); gives the session cookie ("name=value"), empty when
    // refused. signIn: with the admin token, as the name "token".
    QByteArray signIn(const QByteArray &token);
    QByteArray signInAs(const QByteArray &name, const QByteArray &password);
    // The answer to the last sign-in, and the session cookie it gave ("name=value").
    const Reply &lastSignIn() const { return m_lastSignIn; }
    QByteArray session() const { return m_session; }
    Reply get(const QString &pathAndQuery);
    Reply post(const QString &pathAndQuery, const QByteArray &body, const QByteArray &type = "application/json");
    Reply put(const QString &pathAndQuery, const QByteArray &body);
    Reply remove(const QString &pathAndQuery);
    QString base() const { return m_base; }

private:
    Reply send(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body, const QByteArray &type);

    QNetworkAccessManager m_network;
    QString m_base;
    QByteArray m_token;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    Reply m_lastSignIn;
    QByteArray m_session;
};
