#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The hostile rows that concern an HTTP layer, tried against one server on loopback.

Usage: hostile_probe.py HOST PORT PID [IMAGE_PATH]   (PID: the server's, for its resident memory)
Prints one line per case: what came back, beside what a sound server answers.
"""
import socket
import sys
import time

host, port, pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
image = sys.argv[4] if len(sys.argv) > 4 else "/img/big.png"
tips = "/tipsConf/getTipsInfo.do?tipsTimes=1&newUser=true&templateType=33&channelType=1&sonChannelType=game%20room&isToday=false&zouid=987"
report = "/data.do?act=/event&dty=pas&pro=zogame&session_id=0123456789abcdef0123456789abcdef&eid=pop/channel_tips/bench_1/1&gam=default&gse=default&ati=20260101120000"


def rss_kb():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def connect(source="127.0.0.1", timeout=5.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if source:
        s.bind((source, 0))
    s.connect((host, port))
    return s


def read_answer(s, buffer=b""):
    """One answer from the socket: (status, headers dict, body, rest), status 0 when none came."""
    try:
        while b"\r\n\r\n" not in buffer:
            chunk = s.recv(65536)
            if not chunk:
                return 0, {}, b"", b""
            buffer += chunk
    except (socket.timeout, ConnectionError):
        return 0, {}, b"", b""
    head, _, rest = buffer.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    parts = lines[0].split(b" ")
    status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().lower().decode()] = value.strip().decode(errors="replace")
    length = int(headers.get("content-length", "0") or 0)
    try:
        while len(rest) < length:
            chunk = s.recv(65536)
            if not chunk:
                break
            rest += chunk
    except (socket.timeout, ConnectionError):
        pass
    return status, headers, rest[:length], rest[length:]


def exchange(raw, timeout=5.0):
    s = connect(timeout=timeout)
    try:
        s.sendall(raw)
    except ConnectionError:
        return 0, {}, b"", b""
    answer = read_answer(s)
    s.close()
    return answer


def row(name, got, sound):
    print(f"{name:<44} {got:<40} sound: {sound}")
    sys.stdout.flush()


def row2_pipelined_unread():
    start = rss_kb()
    request = f"GET {image} HTTP/1.1\r\nHost: x\r\n\r\n".encode() * 150
    sockets = []
    for _ in range(6):
        s = connect()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.setblocking(False)
        try:
            s.send(request)
        except (BlockingIOError, ConnectionError):
            pass
        sockets.append(s)
    peak = start
    for _ in range(20):
        time.sleep(0.1)
        try:
            peak = max(peak, rss_kb())
        except FileNotFoundError:
            peak = -1
            break
    for s in sockets:
        s.close()
    alive = peak >= 0
    row("2 six pipelines of 150 image GETs, unread", f"RSS {start // 1024} -> {peak // 1024} MB" if alive else "server died",
        "memory bounded")


def row4_order():
    s = connect()
    s.sendall(f"GET {report} HTTP/1.1\r\nHost: x\r\n\r\n".encode()
              + b"".join(f"GET {tips}&n={i} HTTP/1.1\r\nHost: x\r\n\r\n".encode() for i in range(4)))
    rest = b""
    bodies = []
    for _ in range(5):
        status, _, body, rest = read_answer(s, rest)
        bodies.append("report" if body.startswith(b"ok") else ("tips" if body.startswith(b"{") else str(status)))
    s.close()
    row("4 report then 4 tips, pipelined", " ".join(bodies), "report tips tips tips tips")


def row5_framing():
    smuggle = (f"POST /admin/tips HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
               "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n").encode()
    s = connect()
    s.sendall(smuggle)
    first = read_answer(s)
    second = read_answer(s, first[3]) if first[0] else (0, {}, b"", b"")
    s.close()
    row("5 Content-Length with chunked", f"{first[0]}" + (f", then {second[0]} (smuggled)" if second[0] else ""), "400")
    status = exchange(f"POST /admin/tips HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\nabcd".encode())[0]
    row("5 two different Content-Lengths", str(status), "400")
    row("5 HTTP/1.1 without Host", str(exchange(f"GET {tips} HTTP/1.1\r\n\r\n".encode())[0]), "400")
    row("5 HTTP/9.9", str(exchange(f"GET {tips} HTTP/9.9\r\nHost: x\r\n\r\n".encode())[0]), "505")


def row6_limits():
    s = connect(timeout=10)
    s.sendall(f"POST /admin/images?name=a.png HTTP/1.1\r\nHost: x\r\nContent-Length: {6 * 1024 * 1024}\r\n\r\n".encode())
    try:
        s.sendall(b"x" * 65536)
    except ConnectionError:
        pass
    status = read_answer(s)[0]
    s.close()
    row("6 a body over 5 MiB", str(status) if status else "no answer", "413")
    status = exchange(f"GET {tips} HTTP/1.1\r\nHost: x\r\nX-Big: {'a' * 1024 * 1024}\r\n\r\n".encode(), timeout=10)[0]
    row("6 a 1 MB header", str(status) if status else "no answer", "431")
    status = exchange(f"GET {tips}&pad={'a' * 100 * 1024} HTTP/1.1\r\nHost: x\r\n\r\n".encode(), timeout=10)[0]
    row("6 a 100 KB query", str(status) if status else "no answer", "414")
    status, headers, body, _ = exchange(f"HEAD {tips} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    row("6 HEAD", f"{status}, Content-Length {headers.get('content-length', '-')}", "200, the GET's length, no body")
    status, headers, _, _ = exchange(f"DELETE {tips} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    row("6 DELETE", f"{status}, Allow: {headers.get('allow', '-')}", "405 with Allow")


def row8_idle(count=1100, addresses=11):
    held = []
    refused = 0
    for i in range(count):
        try:
            held.append(connect(source=f"127.0.0.{2 + i % addresses}", timeout=2))
        except OSError:
            refused += 1
    time.sleep(0.5)
    start = time.monotonic()
    try:
        status = exchange(f"GET {tips} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode(), timeout=15)[0]
    except OSError as error:
        status = f"{error.__class__.__name__}"
    took = time.monotonic() - start
    for s in held:
        s.close()
    row(f"8 {count} idle connections from {addresses} addresses", f"normal client: {status} in {took:.2f} s", "200 at once")


for case in (row4_order, row5_framing, row6_limits, row8_idle, row2_pipelined_unread):
    try:
        case()
    except Exception as error:  # a server that died or hung is a result too
        row(case.__name__, f"probe failed: {error!r}", "")
print(f"resident memory at the end: {rss_kb() // 1024} MB")
