// SPDX-License-Identifier: Apache-2.0
// The smallest server that shows GNU libmicrohttpd 0.9.75's epoll thread asleep with requests
// waiting: one fixed answer, given on the second call of the access handler as the library's own
// examples give theirs.
//   internal  the library's epoll thread (MHD_USE_EPOLL_INTERNAL_THREAD)
//   external  the library's epoll set waited on here, then MHD_run(), which does not block
//   poll      the library's poll() thread
// Build: cc -O2 -o mhd_epoll_stall bench/server/layers/mhd_epoll_stall.c -lmicrohttpd
// Run:   mhd_epoll_stall PORT internal|external|poll &
//        for c in 64 128 255 256 257 300 512 1000; do wrk -t2 -c$c -d2s http://127.0.0.1:PORT/; done
// On loopback (one core for it, two for wrk) the internal epoll thread answered about 1,700/s at
// 256 kept connections and under 1,000 at 257 and 512, against 110,000 to 145,000 at 64, 128, 255,
// 300 and 1,000; external (91,000 to 130,000) and poll (123,000 to 151,000) held every count. strace -f shows why: epoll_wait(..., 128, 9976) returns 128, is called again with
// the same timeout, returns 128, and the third call sleeps while the 256 connections whose events
// it collected wait to be served after the loop.
#include <microhttpd.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static struct MHD_Response *ok;

static enum MHD_Result answer(void *cls, struct MHD_Connection *connection, const char *url, const char *method,
                              const char *version, const char *data, size_t *size, void **state)
{
    static int seen;
    (void)cls, (void)url, (void)method, (void)version, (void)data, (void)size;
    if (*state == NULL) {
        *state = &seen;
        return MHD_YES;
    }
    return MHD_queue_response(connection, 200, ok);
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const char *mode = argv[2];
    const unsigned flags = strcmp(mode, "internal") == 0   ? MHD_USE_EPOLL_INTERNAL_THREAD
                           : strcmp(mode, "external") == 0 ? MHD_USE_EPOLL
                                                           : MHD_USE_POLL_INTERNAL_THREAD;
    ok = MHD_create_response_from_buffer(3, "ok\n", MHD_RESPMEM_PERSISTENT);
    struct MHD_Daemon *daemon = MHD_start_daemon(flags, (uint16_t)atoi(argv[1]), NULL, NULL, &answer, NULL,
                                                 MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
    if (!daemon)
        return 1;
    if (strcmp(mode, "external") != 0) {
        pause();
        return 0;
    }
    struct pollfd events = {MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd, POLLIN, 0};
    for (;;) {
        MHD_UNSIGNED_LONG_LONG timeout;
        poll(&events, 1, MHD_get_timeout(daemon, &timeout) == MHD_YES ? (int)timeout : -1);
        MHD_run(daemon);
    }
}
