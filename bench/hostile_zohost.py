#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The real zohost against a tips and picture server that misbehaves on purpose, one run per case.

Usage: hostile_zohost.py ZOHOST [CASE...] [--quit-after SEC] [--jobs N]
Cases: idle (a sound server), and for the tips answer (tips-...) or the tip's picture (picture-...):
endless-line, endless-fields, continue-flood, coding-not-offered.
Prints one line per case: the CPU time zohost took, its peak and final resident memory, how late it
exited after its --quit-after (counted from its start), and how many bytes the server got rid of.
"""
import json
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOSTILE = {
    "endless-line": (b"HTTP/1.1 200 OK\r\nX-Long: ", b"a" * 4096),
    "endless-fields": (b"HTTP/1.1 200 OK\r\n", b"X-F: 1\r\n" * 512),
    "continue-flood": (b"", b"HTTP/1.1 100 Continue\r\n\r\n" * 160),
}
# A red pixel as PNG.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c4944415478da63f8cfc000"
    "00030101003c7b4c3e0000000049454e44ae426082")


def tip_answer(pic_url):
    tip = {"propertyTag": "bench", "validTagDate": "20000101", "propertyTagNum": "1", "tipsTimes": 3,
           "tipsStyle": 1, "picUrl": pic_url, "tipsContent": "hostile bench", "tipsTitle": "bench",
           "linkUrl": "", "tipsShowTimes": 5, "intervals": 1}
    return json.dumps({"status": "200", "message": "ok", "data": tip}).encode()


def whole(body, extra=b""):
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n%s\r\n" % (len(body), extra) + body


class Server:
    def __init__(self, case):
        self.case = case
        self.sent = 0
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            connection, _ = self.listener.accept()
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        try:
            while True:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = connection.recv(65536)
                    if not chunk:
                        return
                    head += chunk
                target = head.split(b" ")[1]
                if not self.answer(connection, target):
                    return
        except OSError:
            pass
        finally:
            connection.close()

    def answer(self, connection, target):
        kind = b"tips" if target.startswith(b"/tipsConf") else b"picture" if target.startswith(b"/img") else b"other"
        hostile, _, how = self.case.partition("-")
        if kind == b"tips":
            pic = "http://127.0.0.1:%d/img/tip.png" % self.port
            body = tip_answer(pic)
        elif kind == b"picture":
            body = PNG
        else:
            connection.sendall(whole(b""))
            return True
        if hostile != kind.decode():
            connection.sendall(whole(body))
            return True
        if how == "coding-not-offered":
            connection.sendall(whole(body, b"Content-Encoding: zst\r\n"))
            return True
        opening, filler = HOSTILE[how]
        connection.sendall(opening)
        while True:
            connection.sendall(filler)
            self.sent += len(filler)


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def run(zohost, case, quit_after):
    server = Server(case)
    with tempfile.TemporaryDirectory() as data:
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        process = subprocess.Popen(
            [zohost, "--data-dir", data, "--uid", "42", "--events", "--quit-after", str(quit_after),
             "--tips-server", "http://127.0.0.1:%d" % server.port,
             "--stats-server", "http://127.0.0.1:%d/data.do" % server.port],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
        # The join comes right after the start: the idle case shows what the start itself takes.
        started = time.monotonic()
        time.sleep(max(0.0, quit_after - 0.3))
        rss_before_quit = rss_kb(process.pid)
        _, status, usage = os.wait4(process.pid, 0)
        late = time.monotonic() - started - quit_after
    cpu = usage.ru_utime + usage.ru_stime
    return "%-26s cpu %6.2f s (%5.1f %% of a core)  peak rss %6.1f MB  rss before quit %6.1f MB  exit %+5.2f s late  " \
           "server sent %7.1f MB  status %d" % (
               case, cpu, 100 * cpu / (quit_after + late), usage.ru_maxrss / 1024, rss_before_quit / 1024, late,
               server.sent / 1e6, os.waitstatus_to_exitcode(status))


def main():
    arguments = sys.argv[1:]
    quit_after, jobs = 40, 2
    if "--quit-after" in arguments:
        at = arguments.index("--quit-after")
        quit_after = int(arguments[at + 1])
        del arguments[at:at + 2]
    if "--jobs" in arguments:
        at = arguments.index("--jobs")
        jobs = int(arguments[at + 1])
        del arguments[at:at + 2]
    zohost, cases = arguments[0], arguments[1:]
    if not cases:
        cases = ["idle"] + ["%s-%s" % (what, how) for what in ("tips", "picture")
                            for how in ("endless-line", "endless-fields", "continue-flood", "coding-not-offered")]
    results = {}
    threads = []
    limit = threading.Semaphore(jobs)

    def one(case):
        with limit:
            results[case] = run(zohost, case, quit_after)

    for case in cases:
        threads.append(threading.Thread(target=one, args=(case,)))
        threads[-1].start()
    for thread in threads:
        thread.join()
    for case in cases:
        print(results[case], flush=True)


if __name__ == "__main__":
    main()
