// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "httpserver.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <optional>

namespace zotipsd {

// One client's connection, on the server's thread: its requests read one at a time, each head
// within the idle timeout of the wait for it and each body read while it keeps coming, and each
// answer written whole before the next request is read, so that a client that does not read
// holds one answer.
// Beast parses the requests and Asio's epoll loop waits on the sockets; the connection's rules are
// ours because no server library on Debian held them under the load desktop clients make: Qt 6.4's
// QHttpServer answers pipelined requests out of order and serves a smuggled one, and the server's
// earlier library held 18.6 KiB for each idle kept connection, fell to 0.17 of its own rate beside
// 9,000 of them and stalled at multiples of 128 ready connections in its epoll mode (about 1,700
// answers a second), where this holds 3.0 KiB each and 0.89 of its rate (docs/zotipsd.md, "The
// HTTP layer").
class HttpConnection : public std::enable_shared_from_this<HttpConnection>
{
public:
    HttpConnection(HttpServer &server, boost::asio::ip::tcp::socket socket, const QHostAddress &peer);
    ~HttpConnection();

    HttpServer::Peer &peer() { return m_peer; }
    void start() { readHead(); }
    // The answer a handler gave later, on the server's thread.
    void answerLater(HttpReply reply);
    // Closed at once, whatever it was doing.
    void close();

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    void readHead();
    void onHead(const boost::beast::error_code &error, size_t parsed);
    void refuseHead(const boost::beast::error_code &error, size_t parsed);
    void takeRequest();
    void readBody();
    void onBody(const boost::beast::error_code &error);
    std::size_t keepChunk(boost::beast::string_view data);
    void handle();
    void answer(const HttpReply &reply);
    void write(const HttpReply &reply, bool closing);
    void onWritten(const boost::beast::error_code &error, bool closing);
    void lingerThenClose();
    void drainUntil(std::chrono::steady_clock::time_point until);

    HttpServer &m_server;
    HttpServer::Peer m_peer;
    QHostAddress m_address;
    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::optional<Parser> m_parser;

    // The request under way.
    HttpRequest m_request;
    const HttpServer::Route *m_route = nullptr;
    bool m_isHead = false;
    bool m_keepAlive = true;
    bool m_bodyUnread = false; // answered before its body, which is then never read
    bool m_tooLarge = false;   // a chunked body past its route's bound: the rest is dropped, then answered 413
    qsizetype m_received = 0;  // of a chunked body
    std::function<std::size_t(std::uint64_t, boost::beast::string_view, boost::beast::error_code &)> m_chunkSink;
    ServerMetrics::Clock::time_point m_started;
    QByteArray m_head; // the answer's head while it is written
    QByteArray m_body;
    std::shared_ptr<const void> m_bodyInUse;
};

} // namespace zotipsd
