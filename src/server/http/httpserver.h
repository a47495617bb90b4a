// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "httpreply.h"
#include "httprequest.h"
#include "servermetrics.h"

#include <microhttpd.h>

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <variant>

namespace zotipsd {

// HTTP/1.1 on GNU libmicrohttpd, in one thread of its own: its parser, its limits on a request's
// head, connection timeouts and per-connection ordering, with routes on top. A handler answers at
// once, or later: it then gets a function to call, once, from any thread, with the answer, and the
// connection waits for it suspended, so a slow store holds no thread and later requests on that
// connection wait their turn.
class HttpServer
{
public:
    using Respond = std::function<void(HttpReply)>;
    using Later = std::function<void(Respond)>;
    using Answer = std::variant<HttpReply, Later>;
    using Handler = std::function<Answer(HttpRequest &)>;

    struct Limits
    {
        int maxConnections = 10000;
        // Many users may share one address behind a NAT; their requests are short.
        int maxConnectionsPerAddress = 512;
        int idleTimeoutSeconds = 10;
        // Peers whose X-Forwarded-For names the client, and that the per-address cap leaves alone.
        QList<QHostAddress> trustedProxies;
    };
    // A request's head (request line and headers) beyond this is answered 431, a request line 414.
    static constexpr size_t kHeadMemory = 16 * 1024;

    HttpServer();
    // Waits for the answers still awaited, then closes every connection.
    ~HttpServer();

    // How a route takes its body: as the bytes sent, or read as a url-encoded or multipart form
    // into HttpRequest::form by the library's post processor.
    enum class Body { Bytes, Form };

    // path ending in '/' matches every path below it. HEAD is taken wherever GET is.
    void route(const QByteArray &method, const QByteArray &path, qsizetype maxBody, Handler handler, Body body = Body::Bytes);

    // Listens on address:port (0: a free port); false with a reason and a remedy in error().
    bool listen(const QHostAddress &address, quint16 port, const Limits &limits);
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }
    int openConnections() const { return m_open; }
    // Counts every answer, by its route and status, from the request's head to the answer.
    void setMetrics(ServerMetrics *metrics) { m_metrics = metrics; }

private:
    struct Route
    {
        QByteArray method;
        QByteArray path;
        qsizetype maxBody;
        Handler handler;
        Body body;

        bool matches(const QByteArray &wanted) const;
    };
    struct Exchange;
    struct Peer;

    const Route *find(const QByteArray &method, const QByteArray &path) const;
    QByteArray allowedMethods(const QByteArray &path) const;
    MHD_Result answer(Exchange &exchange, const HttpReply &reply);
    MHD_Result queue(MHD_Connection *connection, const HttpReply &reply);
    MHD_Result onHead(Exchange &exchange);
    MHD_Result onBody(Exchange &exchange, const char *data, size_t size);
    MHD_Result onComplete(Exchange &exchange);
    void awaitLater(Exchange &exchange, const Later &later);
    QHostAddress clientOf(MHD_Connection *connection, const QHostAddress &peer) const;
    bool isTrusted(const QHostAddress &peer) const;
    void connectionStarted(MHD_Connection *connection, void **context);
    void connectionClosed(void **context);
    void markIdle(Peer &peer);
    void markBusy(Peer &peer);
    void makeRoom();

    static void *onUri(void *self, const char *uri, MHD_Connection *connection);
    static MHD_Result onAccess(void *self, MHD_Connection *connection, const char *url, const char *method, const char *version,
                               const char *upload, size_t *uploadSize, void **context);
    static void onCompleted(void *self, MHD_Connection *connection, void **context, MHD_RequestTerminationCode reason);
    static void onConnection(void *self, MHD_Connection *connection, void **context, MHD_ConnectionNotificationCode event);
    static MHD_Result onAccept(void *self, const struct sockaddr *address, socklen_t length);

    QList<Route> m_routes;
    MHD_Daemon *m_daemon = nullptr;
    Limits m_limits;
    quint16 m_port = 0;
    QString m_error;
    ServerMetrics *m_metrics = nullptr;

    // Touched only on the server's thread.
    int m_open = 0;
    int m_closing = 0;
    std::list<Peer *> m_idle; // oldest first: open connections with no request head complete
    QHash<QByteArray, int> m_perAddress;

    // Answers awaited from other threads.
    std::mutex m_awaitedMutex;
    std::condition_variable m_awaitedDone;
    int m_awaited = 0;
};

} // namespace zotipsd
