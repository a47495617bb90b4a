// SPDX-License-Identifier: Apache-2.0
// The HTTP layer prototype on Boost.Beast: the same bytes as the other prototypes from one thread,
// one request at a time per connection, a parser with head and body limits, a deadline per
// connection and a connection limit of our own; /data.do is answered about 1 ms later, as a commit
// would. Usage: beast_layer PORT FOLDER
#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Path to contents and content type. Filled in main before the first accept and not changed
// afterwards, because answers point straight into these strings.
std::map<std::string, std::pair<std::string, const char *>> files;
// Sessions alive now, counted by Session's constructor and destructor. A plain int is enough, as
// all handlers run on the one thread in io.run().
int openSessions = 0;

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One connection, looping through read, onRead and write, and back to read while it is kept alive.
// No one holds the session but its pending handler: each captures a shared_ptr, and when a handler
// returns without starting another operation the session dies and its socket closes.
class Session : public std::enable_shared_from_this<Session>
{
public:
    explicit Session(tcp::socket socket) : m_stream(std::move(socket)), m_timer(m_stream.get_executor()) { ++openSessions; }
    ~Session() { --openSessions; }

    void read()
    {
        // A parser reads a single message, so each request needs a new one. m_buffer is kept, as
        // it may already hold the start of the next request.
        m_parser.emplace();
        m_parser->header_limit(16 * 1024);
        m_parser->body_limit(5 * 1024 * 1024);
        // Set anew for each request and not again for the answer, so reading and writing together
        // have these ten seconds.
        m_stream.expires_after(std::chrono::seconds(10));
        http::async_read(m_stream, m_buffer, *m_parser, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->onRead(error);
        });
    }

private:
    void onRead(beast::error_code error)
    {
        // The peer has left or the deadline has passed, so there is no one to answer; returning
        // releases the session.
        if (error == http::error::end_of_stream || error == beast::error::timeout || error == asio::error::eof)
            return;
        if (error == http::error::header_limit)
            return fail(http::status::request_header_fields_too_large);
        if (error == http::error::body_limit)
            return fail(http::status::payload_too_large);
        if (error)
            return fail(http::status::bad_request);
        const auto &request = m_parser->get();
        // Beast writes the version as major * 10 + minor: 11 is HTTP/1.1.
        if (request.version() != 10 && request.version() != 11)
            return fail(http::status::http_version_not_supported);
        if (request.version() == 11 && request.find(http::field::host) == request.end())
            return fail(http::status::bad_request);
        const std::string target(request.target());
        // Cuts the query off: "/data.do?act=x" becomes "/data.do". With no '?' find gives npos and
        // the whole target is kept.
        const std::string path = target.substr(0, target.find('?'));
        // Comes before the method check, which would answer these POSTs with 405 instead of 401.
        // rfind from position 0 tests the prefix only.
        if (request.method() == http::verb::post && path.rfind("/admin/", 0) == 0)
            return send(http::status::unauthorized, "token needed\n", "text/plain");
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            auto answer = std::make_shared<http::response<http::string_body>>(http::status::method_not_allowed, 11, "method not allowed\n");
            answer->set(http::field::allow, "GET, HEAD");
            return write(answer);
        }
        if (path == "/data.do") {
            m_timer.expires_after(std::chrono::milliseconds(1));
            // No read or write is pending during the wait; the captured pointer alone keeps the
            // session alive.
            m_timer.async_wait([self = shared_from_this()](beast::error_code) { self->send(http::status::ok, "ok\n", "text/plain"); });
            return;
        }
        const auto file = files.find(path);
        if (file == files.end())
            return send(http::status::not_found, "not found\n", "text/plain");
        // The same headers as for GET, with the file's length but no body.
        if (request.method() == http::verb::head) {
            auto answer = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
            answer->set(http::field::content_type, file->second.second);
            answer->content_length(file->second.first.size());
            answer->keep_alive(request.keep_alive());
            return write(answer);
        }
        // The span refers to the bytes in files, so a large image isn't copied for each request.
        auto answer = std::make_shared<http::response<http::span_body<const char>>>(http::status::ok, 11);
        answer->set(http::field::content_type, file->second.second);
        answer->body() = {file->second.first.data(), file->second.first.size()};
        answer->prepare_payload();
        answer->keep_alive(request.keep_alive());
        write(answer);
    }

    void send(http::status status, const char *body, const char *type)
    {
        auto answer = std::make_shared<http::response<http::string_body>>(status, 11, body);
        answer->set(http::field::content_type, type);
        answer->prepare_payload();
        answer->keep_alive(m_parser->get().keep_alive());
        write(answer);
    }

    // Refuses and closes: after a request that couldn't be read to its end, where the next one
    // begins is unknown.
    void fail(http::status status)
    {
        auto answer = std::make_shared<http::response<http::string_body>>(status, 11, "refused\n");
        answer->prepare_payload();
        answer->keep_alive(false);
        write(answer);
    }

    template<typename Answer>
    void write(std::shared_ptr<Answer> answer)
    {
        // async_write takes the message by reference, so the handler holds the answer until the
        // last byte is out.
        http::async_write(m_stream, *answer, [self = shared_from_this(), answer](beast::error_code error, std::size_t) {
            if (!error && answer->keep_alive())
                return self->read();
            // Ends the sending side once the answer is written or has failed; the session is then
            // released with the handler.
            self->m_stream.socket().shutdown(tcp::socket::shutdown_send, error);
        });
    }

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    asio::steady_timer m_timer;
};

// Keeps one accept pending at a time and starts the next from its handler. The acceptor is
// captured by reference and must outlive io.run().
void accept(tcp::acceptor &acceptor)
{
    acceptor.async_accept([&acceptor](beast::error_code error, tcp::socket socket) {
        // With 999 sessions open a connection becomes the 1,000th; with 1,000 open the socket is
        // dropped, and so closed, when the handler returns.
        if (!error && openSessions < 1000)
            std::make_shared<Session>(std::move(socket))->read();
        accept(acceptor);
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const std::string folder = argv[2];
    files["/tipsConf/getTipsInfo.do"] = {readFile(folder + "/tips.json"), "application/json"};
    for (const char *name : {"small.png", "large.png", "big.png"})
        files[std::string("/img/") + name] = {readFile(folder + "/" + name), "image/png"};
    asio::io_context io(1);
    // Port 0 is possible too, which is why the port printed below is read back from the acceptor.
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(argv[1]))});
    acceptor.listen(1024);
    std::printf("listening on port %u\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    // Must come before run(), which returns at once when no work is pending.
    accept(acceptor);
    io.run();
}
