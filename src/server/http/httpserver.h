// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "httpreply.h"
#include "httprequest.h"
#include "servermetrics.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

namespace boost::asio {
class io_context;
}

namespace zotipsd {

class HttpConnection;

// HTTP/1.1 on Boost.Beast's parser, in one thread of its own waiting on epoll: the bounds of a
// request's head and body, connection timeouts, per-connection ordering and the connection
// limits, with routes on top. A handler answers at once, or later: it then gets a function to
// call, once, from any thread, with the answer, and the connection waits for it without a
// thread, so a slow store holds none and later requests on that connection wait their turn.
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
    // A request's head must come whole within the idle timeout of the wait for it. A body must keep
    // coming within the idle timeout of each read, and once kBodyGrace has passed since its head,
    // at kMinBodyBytesPerSecond on average: a 4 MiB upload at 1 Mbit/s comes at 128 KiB/s, while a
    // body that trickles a byte at a time is closed after the grace.
    static constexpr std::chrono::seconds kBodyGrace{10};
    static constexpr qint64 kMinBodyBytesPerSecond = 8 * 1024;

    HttpServer();
    // Waits for the answers still awaited, then closes every connection.
    ~HttpServer();

    // How a route takes its body: as the bytes sent, or read as a url-encoded or multipart form
    // into HttpRequest::form.
    enum class Body { Bytes, Form };

    // path ending in '/' matches every path below it. HEAD is taken wherever GET is.
    void route(const QByteArray &method, const QByteArray &path, qsizetype maxBody, Handler handler, Body body = Body::Bytes);

    // What one client is counted as, by the per-address cap and the sign-in throttle: an IPv4
    // address (or an IPv4-mapped one) by its 32 bits, an IPv6 one by its /64, which one client
    // usually holds whole.
    static QByteArray clientKey(const QHostAddress &address);

    // Listens on address:port (0: a free port); false with a reason and a remedy in error().
    bool listen(const QHostAddress &address, quint16 port, const Limits &limits);
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }
    int openConnections() const { return m_open; }
    // Counts every answer, by its route and status, from the request's head to the answer.
    void setMetrics(ServerMetrics *metrics) { m_metrics = metrics; }

private:
    friend class HttpConnection;

    struct Route
    {
        QByteArray method;
        QByteArray path;
        qsizetype maxBody;
        Handler handler;
        Body body;

        bool matches(const QByteArray &wanted) const;
    };

    // What the server keeps of each open connection, on its thread.
    struct Peer
    {
        HttpConnection *connection;
        QByteArray address; // the key of the per-address count
        std::list<Peer *>::iterator idleAt;
        bool idle = false;
        bool closing = false;  // closed to make room
        bool admitted = false; // counted in the open connections, until closed
    };

    const Route *find(const QByteArray &method, const QByteArray &path) const;
    QByteArray allowedMethods(const QByteArray &path) const;
    void countAnswer(const Route *route, int status, ServerMetrics::Clock::time_point started);
    void awaitLater(const std::shared_ptr<HttpConnection> &connection, const Later &later);
    QHostAddress clientOf(const HttpRequest &request, const QHostAddress &peer) const;
    // The scheme the nearest proxy saw: the last of X-Forwarded-Proto's values.
    static QByteArray forwardedProtocol(const HttpRequest &request);
    bool isTrusted(const QHostAddress &peer) const;
    const QByteArray &date();

    // Counts a new connection in, or false when its address has its share already.
    bool admit(Peer &peer, const QHostAddress &address);
    void connectionClosed(Peer &peer);
    void markIdle(Peer &peer);
    void markBusy(Peer &peer);
    void makeRoom();

    QList<Route> m_routes;
    Limits m_limits;
    quint16 m_port = 0;
    QString m_error;
    ServerMetrics *m_metrics = nullptr;

    // Touched only on the server's thread.
    std::atomic<int> m_open{0};
    int m_closing = 0;
    std::list<Peer *> m_idle; // oldest first: open connections with no request head complete, or awaiting an answer
    QHash<QByteArray, int> m_perAddress;
    bool m_stopping = false;
    qint64 m_dateSecond = -1;
    QByteArray m_date;

    // Answers awaited from other threads.
    std::mutex m_awaitedMutex;
    std::condition_variable m_awaitedDone;
    int m_awaited = 0;

    struct Loop;
    std::unique_ptr<Loop> m_loop; // the event loop, its listener and its thread
};

} // namespace zotipsd
