#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The users who see another variant when one build of zotipsd replaces another on the same tips.

Usage: variants_moved.py OLD_ZOTIPSD NEW_ZOTIPSD [USERS]
For catalogues of 2 equal variants, 3 variants weighted 1, 2 and 3, 20 variants and 1,000 variants
(weights 1 to 4), both builds import the same tips into data folders of their own and answer the
same USERS users (default 10,000); prints the share of them whose tip differs between the two, and
beside it the share that two independent draws of the same weights give (1 - the sum of p^2 over
the variants): what a new draw that keeps nobody's variant on purpose comes to.
"""
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

old, new = sys.argv[1], sys.argv[2]
users = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
query = "tipsTimes=1&newUser=true&templateType=33&channelType=1&isToday=false&zouid="


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def choices(program, folder, tips):
    data = os.path.join(folder, "data")
    with open(os.path.join(folder, "tips.jsonl"), "w") as out:
        for tag, weight in tips:
            out.write(json.dumps({"propertyTag": tag, "propertyTagNum": "1", "tipsContent": tag, "weight": weight}) + "\n")
    subprocess.run([program, "tip", "import", os.path.join(folder, "tips.jsonl"), "--data-dir", data],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    token = os.path.join(folder, "token")
    with open(os.open(token, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
        out.write("variants-moved-0123456789abcdefghijklmno\n")
    port = free_port()
    server = subprocess.Popen([program, "serve", "--listen", f"127.0.0.1:{port}", "--admin-token-file", token, "--data-dir", data],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                connection = http.client.HTTPConnection("127.0.0.1", port)
                connection.request("GET", "/tipsConf/getTipsInfo.do?" + query + "0")
                connection.getresponse().read()
                break
            except OSError:
                time.sleep(0.1)
        seen = []
        for user in range(users):
            connection.request("GET", f"/tipsConf/getTipsInfo.do?{query}user{user}")
            seen.append(json.loads(connection.getresponse().read())["data"]["propertyTag"])
        return seen
    finally:
        server.terminate()
        server.wait()


catalogues = [("2 equal variants", [("a", 1), ("b", 1)]),
              ("3 variants weighted 1, 2, 3", [("a", 1), ("b", 2), ("c", 3)]),
              ("20 variants, weights 1 to 4", [(f"v{i}", 1 + i % 4) for i in range(20)]),
              ("1,000 variants, weights 1 to 4", [(f"v{i}", 1 + i % 4) for i in range(1000)])]
for name, tips in catalogues:
    with tempfile.TemporaryDirectory() as before, tempfile.TemporaryDirectory() as after:
        first, second = choices(old, before, tips), choices(new, after, tips)
    moved = sum(a != b for a, b in zip(first, second)) / users
    total = sum(weight for _, weight in tips)
    independent = 1 - sum((weight / total) ** 2 for _, weight in tips)
    print(f"{name:<32} {moved:6.1%} of {users} users see another variant (independent draws: {independent:6.1%})")
