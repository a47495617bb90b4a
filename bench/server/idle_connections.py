#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Many kept connections, idle most of the time, as desktop clients keep theirs between requests.

Usage: idle_connections.py HOST PORT COUNT ADDRESSES TARGET PERIOD
Opens COUNT connections from ADDRESSES loopback addresses (127.0.1.1, 127.0.1.2, ...), at most 500
being opened at once, sends one GET of TARGET on each and reads its answer, then prints
"open COUNT in SECONDS s". Afterwards each connection sends one more request every PERIOD seconds,
each at a moment of its own, so that none is closed for its silence; on SIGTERM every connection
is closed and "held COUNT, lost LOST, answers ANSWERS" is printed (a connection the server closed
is lost and not opened again).
"""
import errno
import selectors
import signal
import socket
import sys
import time

host, port, count, addresses, target, period = (sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]),
                                                sys.argv[5], float(sys.argv[6]))
request = f"GET {target} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()
selector = selectors.DefaultSelector()


class Connection:
    def __init__(self, index):
        self.index = index
        self.buffer = b""
        self.waiting = False  # a request sent, its answer not yet read whole
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.setblocking(False)
        self.socket.bind((f"127.0.1.{1 + index % addresses}", 0))
        error = self.socket.connect_ex((host, port))
        if error not in (0, errno.EINPROGRESS):
            raise OSError(error, "connect")
        selector.register(self.socket, selectors.EVENT_WRITE, self)

    def connected(self):
        selector.modify(self.socket, selectors.EVENT_READ, self)
        self.send()

    def send(self):
        self.socket.send(request)
        self.waiting = True

    # True once an answer came whole; None when the server closed the connection.
    def receive(self):
        try:
            chunk = self.socket.recv(65536)
        except ConnectionError:
            chunk = b""
        if not chunk:
            return None
        self.buffer += chunk
        head_end = self.buffer.find(b"\r\n\r\n")
        if head_end < 0:
            return False
        length = 0
        for line in self.buffer[:head_end].split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        if len(self.buffer) < head_end + 4 + length:
            return False
        self.buffer = self.buffer[head_end + 4 + length:]
        self.waiting = False
        return True


stopping = False


def stop(*_):
    global stopping
    stopping = True


signal.signal(signal.SIGTERM, stop)
open_connections = {}
answered_once = set()
lost = 0
answers = 0
started = time.monotonic()
next_index = 0
opened_at = None


def events(timeout):
    global lost, answers
    for key, mask in selector.select(timeout):
        connection = key.data
        if mask & selectors.EVENT_WRITE:
            if connection.socket.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                selector.unregister(connection.socket)
                connection.socket.close()
                del open_connections[connection.index]
                lost += 1
                continue
            connection.connected()
            continue
        got = connection.receive()
        if got is None:
            selector.unregister(connection.socket)
            connection.socket.close()
            del open_connections[connection.index]
            lost += 1
        elif got:
            answers += 1
            answered_once.add(connection.index)


while not stopping and len(answered_once) + lost < count:
    while next_index < count and next_index - len(answered_once) - lost < 500:
        open_connections[next_index] = Connection(next_index)
        next_index += 1
    events(0.05)
print(f"open {len(answered_once)} in {time.monotonic() - started:.2f} s", flush=True)

# Each connection asks again once a period, the connections in turn, evenly spread over it.
order = sorted(open_connections)
round_start = time.monotonic()
cursor = 0
while not stopping:
    elapsed = time.monotonic() - round_start
    if elapsed >= period:
        round_start += period
        cursor = 0
        elapsed -= period
    due = min(len(order), int(elapsed / period * len(order)) + 1)
    for index in order[cursor:due]:
        connection = open_connections.get(index)
        if connection and not connection.waiting:
            try:
                connection.send()
            except OSError:
                pass
    cursor = max(cursor, due)
    events(0.01)

held = len(open_connections)
for connection in open_connections.values():
    connection.socket.close()
print(f"held {held}, lost {lost}, answers {answers}", flush=True)
