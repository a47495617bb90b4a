// SPDX-License-Identifier: Apache-2.0
#include "httpserver.h"

#include "httpconnection.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zotipsd {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

QString listenError(int error, const QString &where, quint16 port)
{
    switch (error) {
    case EADDRINUSE:
        return QStringLiteral("%1 is in use: another program listens there (\"ss -ltnp 'sport = :%2'\" names it); stop it, "
                              "or give another --listen").arg(where).arg(port);
    case EACCES:
        return QStringLiteral("no permission to listen on %1: a port below 1024 needs root or the CAP_NET_BIND_SERVICE capability "
                              "(\"setcap cap_net_bind_service=+ep zotipsd\"); or listen above 1023, behind a reverse proxy").arg(where);
    case EADDRNOTAVAIL:
        return QStringLiteral("%1 is not an address of this machine (\"ip -brief address\" lists them)").arg(where);
    default:
        return QStringLiteral("cannot listen on %1: %2").arg(where, QString::fromLocal8Bit(std::strerror(error)));
    }
}

// The listening socket is ours rather than the library's so that a failure can say why.
int openListeningSocket(const QHostAddress &address, quint16 port, QString *error)
{
    sockaddr_storage storage = {};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6->sin6_addr, &bytes, sizeof bytes);
        length = sizeof *v6;
    } else {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *v4;
    }
    const QString where = address.protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
                              : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, 1024) != 0) {
        *error = listenError(errno, where, port);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

struct HttpServer::Loop
{
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> running = asio::make_work_guard(io);
    tcp::acceptor acceptor{io};
    asio::steady_timer retry{io};
    std::thread thread;

    void accept(HttpServer &server);
};

// Past the connection limit a connection is closed as soon as it is taken; when the process is
// out of descriptors, accepting waits a moment instead of spinning.
void HttpServer::Loop::accept(HttpServer &server)
{
    acceptor.async_accept([this, &server](const boost::system::error_code &error, tcp::socket socket) {
        if (error == asio::error::operation_aborted)
            return;
        if (error) {
            retry.expires_after(std::chrono::milliseconds(50));
            retry.async_wait([this, &server](const boost::system::error_code &waited) {
                if (!waited)
                    accept(server);
            });
            return;
        }
        boost::system::error_code ignored;
        const tcp::endpoint remote = socket.remote_endpoint(ignored);
        socket.set_option(tcp::no_delay(true), ignored);
        if (server.m_open < server.m_limits.maxConnections) {
            const QHostAddress peer(remote.data());
            auto connection = std::make_shared<HttpConnection>(server, std::move(socket), peer);
            connection->peer().address = clientKey(peer);
            if (server.admit(connection->peer(), peer))
                connection->start();
        }
        accept(server);
    });
}

QByteArray HttpServer::clientKey(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QByteArray(reinterpret_cast<const char *>(&v4), sizeof v4);
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(&v6), 8);
}

HttpServer::HttpServer() = default;

HttpServer::~HttpServer()
{
    if (!m_loop)
        return;
    asio::post(m_loop->io, [this] {
        boost::system::error_code ignored;
        m_loop->acceptor.close(ignored);
        m_loop->retry.cancel();
    });
    {
        std::unique_lock lock(m_awaitedMutex);
        m_awaitedDone.wait(lock, [this] { return m_awaited == 0; });
    }
    // The answers just handed over go out first; every connection closes with the loop.
    asio::post(m_loop->io, [this] {
        m_stopping = true;
        m_loop->io.stop();
    });
    m_loop->thread.join();
    m_loop.reset();
}

void HttpServer::route(const QByteArray &method, const QByteArray &path, qsizetype maxBody, Handler handler, Body body)
{
    m_routes.append({method, path, maxBody, std::move(handler), body});
}

bool HttpServer::listen(const QHostAddress &address, quint16 port, const Limits &limits)
{
    m_limits = limits;
    const int fd = openListeningSocket(address, port, &m_error);
    if (fd < 0)
        return false;
    auto loop = std::make_unique<Loop>();
    boost::system::error_code error;
    loop->acceptor.assign(address.protocol() == QAbstractSocket::IPv6Protocol ? tcp::v6() : tcp::v4(), fd, error);
    if (error) {
        ::close(fd);
        m_error = QStringLiteral("cannot listen: %1").arg(QString::fromStdString(error.message()));
        return false;
    }
    m_port = loop->acceptor.local_endpoint(error).port();
    m_loop = std::move(loop);
    m_loop->accept(*this);
    m_loop->thread = std::thread([loop = m_loop.get()] { loop->io.run(); });
    return true;
}

bool HttpServer::Route::matches(const QByteArray &wanted) const
{
    return path.endsWith('/') ? wanted.startsWith(path) && wanted.size() > path.size() : wanted == path;
}

const HttpServer::Route *HttpServer::find(const QByteArray &method, const QByteArray &path) const
{
    const QByteArray wanted = method == "HEAD" ? QByteArrayLiteral("GET") : method;
    for (const Route &route : m_routes) {
        if (route.method == wanted && route.matches(path))
            return &route;
    }
    return nullptr;
}

// The methods a path takes, for the Allow header; empty when no route has the path.
QByteArray HttpServer::allowedMethods(const QByteArray &path) const
{
    QByteArray allowed;
    for (const Route &route : m_routes) {
        if (!route.matches(path))
            continue;
        if (!allowed.isEmpty())
            allowed += ", ";
        allowed += route.method == "GET" ? QByteArrayLiteral("GET, HEAD") : route.method;
    }
    return allowed;
}

void HttpServer::countAnswer(const Route *route, int status, ServerMetrics::Clock::time_point started)
{
    if (!m_metrics)
        return;
    static const QByteArray kNoRoute = QByteArrayLiteral("none");
    m_metrics->requestAnswered(route ? route->method : kNoRoute, route ? route->path : kNoRoute, status,
                               ServerMetrics::Clock::now() - started);
}

void HttpServer::awaitLater(const std::shared_ptr<HttpConnection> &connection, const Later &later)
{
    {
        std::lock_guard lock(m_awaitedMutex);
        ++m_awaited;
    }
    // Called on whichever thread has the answer, which goes to the connection on the server's. The
    // function may be kept, copied, after the call: the connection is taken out of it, so that it
    // ends on the server's thread.
    // A connection that waits for its answer is taken for one that waits for a request when room is
    // made: its wait is bound by the deadline of whatever answers it, within the idle timeout.
    markIdle(connection->peer());
    auto waiting = std::make_shared<std::shared_ptr<HttpConnection>>(connection);
    later([this, waiting](HttpReply reply) {
        asio::post(m_loop->io, [connection = std::move(*waiting), reply = std::move(reply)]() mutable {
            connection->answerLater(std::move(reply));
        });
        std::lock_guard lock(m_awaitedMutex);
        if (--m_awaited == 0)
            m_awaitedDone.notify_all();
    });
}

bool HttpServer::isTrusted(const QHostAddress &peer) const
{
    return std::any_of(m_limits.trustedProxies.cbegin(), m_limits.trustedProxies.cend(),
                       [&peer](const QHostAddress &proxy) { return proxy.isEqual(peer, QHostAddress::TolerantConversion); });
}

// Behind trusted proxies the client is the last address in X-Forwarded-For that no trusted proxy
// added; a client can put anything before it.
QHostAddress HttpServer::clientOf(const HttpRequest &request, const QHostAddress &peer) const
{
    if (!isTrusted(peer))
        return peer;
    const QByteArray forwarded = request.header("X-Forwarded-For");
    if (forwarded.isEmpty())
        return peer;
    const QList<QByteArray> hops = forwarded.split(',');
    QHostAddress client = peer;
    for (auto hop = hops.crbegin(); hop != hops.crend(); ++hop) {
        const QHostAddress address(QString::fromLatin1(hop->trimmed()));
        if (address.isNull())
            break;
        client = address;
        if (!isTrusted(address))
            break;
    }
    return client;
}

QByteArray HttpServer::forwardedProtocol(const HttpRequest &request)
{
    return request.header("X-Forwarded-Proto").split(',').constLast().trimmed().toLower();
}

// The Date header's value, made once a second.
const QByteArray &HttpServer::date()
{
    const std::time_t now = std::time(nullptr);
    if (now == m_dateSecond)
        return m_date;
    static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc = {};
    gmtime_r(&now, &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                  utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    m_dateSecond = now;
    m_date = text;
    return m_date;
}

// The per-address cap leaves a trusted proxy alone, which would otherwise count as one client.
bool HttpServer::admit(Peer &peer, const QHostAddress &address)
{
    if (!isTrusted(address) && m_perAddress.value(peer.address) >= m_limits.maxConnectionsPerAddress)
        return false;
    peer.admitted = true;
    ++m_open;
    ++m_perAddress[peer.address];
    markIdle(peer);
    makeRoom();
    return true;
}

void HttpServer::connectionClosed(Peer &peer)
{
    if (!peer.admitted)
        return;
    peer.admitted = false;
    markBusy(peer);
    if (peer.closing)
        --m_closing;
    if (--m_perAddress[peer.address] <= 0)
        m_perAddress.remove(peer.address);
    --m_open;
}

void HttpServer::markIdle(Peer &peer)
{
    if (peer.idle)
        return;
    peer.idleAt = m_idle.insert(m_idle.end(), &peer);
    peer.idle = true;
}

void HttpServer::markBusy(Peer &peer)
{
    if (!peer.idle)
        return;
    m_idle.erase(peer.idleAt);
    peer.idle = false;
}

// Near the limit the connections that have waited longest without a request, or for an answer,
// are closed, so that silent or slow clients, or those waiting on a stalled store, cannot keep out
// those that send a request.
void HttpServer::makeRoom()
{
    const int pressure = m_limits.maxConnections - std::max(1, m_limits.maxConnections / 10);
    const int target = m_limits.maxConnections - std::max(1, m_limits.maxConnections / 5);
    if (m_open - m_closing <= pressure)
        return;
    for (int open = m_open - m_closing; open > target && m_idle.size() > 1; --open) {
        Peer *oldest = m_idle.front();
        markBusy(*oldest); // not chosen twice; it goes once its pending work ends
        oldest->closing = true;
        ++m_closing;
        oldest->connection->close();
    }
}

} // namespace zotipsd
