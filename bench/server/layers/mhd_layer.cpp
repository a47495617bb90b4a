// SPDX-License-Identifier: Apache-2.0
// The HTTP layer prototype on GNU libmicrohttpd: the same bytes as the other prototypes, from one
// epoll thread; /data.do is answered from a second thread about 1 ms later, as a commit would.
// Usage: mhd_layer PORT FOLDER
#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::map<std::string, MHD_Response *> files;
MHD_Response *okResponse;
std::mutex pendingMutex;
std::condition_variable pendingWake;
std::vector<MHD_Connection *> pending;

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

MHD_Response *responseOf(const std::string &bytes, const char *type)
{
    // The response only points at these bytes and does not copy them, so they sit in a heap string
    // that stays for the whole run, as the response does.
    auto *copy = new std::string(bytes);
    MHD_Response *response = MHD_create_response_from_buffer(copy->size(), copy->data(), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Content-Type", type);
    return response;
}

void committer()
{
    for (;;) {
        std::vector<MHD_Connection *> batch;
        {
            std::unique_lock lock(pendingMutex);
            pendingWake.wait(lock, [] { return !pending.empty(); });
            // Taking the whole batch lets the sleep run without the lock, so answer can add
            // connections meanwhile; those wait for the next round. One added 0.4 ms into a sleep
            // waits the remaining 0.6 ms and then its own 1 ms, about 1.6 ms.
            batch.swap(pending);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (MHD_Connection *connection : batch)
            MHD_resume_connection(connection);
    }
}

MHD_Result answer(void *, MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *, size_t *uploadSize, void **state)
{
    // The first call comes with the head alone; answering then would cost the connection.
    static int headSeen;
    static MHD_Response *tooLarge = responseOf("too large\n", "text/plain");
    const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    // The declared length is judged before the body is read: 5242880 bytes pass, 5242881 get a
    // 413.
    if (*state == nullptr) {
        if (length && std::strtoull(length, nullptr, 10) > 5 * 1024 * 1024)
            return MHD_queue_response(connection, MHD_HTTP_CONTENT_TOO_LARGE, tooLarge);
        *state = &headSeen;
        return MHD_YES;
    }
    if (std::strcmp(method, "POST") == 0) { // the admin routes: the body read up to its bound
        if (std::strncmp(url, "/admin/", 7) != 0)
            return MHD_NO;
        static MHD_Response *unauthorized = responseOf("token needed\n", "text/plain");
        // Setting the size to 0 tells the library that this piece of the body was consumed. The
        // 401 is queued on the last call, which brings no bytes.
        if (*uploadSize != 0) {
            *uploadSize = 0;
            return MHD_YES;
        }
        return MHD_queue_response(connection, MHD_HTTP_UNAUTHORIZED, unauthorized);
    }
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        static MHD_Response *notAllowed = responseOf("method not allowed\n", "text/plain");
        MHD_add_response_header(notAllowed, "Allow", "GET, HEAD");
        return MHD_queue_response(connection, MHD_HTTP_METHOD_NOT_ALLOWED, notAllowed);
    }
    if (std::strcmp(url, "/data.do") == 0) {
        if (*state == &headSeen) { // wait for the "commit"
            *state = connection;
            // The suspend must come before the push: once the connection is in pending, committer
            // may resume it at once. The call after the resume finds *state changed and goes on to
            // okResponse.
            MHD_suspend_connection(connection);
            std::lock_guard lock(pendingMutex);
            pending.push_back(connection);
            pendingWake.notify_one();
            return MHD_YES;
        }
        return MHD_queue_response(connection, MHD_HTTP_OK, okResponse);
    }
    const auto file = files.find(url);
    if (file == files.end()) {
        static MHD_Response *missing = responseOf("not found\n", "text/plain");
        return MHD_queue_response(connection, MHD_HTTP_NOT_FOUND, missing);
    }
    return MHD_queue_response(connection, MHD_HTTP_OK, file->second);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const std::string folder = argv[2];
    files["/tipsConf/getTipsInfo.do"] = responseOf(readFile(folder + "/tips.json"), "application/json");
    for (const char *name : {"small.png", "large.png", "big.png"})
        files[std::string("/img/") + name] = responseOf(readFile(folder + "/" + name), "image/png");
    okResponse = responseOf("ok\n", "text/plain");
    std::thread(committer).detach();
    // The option values pass through varargs, so their types must match what the library reads:
    // hence the u suffixes and the size_t cast.
    MHD_Daemon *daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO, static_cast<uint16_t>(std::stoi(argv[1])),
        nullptr, nullptr, &answer, nullptr,
        MHD_OPTION_CONNECTION_LIMIT, 1000u,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, 256u,
        MHD_OPTION_CONNECTION_TIMEOUT, 10u,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(16 * 1024),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
        MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_END);
    if (!daemon) {
        std::perror("MHD_start_daemon");
        return 1;
    }
    // Asking the daemon gives the real port even when PORT is 0 and the system chose one.
    std::printf("listening on port %u\n", MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port);
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
