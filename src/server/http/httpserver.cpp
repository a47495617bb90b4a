// SPDX-License-Identifier: Apache-2.0
#include "httpserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace zotipsd {

struct HttpServer::Exchange
{
    HttpRequest request;
    const Route *route = nullptr;
    bool headSeen = false;
    bool answered = false; // an answer went before the end of the body, which is dropped
    bool tooLarge = false; // past its route's bound: the rest is dropped, then answered 413
    qsizetype received = 0;
    MHD_PostProcessor *form = nullptr;
    std::optional<HttpReply> later; // the awaited answer, once it came
    ServerMetrics::Clock::time_point started = ServerMetrics::Clock::now();

    ~Exchange()
    {
        if (form)
            MHD_destroy_post_processor(form);
    }
};

struct HttpServer::Peer
{
    MHD_Connection *connection;
    QByteArray address; // the peer's address bytes, the key of the per-address count
    std::list<Peer *>::iterator idleAt;
    bool idle = false;
    bool closing = false; // shut down to make room
};

namespace {

QByteArray addressKey(const sockaddr *address)
{
    if (address->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        return QByteArray(reinterpret_cast<const char *>(&v6->sin6_addr), sizeof v6->sin6_addr);
    }
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
    return QByteArray(reinterpret_cast<const char *>(&v4->sin_addr), sizeof v4->sin_addr);
}

const sockaddr *peerAddress(MHD_Connection *connection)
{
    return MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)->client_addr;
}

void *socketContextOf(MHD_Connection *connection)
{
    return MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context;
}

HttpReply bodyTooLarge()
{
    return textReply(413, QByteArrayLiteral("the request's body is too large\n")).withHeader("Connection", "close");
}

bool isForm(const QByteArray &contentType)
{
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "application/x-www-form-urlencoded" || type == "multipart/form-data";
}

MHD_Result collectField(void *cls, MHD_ValueKind, const char *key, const char *fileName, const char *, const char *, const char *data,
                        uint64_t, size_t size)
{
    auto *request = static_cast<HttpRequest *>(cls);
    request->form[QByteArray(key)].append(data, qsizetype(size));
    if (fileName)
        request->fileNames.insert(QByteArray(key), QByteArray(fileName));
    return MHD_YES;
}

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

HttpServer::HttpServer() = default;

HttpServer::~HttpServer()
{
    if (!m_daemon)
        return;
    const int listening = MHD_quiesce_daemon(m_daemon); // now ours to close
    {
        std::unique_lock lock(m_awaitedMutex);
        m_awaitedDone.wait(lock, [this] { return m_awaited == 0; });
    }
    MHD_stop_daemon(m_daemon);
    if (listening >= 0)
        ::close(listening);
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
    // poll(), not the library's epoll mode: under wrk, epoll mode stalled at 256 and at 512 kept
    // connections (about 1,400 answers/s instead of 140,000; the thread slept in epoll_wait with
    // requests waiting), while poll held 80,000 to 140,000/s from 64 to 1,000 connections.
    unsigned flags = MHD_USE_POLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO;
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        flags |= MHD_USE_IPv6;
    m_daemon = MHD_start_daemon(
        flags, 0, &HttpServer::onAccept, this, &HttpServer::onAccess, this,
        MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_CONNECTION_LIMIT, unsigned(limits.maxConnections),
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(limits.idleTimeoutSeconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeadMemory,
        MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_URI_LOG_CALLBACK, &HttpServer::onUri, this,
        MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::onCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &HttpServer::onConnection, this,
        MHD_OPTION_END);
    if (!m_daemon) {
        ::close(fd);
        m_error = QStringLiteral("the HTTP library could not start on the socket");
        return false;
    }
    m_port = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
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

// Every answer goes through here, so that each is counted once, under the route that took it.
MHD_Result HttpServer::answer(Exchange &exchange, const HttpReply &reply)
{
    exchange.answered = true;
    if (m_metrics) {
        static const QByteArray kNoRoute = QByteArrayLiteral("none");
        const Route *route = exchange.route;
        m_metrics->requestAnswered(route ? route->method : kNoRoute, route ? route->path : kNoRoute, reply.status,
                                   ServerMetrics::Clock::now() - exchange.started);
    }
    return queue(exchange.request.connection, reply);
}

MHD_Result HttpServer::queue(MHD_Connection *connection, const HttpReply &reply)
{
    auto *bytes = new QByteArray(reply.body);
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        size_t(bytes->size()), const_cast<char *>(bytes->constData()), [](void *cls) { delete static_cast<QByteArray *>(cls); }, bytes);
    if (!reply.contentType.isEmpty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.constData());
    for (const auto &header : reply.headers)
        MHD_add_response_header(response, header.first.constData(), header.second.constData());
    const MHD_Result queued = MHD_queue_response(connection, unsigned(reply.status), response);
    MHD_destroy_response(response);
    return queued;
}

void *HttpServer::onUri(void *self, const char *uri, MHD_Connection *connection)
{
    Q_UNUSED(self);
    auto *exchange = new Exchange;
    const QByteArray target(uri);
    const qsizetype question = target.indexOf('?');
    exchange->request.path = question < 0 ? target : target.left(question);
    exchange->request.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
    exchange->request.connection = connection;
    return exchange;
}

MHD_Result HttpServer::onAccess(void *self, MHD_Connection *connection, const char *, const char *method, const char *,
                                const char *upload, size_t *uploadSize, void **context)
{
    auto *server = static_cast<HttpServer *>(self);
    auto *exchange = static_cast<Exchange *>(*context);
    if (!exchange->headSeen) {
        exchange->headSeen = true;
        exchange->request.method = method;
        if (auto *peer = static_cast<Peer *>(socketContextOf(connection)))
            server->markBusy(*peer);
        return server->onHead(*exchange);
    }
    if (*uploadSize > 0) {
        const MHD_Result result = server->onBody(*exchange, upload, *uploadSize);
        *uploadSize = 0;
        return result;
    }
    return server->onComplete(*exchange);
}

MHD_Result HttpServer::onHead(Exchange &exchange)
{
    HttpRequest &request = exchange.request;
    const auto refuse = [&](const HttpReply &reply) { return answer(exchange, reply); };
    // The library lets chunked framing win over a Content-Length beside it; a proxy in front may
    // not agree, which is how a second request is smuggled in the first one's body.
    const int lengths = request.headerCount(MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (lengths > 1 || (lengths == 1 && request.headerCount(MHD_HTTP_HEADER_TRANSFER_ENCODING) > 0))
        return refuse(textReply(400, QByteArrayLiteral("the request's length is given more than once\n")).withHeader("Connection", "close"));
    exchange.route = find(request.method, request.path);
    if (!exchange.route) {
        const QByteArray allowed = allowedMethods(request.path);
        if (allowed.isEmpty())
            return refuse(textReply(404, QByteArrayLiteral("not found\n")));
        return refuse(textReply(405, QByteArrayLiteral("method not allowed\n")).withHeader("Allow", allowed));
    }
    bool isNumber = false;
    const qint64 length = request.header(MHD_HTTP_HEADER_CONTENT_LENGTH).toLongLong(&isNumber);
    if (isNumber && length > exchange.route->maxBody)
        return refuse(bodyTooLarge());
    request.client = clientOf(request.connection, QHostAddress(peerAddress(request.connection)));
    if (exchange.route->body == Body::Form && isForm(request.header(MHD_HTTP_HEADER_CONTENT_TYPE)))
        exchange.form = MHD_create_post_processor(request.connection, 4096, &collectField, &request);
    return MHD_YES;
}

MHD_Result HttpServer::onBody(Exchange &exchange, const char *data, size_t size)
{
    if (exchange.answered)
        return MHD_YES;
    exchange.received += qsizetype(size);
    // A chunked body shows its size only as it comes, and the library takes no answer before its
    // end: the rest is read and dropped so that the 413 reaches its sender, up to as much again as
    // the bound; a client that goes on sending past that is cut off.
    if (exchange.received > exchange.route->maxBody) {
        exchange.tooLarge = true;
        return exchange.received > 2 * exchange.route->maxBody ? MHD_NO : MHD_YES;
    }
    if (exchange.form)
        return MHD_post_process(exchange.form, data, size);
    exchange.request.body.append(data, qsizetype(size));
    return MHD_YES;
}

MHD_Result HttpServer::onComplete(Exchange &exchange)
{
    if (exchange.answered)
        return MHD_YES;
    if (exchange.tooLarge)
        return answer(exchange, bodyTooLarge());
    if (exchange.later)
        return answer(exchange, *exchange.later);
    if (exchange.form) {
        // The url-encoded reader holds its last field back until it is destroyed.
        MHD_destroy_post_processor(exchange.form);
        exchange.form = nullptr;
    }
    Answer handled = exchange.route->handler(exchange.request);
    if (auto *reply = std::get_if<HttpReply>(&handled))
        return answer(exchange, *reply);
    awaitLater(exchange, std::get<Later>(handled));
    return MHD_YES;
}

void HttpServer::awaitLater(Exchange &exchange, const Later &later)
{
    {
        std::lock_guard lock(m_awaitedMutex);
        ++m_awaited;
    }
    MHD_Connection *connection = exchange.request.connection;
    MHD_suspend_connection(connection);
    // Called on whichever thread has the answer; the connection is ours until it is resumed.
    later([this, &exchange, connection](HttpReply reply) {
        exchange.later = std::move(reply);
        MHD_resume_connection(connection);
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
QHostAddress HttpServer::clientOf(MHD_Connection *connection, const QHostAddress &peer) const
{
    if (!isTrusted(peer))
        return peer;
    const char *forwarded = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Forwarded-For");
    if (!forwarded)
        return peer;
    const QList<QByteArray> hops = QByteArray(forwarded).split(',');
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

void HttpServer::onCompleted(void *self, MHD_Connection *connection, void **context, MHD_RequestTerminationCode)
{
    delete static_cast<Exchange *>(*context);
    *context = nullptr;
    if (auto *peer = static_cast<Peer *>(socketContextOf(connection)))
        static_cast<HttpServer *>(self)->markIdle(*peer);
}

void HttpServer::onConnection(void *self, MHD_Connection *connection, void **context, MHD_ConnectionNotificationCode event)
{
    auto *server = static_cast<HttpServer *>(self);
    if (event == MHD_CONNECTION_NOTIFY_STARTED)
        server->connectionStarted(connection, context);
    else
        server->connectionClosed(context);
}

// The library's own per-address limit would count a trusted proxy as one client.
MHD_Result HttpServer::onAccept(void *self, const sockaddr *address, socklen_t)
{
    auto *server = static_cast<HttpServer *>(self);
    if (server->isTrusted(QHostAddress(address)))
        return MHD_YES;
    return server->m_perAddress.value(addressKey(address)) < server->m_limits.maxConnectionsPerAddress ? MHD_YES : MHD_NO;
}

void HttpServer::connectionStarted(MHD_Connection *connection, void **context)
{
    auto *peer = new Peer{connection, addressKey(peerAddress(connection)), {}, false, false};
    *context = peer;
    ++m_open;
    ++m_perAddress[peer->address];
    markIdle(*peer);
    makeRoom();
}

void HttpServer::connectionClosed(void **context)
{
    auto *peer = static_cast<Peer *>(*context);
    if (!peer)
        return;
    markBusy(*peer);
    if (peer->closing)
        --m_closing;
    if (--m_perAddress[peer->address] <= 0)
        m_perAddress.remove(peer->address);
    --m_open;
    delete peer;
    *context = nullptr;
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

// The library refuses connections past its limit, whoever holds the others: near the limit the
// connections that have waited longest without a request are closed, so that silent or slow
// clients cannot keep out those that send one.
void HttpServer::makeRoom()
{
    const int pressure = m_limits.maxConnections - std::max(1, m_limits.maxConnections / 10);
    const int target = m_limits.maxConnections - std::max(1, m_limits.maxConnections / 5);
    if (m_open - m_closing <= pressure)
        return;
    for (int open = m_open - m_closing; open > target && m_idle.size() > 1; --open) {
        Peer *oldest = m_idle.front();
        markBusy(*oldest); // not chosen twice; it goes when the library sees the socket shut
        oldest->closing = true;
        ++m_closing;
        ::shutdown(MHD_get_connection_info(oldest->connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd, SHUT_RDWR);
    }
}

} // namespace zotipsd
