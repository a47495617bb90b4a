#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A soak of zotipsd: wrk sends reports to /data.do while hostile clients run beside it (bad
# reports, smuggling heads, pipelines that are never read, huge heads, idle connections, wrong
# tokens); then every report answered 2xx must be in the database, and the resident memory,
# sampled each second, must stay flat.
# Usage: bench/server/zotipsd_soak.sh [BUILD_DIR] (default build); DURATION=60 (seconds)
# REPORT_CONNECTIONS=128 SERVER_CORE=2 WRK_CORES=4-5 HOSTILE_CORES=6-7
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
zotipsd=$(realpath "$build/src/server/zotipsd")
duration=${DURATION:-60}
connections=${REPORT_CONNECTIONS:-128}
server_core=${SERVER_CORE:-2}
wrk_cores=${WRK_CORES:-4-5}
hostile_cores=${HOSTILE_CORES:-6-7}
source bench/server/benchlib.sh

(umask 077 && head -c 32 /dev/urandom | basenc --base64url | tr -d '=\n' >"$work/token")
port=$(free_port)
taskset -c "$server_core" "$zotipsd" serve --listen "127.0.0.1:$port" --data-dir "$work/data" --admin-token-file "$work/token" \
    >"$work/zotipsd.out" 2>&1 &
server=$!
pids+=("$server")
url=http://127.0.0.1:$port
for _ in $(seq 100); do curl -sf "$url/tipsConf/getTipsInfo.do" >/dev/null && break; sleep 0.1; done
noise_png "$work/big.png" 4000000
image=$(curl -sf -H "Authorization: Bearer $(cat "$work/token")" --data-binary @"$work/big.png" "$url/admin/images?name=big.png" |
    python3 -c 'import json,sys,urllib.parse; print(urllib.parse.urlparse(json.load(sys.stdin)["url"]).path)')

report_lua soak

taskset -c "$hostile_cores" python3 - "$port" "$duration" "$image" >"$work/hostile.out" 2>&1 <<'PY' &
import random, socket, sys, time
port, duration, image = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
bad = ["/data.do?act=/event&session_id=&eid=pop/channel_tips/so%00ak_1/1", "/data.do?act=/event&session_id=&eid=pop/channel_tips/soak_1/1%0a",
       "/data.do?act=/event&session_id=&eid=pop/channel_tips/" + "t" * 3000 + "_1/1", "/data.do?act=/event&zouid=%ff&session_id=&eid=x"]
heads = [b"POST /admin/tips HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /x HTTP/1.1\r\nHost: x\r\n\r\n",
         b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"h" * 100000 + b"\r\n\r\n", b"GET / HTTP/9.9\r\nHost: x\r\n\r\n",
         b"GET /admin/tips HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer wrong-token\r\n\r\n"]
idle, unread, sent = [], [], 0
end = time.monotonic() + duration
while time.monotonic() < end:
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=2)
        kind = random.randrange(4)
        if kind == 0:
            s.sendall("".join(f"GET {random.choice(bad)} HTTP/1.1\r\nHost: x\r\n\r\n" for _ in range(5)).encode())
        elif kind == 1:
            s.sendall(random.choice(heads))
        elif kind == 2:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(f"GET {image} HTTP/1.1\r\nHost: x\r\n\r\n".encode() * 20)
            unread.append(s)
            if len(unread) > 6:
                unread.pop(0).close()
            continue
        else:
            idle.append(s)
            if len(idle) > 200:
                idle.pop(0).close()
            continue
        s.settimeout(0.5)
        try:
            s.recv(65536)
        except OSError:
            pass
        s.close()
        sent += 1
    except OSError:
        time.sleep(0.01)
print(f"hostile exchanges: {sent}")
PY
pids+=($!)

(for _ in $(seq "$duration"); do awk '/VmRSS/ {print $2}' "/proc/$server/status"; sleep 1; done) >"$work/rss" &
pids+=($!)
taskset -c "$wrk_cores" wrk -t2 -c"$connections" -d"${duration}s" -s "$work/report.lua" "$url" >"$work/wrk.txt"
wait "${pids[-1]}" 2>/dev/null || true
wait "${pids[-2]}" 2>/dev/null || true
cat "$work/wrk.txt" "$work/hostile.out"
total=$(awk '/requests in/ {print $1}' "$work/wrk.txt")
non2xx=$(awk '/Non-2xx/ {print $5}' "$work/wrk.txt")
answered=$((total - ${non2xx:-0}))
kill "$server"; wait "$server" 2>/dev/null || true
kept=$("$zotipsd" figures soak 1 --data-dir "$work/data" | python3 -c 'import json,sys; print(json.load(sys.stdin)["pop"])')
python3 - "$work/rss" "$answered" "$kept" <<'PY'
import sys
rss = [int(line) for line in open(sys.argv[1]) if line.strip()]
answered, kept = int(sys.argv[2]), int(sys.argv[3])
warm = rss[len(rss) // 5:] or rss
print(f"reports answered 2xx {answered}, in the database {kept}")
print(f"resident memory, MB each second: {' '.join(str(r // 1024) for r in rss)}")
flat = max(warm) <= warm[0] * 1.25 + 20 * 1024
print("memory flat" if flat else "MEMORY GREW")
sys.exit(0 if kept >= answered and flat else 1)
PY
