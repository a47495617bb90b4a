#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The HTTP layer candidates for zotipsd side by side with nginx: each prototype under
# bench/server/layers/ serves the same bytes (a tips answer, images of 104 B and 262 KB, and
# /data.do answered about 1 ms later, as a commit would), pinned to one core, with wrk on others;
# interleaved rounds, medians, and the ratio to nginx (static files; "return 200" for /data.do).
# Then the hostile rows of an HTTP layer (hostile_probe.py) against each.
# Usage: bench/server/layers_wrk.sh; ROUNDS=3 DURATION=5s CONNECTIONS=64 REPORT_CONNECTIONS=256
# SERVER_CORE=2 WRK_CORES=4-7. The machine may be shared: read the ratios, not the rates.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${ROUNDS:-3}
duration=${DURATION:-5s}
connections=${CONNECTIONS:-64}
report_connections=${REPORT_CONNECTIONS:-256}
server_core=${SERVER_CORE:-2}
wrk_cores=${WRK_CORES:-4-7}
source bench/server/benchlib.sh

layers=bench/server/layers
g++ -O2 -std=c++17 -o "$work/mhd" $layers/mhd_layer.cpp -lmicrohttpd -pthread
g++ -O2 -std=c++17 -o "$work/beast" $layers/beast_layer.cpp -pthread
g++ -O2 -std=c++17 -fPIC -o "$work/qhttpserver" $layers/qhttpserver_layer.cpp \
    $(pkg-config --cflags --libs Qt6HttpServer Qt6Network Qt6Core)

content=$work/content
mkdir -p "$content/img" "$content/tipsConf"
python3 - "$content" <<'PY'
import json, os, sys
folder = sys.argv[1]
answer = {"data": {"intervals": "1", "linkUrl": "zo://openGame-[17]", "picUrl": "http://127.0.0.1:8480/img/bench-0123456789abcdef.png",
                   "propertyTag": "bench17", "propertyTagNum": "1", "tipsContent": "Tip number 17", "tipsShowTimes": "5",
                   "tipsStyle": "1", "tipsTitle": "", "validTagDate": "20261225", "tipsTimes": "1"}, "message": "ok", "status": "200"}
open(f"{folder}/tips.json", "w").write(json.dumps(answer, separators=(",", ":")))
png = b"\x89PNG\r\n\x1a\n"
for name, size in (("small.png", 104), ("large.png", 262 * 1024), ("big.png", 4 * 1024 * 1024)):
    open(f"{folder}/{name}", "wb").write(png + os.urandom(size - len(png)))
PY
cp "$content"/*.png "$content/img/"
cp "$content/tips.json" "$content/tipsConf/getTipsInfo.do"

nginx_port=$(free_port)
nginx_conf "$nginx_port" "        root $content;
        location = /tipsConf/getTipsInfo.do { default_type application/json; }
        location /img/ { default_type image/png; }
        location = /data.do { return 200 \"ok\\n\"; }
        location /admin/ { return 401 \"token needed\\n\"; }"

# Starts one server pinned to the server core; sets $port and $pid.
start() {
    local name=$1
    if [ "$name" = nginx ]; then
        taskset -c "$server_core" nginx -c "$work/nginx.conf" -p "$work/nginx" &
        pid=$!
        port=$nginx_port
        sleep 0.5
    else
        taskset -c "$server_core" "$work/$name" 0 "$content" >"$work/$name.out" 2>&1 &
        pid=$!
        for _ in $(seq 50); do grep -q listening "$work/$name.out" 2>/dev/null && break; sleep 0.1; done
        port=$(grep -o 'port [0-9]*' "$work/$name.out" | cut -d' ' -f2)
    fi
    pids+=("$pid")
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; unset 'pids[-1]'; }

declare -A paths=(
    [tips]="/tipsConf/getTipsInfo.do?tipsTimes=1&newUser=true&templateType=33&channelType=1&isToday=false&zouid=987"
    [img104]=/img/small.png
    [img262k]=/img/large.png
    [report]="/data.do?act=/event&dty=pas&pro=zogame&session_id=0123456789abcdef0123456789abcdef&eid=pop/channel_tips/bench_1/1&gam=default&gse=default&ati=20260101120000"
)
routes=(tips img104 img262k report)
servers=(nginx qhttpserver mhd beast)

for round in $(seq "$rounds"); do
    for server in "${servers[@]}"; do
        start "$server"
        for route in "${routes[@]}"; do
            c=$connections
            [ "$route" = report ] && c=$report_connections
            rate=$(taskset -c "$wrk_cores" wrk -t4 -c"$c" -d"$duration" "http://127.0.0.1:$port${paths[$route]}" | awk '/Requests\/sec/ {print $2}')
            echo "$server $route $round $rate" | tee -a "$work/rates"
        done
        stop
    done
done

echo
echo "== medians of $rounds interleaved rounds ($duration each; $connections connections, $report_connections for reports; servers on core $server_core, wrk on $wrk_cores)"
python3 - "$work/rates" "${servers[@]}" <<'PY'
import statistics, sys
rates = {}
for line in open(sys.argv[1]):
    server, route, _, rate = line.split()
    rates.setdefault((server, route), []).append(float(rate))
servers = sys.argv[2:]
routes = ["tips", "img104", "img262k", "report"]
print(f"{'route':<10}" + "".join(f"{s:>22}" for s in servers))
for route in routes:
    floor = statistics.median(rates[("nginx", route)])
    cells = []
    for server in servers:
        median = statistics.median(rates[(server, route)])
        cells.append(f"{median:>12.0f} ({median / floor:4.2f}x)")
    print(f"{route:<10}" + "".join(f"{c:>22}" for c in cells))
PY

echo
for server in "${servers[@]}"; do
    echo "== hostile rows against $server"
    start "$server"
    timeout 300 python3 bench/server/hostile_probe.py 127.0.0.1 "$port" "$pid" /img/big.png || echo "(probe ended: $?)"
    stop
done
