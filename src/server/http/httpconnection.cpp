// SPDX-License-Identifier: Apache-2.0
#include "httpconnection.h"

#include "formdecoder.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <array>
#include <cctype>
#include <limits>
#include <optional>

namespace zotipsd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A closed connection's last answer is given this long to reach the client while what it still
// sends is read and dropped; closing with unread bytes would reset the connection first.
constexpr auto kLingerSilence = std::chrono::seconds(2);
constexpr auto kLingerAtMost = std::chrono::seconds(5);
// Above this, a connection's read buffer is given back once its request is done, so that an idle
// connection holds little.
constexpr size_t kIdleBuffer = 4096;
constexpr size_t kBodyBuffer = 64 * 1024;
// An answer goes out in pieces of at most this, each within the idle timeout: a 262 KB image in
// one call where the socket takes it.
constexpr size_t kWritePiece = 4 * 1024 * 1024;

bool isParseError(const beast::error_code &error)
{
    return error.category() == make_error_code(http::error::bad_method).category() && error != http::error::end_of_stream
           && error != http::error::partial_message;
}

QByteArray bytesOf(beast::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// "HTTP/" followed by a digit, a dot and a digit: a version, if not one served here.
bool isVersion(const QByteArray &token)
{
    return token.size() == 8 && token.startsWith("HTTP/") && std::isdigit(static_cast<unsigned char>(token.at(5))) && token.at(6) == '.'
           && std::isdigit(static_cast<unsigned char>(token.at(7)));
}

HttpReply bodyTooLarge()
{
    return textReply(413, QByteArrayLiteral("the request's body is too large\n"));
}

// A body's framing as nginx takes it: its length given once, chunked the only transfer coding,
// given once, and none in HTTP/1.0. The parser takes a body of another coding for none, so its
// bytes would be read as the next request; and a proxy in front may not agree on which length
// wins, which is how a second request is smuggled in the first one's body.
std::optional<HttpReply> framingRefusal(const HttpRequest &request, unsigned version)
{
    const int lengths = request.headerCount("Content-Length");
    const int codings = request.headerCount("Transfer-Encoding");
    if (codings > 1)
        return textReply(400, QByteArrayLiteral("the request's transfer coding is given more than once\n"));
    if (codings == 1 && version == 10)
        return textReply(400, QByteArrayLiteral("a request in HTTP/1.0 has no transfer coding\n"));
    if (codings == 1 && request.header("Transfer-Encoding").trimmed().compare("chunked", Qt::CaseInsensitive) != 0)
        return textReply(501, QByteArrayLiteral("the request's transfer coding is not one this server reads\n"));
    if (lengths > 1 || (lengths == 1 && codings == 1))
        return textReply(400, QByteArrayLiteral("the request's length is given more than once\n"));
    return std::nullopt;
}

bool hasBody(int status)
{
    return status != 204 && status != 304 && status >= 200;
}

} // namespace

HttpConnection::HttpConnection(HttpServer &server, tcp::socket socket, const QHostAddress &peer)
    : m_server(server), m_peer{this, {}, {}, false, false, false}, m_address(peer), m_stream(std::move(socket)),
      m_chunkSink([this](std::uint64_t, beast::string_view data, beast::error_code &) { return keepChunk(data); })
{
}

HttpConnection::~HttpConnection()
{
    m_server.connectionClosed(m_peer);
}

// Out of the server's counts at once: one that waits for an answer lives on until the answer comes,
// without a descriptor.
void HttpConnection::close()
{
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.close();
    m_server.connectionClosed(m_peer);
}

void HttpConnection::readHead()
{
    m_parser.emplace();
    m_parser->header_limit(HttpServer::kHeadMemory);
    // Each route's bound is applied once its head is read. (Boost 1.74 refuses every body when the
    // limit is none, so it is the largest number instead.)
    m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    m_request = HttpRequest();
    m_route = nullptr;
    m_bodyUnread = false;
    m_tooLarge = false;
    m_received = 0;
    if (m_buffer.size() == 0 && m_buffer.capacity() > kIdleBuffer)
        m_buffer.shrink_to_fit();
    m_server.markIdle(m_peer);
    m_stream.expires_after(std::chrono::seconds(m_server.m_limits.idleTimeoutSeconds));
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            [self = shared_from_this()](const beast::error_code &error, size_t parsed) { self->onHead(error, parsed); });
}

void HttpConnection::onHead(const beast::error_code &error, size_t parsed)
{
    m_server.markBusy(m_peer);
    if (error)
        return refuseHead(error, parsed);
    takeRequest();
}

// A head the parser refused is answered as a careful server answers it, and the connection closed;
// a connection that ended or timed out first is just closed. The parser takes the request line
// before the headers, so while nothing is parsed the line is still in the buffer.
void HttpConnection::refuseHead(const beast::error_code &error, size_t parsed)
{
    if (!isParseError(error))
        return;
    m_isHead = false;
    m_keepAlive = false;
    m_started = ServerMetrics::Clock::now();
    if (error == http::error::header_limit && parsed == 0)
        return answer(textReply(414, QByteArrayLiteral("the request's target is too long\n")));
    if (error == http::error::header_limit)
        return answer(textReply(431, QByteArrayLiteral("the request's head is too large\n")));
    const QByteArray buffered = QByteArray::fromRawData(static_cast<const char *>(m_buffer.data().data()), qsizetype(m_buffer.size()));
    if (error == http::error::bad_version && parsed == 0 && isVersion(buffered.left(buffered.indexOf("\r\n")).split(' ').last()))
        return answer(textReply(505, QByteArrayLiteral("HTTP/1.0 and HTTP/1.1 only\n")));
    answer(textReply(400, QByteArrayLiteral("malformed request\n")));
}

void HttpConnection::takeRequest()
{
    const Parser::value_type &message = m_parser->get();
    m_started = ServerMetrics::Clock::now();
    m_isHead = message.method() == http::verb::head;
    m_keepAlive = message.keep_alive();
    if (message.version() == 11 && message.count(http::field::host) == 0) {
        m_keepAlive = false;
        return answer(textReply(400, QByteArrayLiteral("an HTTP/1.1 request needs a Host header\n")));
    }

    m_request.method = bytesOf(message.method_string());
    const QByteArray target = bytesOf(message.target());
    const qsizetype question = target.indexOf('?');
    m_request.path = question < 0 ? target : target.left(question);
    m_request.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
    for (const auto &field : message)
        m_request.headers.append({bytesOf(field.name_string()), bytesOf(field.value())});

    if (const std::optional<HttpReply> refusal = framingRefusal(m_request, message.version())) {
        m_keepAlive = false;
        return answer(*refusal);
    }
    m_bodyUnread = !m_parser->is_done();
    m_route = m_server.find(m_request.method, m_request.path);
    if (!m_route) {
        const QByteArray allowed = m_server.allowedMethods(m_request.path);
        if (allowed.isEmpty())
            return answer(textReply(404, QByteArrayLiteral("not found\n")));
        return answer(textReply(405, QByteArrayLiteral("method not allowed\n")).withHeader("Allow", allowed));
    }
    m_request.client = m_server.clientOf(m_request, m_address);
    m_request.viaHttps = m_server.isTrusted(m_address) && HttpServer::forwardedProtocol(m_request) == "https";
    // A GET's body means nothing: it is answered at once, without waiting for a body that may never
    // come, and the connection closes after the answer, so that the body is never read as a request.
    if (!m_bodyUnread || m_request.method == "GET" || m_isHead)
        return handle();
    const boost::optional<std::uint64_t> length = m_parser->content_length();
    if (length && *length > std::uint64_t(m_route->maxBody))
        return answer(bodyTooLarge());
    // A chunked body shows its size only as it comes: past the bound the rest is read and dropped,
    // so that the 413 reaches a sender that writes its whole request before it reads, up to as much
    // again as the bound; a client that goes on sending past that is cut off.
    m_parser->body_limit(std::uint64_t(m_route->maxBody) * (m_parser->chunked() ? 2 : 1));
    if (m_parser->chunked())
        m_parser->on_chunk_body(m_chunkSink);
    if (!length || *length > kIdleBuffer)
        m_buffer.reserve(kBodyBuffer);
    if (message.version() == 11 && bytesOf(message[http::field::expect]).compare("100-continue", Qt::CaseInsensitive) == 0) {
        static const QByteArray kContinue = QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n");
        m_stream.expires_after(std::chrono::seconds(m_server.m_limits.idleTimeoutSeconds));
        return asio::async_write(m_stream, asio::buffer(kContinue.constData(), size_t(kContinue.size())),
                                 [self = shared_from_this()](const beast::error_code &error, size_t) {
                                     if (!error)
                                         self->readBody();
                                 });
    }
    readBody();
}

// The body is read while it keeps coming: each read within the idle timeout of the one before, and
// past the grace at the least rate on average. Meanwhile the connection waits on its client, and
// is among the first closed near the connection limit.
void HttpConnection::readBody()
{
    m_server.markIdle(m_peer);
    const qint64 read = m_parser->chunked() ? m_received : qint64(m_parser->get().body().size());
    const auto dueBy = m_started + HttpServer::kBodyGrace + std::chrono::milliseconds((read + 1) * 1000 / HttpServer::kMinBodyBytesPerSecond);
    m_stream.expires_at(std::min(std::chrono::steady_clock::now() + std::chrono::seconds(m_server.m_limits.idleTimeoutSeconds), dueBy));
    http::async_read_some(m_stream, m_buffer, *m_parser,
                          [self = shared_from_this()](const beast::error_code &error, size_t) { self->onBody(error); });
}

void HttpConnection::onBody(const beast::error_code &error)
{
    if (error == http::error::body_limit)
        return close();
    if (error)
        return;
    if (!m_parser->is_done())
        return readBody();
    m_server.markBusy(m_peer);
    m_bodyUnread = false;
    if (m_tooLarge)
        return answer(bodyTooLarge().withHeader("Connection", "close"));
    handle();
}

std::size_t HttpConnection::keepChunk(beast::string_view data)
{
    m_received += qsizetype(data.size());
    std::string &body = m_parser->get().body();
    m_tooLarge = m_received > m_route->maxBody;
    if (m_tooLarge)
        std::string().swap(body);
    else
        body.append(data.data(), data.size());
    return data.size();
}

void HttpConnection::handle()
{
    std::string &body = m_parser->get().body();
    const QByteArray contentType = m_request.header("Content-Type");
    if (m_route->body == HttpServer::Body::Form && FormDecoder::isForm(contentType)) {
        if (!FormDecoder::decode(contentType, QByteArray::fromRawData(body.data(), qsizetype(body.size())), &m_request.form,
                                 &m_request.fileNames))
            return answer(textReply(400, QByteArrayLiteral("malformed form\n")));
    } else {
        m_request.body = QByteArray(body.data(), qsizetype(body.size()));
    }
    std::string().swap(body);
    HttpServer::Answer handled = m_route->handler(m_request);
    if (auto *reply = std::get_if<HttpReply>(&handled))
        return answer(*reply);
    m_server.awaitLater(shared_from_this(), std::get<HttpServer::Later>(handled));
}

// Dropped when the connection was closed meanwhile, to make room.
void HttpConnection::answerLater(HttpReply reply)
{
    if (!m_stream.socket().is_open())
        return;
    m_server.markBusy(m_peer);
    answer(reply);
}

// Every answer to a request goes through here, so that each is counted once, under the route
// that took it. A body left unread ends the connection: it is never read as a request.
void HttpConnection::answer(const HttpReply &reply)
{
    m_server.countAnswer(m_route, reply.status, m_started);
    const bool closes = std::any_of(reply.headers.cbegin(), reply.headers.cend(), [](const auto &header) {
        return header.first.compare("Connection", Qt::CaseInsensitive) == 0 && header.second.compare("close", Qt::CaseInsensitive) == 0;
    });
    write(reply, closes || !m_keepAlive || m_bodyUnread || m_server.m_stopping);
}

// The head is written from one buffer rather than through Beast's serializer and its field list:
// with the serializer the one-tip answer fell to 0.82-0.91 of this one's rate (medians of five
// interleaved rounds of wrk, each server on one core), and every user's join asks for one.
void HttpConnection::write(const HttpReply &reply, bool closing)
{
    const bool withBody = hasBody(reply.status);
    m_body = withBody && !m_isHead ? reply.body : QByteArray();
    m_bodyInUse = reply.inUse;
    const beast::string_view reason = http::obsolete_reason(http::int_to_status(unsigned(reply.status)));
    m_head.reserve(256);
    m_head.append("HTTP/1.1 ").append(QByteArray::number(reply.status)).append(' ').append(reason.data(), qsizetype(reason.size()));
    m_head.append("\r\nDate: ").append(m_server.date()).append("\r\n");
    if (!reply.contentType.isEmpty())
        m_head.append("Content-Type: ").append(reply.contentType).append("\r\n");
    if (withBody)
        m_head.append("Content-Length: ").append(QByteArray::number(reply.body.size())).append("\r\n");
    bool saysConnection = false;
    for (const auto &[name, value] : reply.headers) {
        m_head.append(name).append(": ").append(value).append("\r\n");
        saysConnection = saysConnection || name.compare("Connection", Qt::CaseInsensitive) == 0;
    }
    if (!saysConnection && closing)
        m_head += "Connection: close\r\n";
    else if (!saysConnection && m_parser && m_parser->get().version() == 10)
        m_head += "Connection: keep-alive\r\n";
    m_head += "\r\n";
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(m_head.constData(), size_t(m_head.size())),
                                                    asio::buffer(m_body.constData(), size_t(m_body.size()))};
    // Each piece of the answer within the idle timeout of the one before, so that a slow reader of
    // a large image is served and one that stopped reading is closed.
    const auto eachPieceInTime = [this](const beast::error_code &error, size_t) -> size_t {
        m_stream.expires_after(std::chrono::seconds(m_server.m_limits.idleTimeoutSeconds));
        return error ? 0 : kWritePiece;
    };
    asio::async_write(m_stream, buffers, eachPieceInTime, [self = shared_from_this(), closing](const beast::error_code &error, size_t) {
        self->onWritten(error, closing);
    });
}

void HttpConnection::onWritten(const beast::error_code &error, bool closing)
{
    m_head.clear();
    m_body.clear();
    m_bodyInUse.reset();
    if (error)
        return;
    if (closing)
        return lingerThenClose();
    readHead();
}

void HttpConnection::lingerThenClose()
{
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    m_buffer.clear();
    drainUntil(std::chrono::steady_clock::now() + kLingerAtMost);
}

void HttpConnection::drainUntil(std::chrono::steady_clock::time_point until)
{
    m_stream.expires_after(std::min<std::chrono::steady_clock::duration>(kLingerSilence, until - std::chrono::steady_clock::now()));
    m_stream.async_read_some(m_buffer.prepare(kIdleBuffer), [self = shared_from_this(), until](const beast::error_code &error, size_t) {
        if (!error)
            self->drainUntil(until);
    });
}

} // namespace zotipsd
