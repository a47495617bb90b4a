#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# zotipsd under wrk on loopback, beside the floors it is measured against, in one run of
# interleaved rounds (each server pinned to one core, wrk on others, PostgreSQL on cores of its
# own); prints the median of the rounds for every route and its ratio to the floor:
#   tips answers with 1 tip, with 1,000 tips of which 20 are candidates of the request, and with
#     1,000 tips all candidates, against nginx serving the same answer as a static file;
#   images of 104 B and 262 KB, against nginx serving the same files;
#   reports into SQLite and into PostgreSQL, against nginx answering 200 to the same URL, each
#     counted in the database afterwards (every report answered 2xx must be there), and the rows
#     per second against one transaction (SQLite) or one COPY (PostgreSQL) of as many rows.
# Usage: bench/server/zotipsd_wrk.sh [BUILD_DIR] (default build); ROUNDS=3 DURATION=5s
# CONNECTIONS=64 REPORT_CONNECTIONS=256 SERVER_CORE=2 WRK_CORES=4-7 PG_CORES=8-9; ROUTES=reports
# measures only the reports and their floors.
# Others may share the machine: read the ratios, which come from the same rounds.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
zotipsd=$(realpath "$build/src/server/zotipsd")
# The HTTP layer and the store worker onto a store that keeps nothing (absent in older builds).
layer=$build/bench/server/bench_reportlayer
rounds=${ROUNDS:-3}
duration=${DURATION:-5s}
connections=${CONNECTIONS:-64}
report_connections=${REPORT_CONNECTIONS:-256}
server_core=${SERVER_CORE:-2}
wrk_cores=${WRK_CORES:-4-7}
pg_cores=${PG_CORES:-8-9}
routes=${ROUTES:-all}
source bench/server/benchlib.sh

(umask 077 && head -c 32 /dev/urandom | basenc --base64url | tr -d '=\n' >"$work/token")
token=$(cat "$work/token")

# Starts zotipsd pinned to the server core with the storage arguments given; sets $url and $pid.
start_zotipsd() {
    local port
    port=$(free_port)
    taskset -c "$server_core" "$zotipsd" serve --listen "127.0.0.1:$port" --admin-token-file "$work/token" "$@" >"$work/zotipsd.out" 2>&1 &
    pid=$!
    pids+=("$pid")
    url=http://127.0.0.1:$port
    for _ in $(seq 100); do curl -sf "$url/tipsConf/getTipsInfo.do" >/dev/null && return; sleep 0.1; done
    echo "zotipsd did not start:"; cat "$work/zotipsd.out"; exit 1
}
stop_last() { kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'; }


query='tipsTimes=1&newUser=true&templateType=33&channelType=1&sonChannelType=game%20room&isToday=false&zouid=987'
mkdir -p "$work/static/tipsConf" "$work/static/img"
noise_png "$work/static/img/small.png" 104
noise_png "$work/static/img/large.png" $((262 * 1024))

if [ "$routes" = all ]; then
    echo "== setting up: 1 tip and two images; 1,000 tips, 20 candidates a request; 1,000 tips, all candidates"
    declare -A image_path
    start_zotipsd --data-dir "$work/tips1"
    add_tips "$url" "$token" 1 0
    for image in small large; do
        image_path[$image]=$(curl -sf -H "Authorization: Bearer $token" --data-binary "@$work/static/img/$image.png" \
            "$url/admin/images?name=$image.png" | python3 -c 'import json,sys,urllib.parse; print(urllib.parse.urlparse(json.load(sys.stdin)["url"]).path)')
    done
    stop_last
    start_zotipsd --data-dir "$work/tips1000x20"
    add_tips "$url" "$token" 1000 50
    stop_last
    start_zotipsd --data-dir "$work/tips1000"
    add_tips "$url" "$token" 1000 0
    stop_last
    # The answers nginx serves as files: what zotipsd answers, taken once from each.
    for case in tips1 tips1000x20 tips1000; do
        start_zotipsd --data-dir "$work/$case"
        curl -sf "$url/tipsConf/getTipsInfo.do?$query" >"$work/static/tipsConf/$case"
        grep -q '"data"' "$work/static/tipsConf/$case" || { echo "no tip in the $case answer"; exit 1; }
        stop_last
    done
fi

nginx_port=$(free_port)
nginx_conf "$nginx_port" "        root $work/static;
        location /tipsConf/ { default_type application/json; }
        location /img/ { default_type image/png; }
        location = /data.do { return 200 \"ok\\n\"; }"

echo "== PostgreSQL on cores $pg_cores"
start_postgres "$pg_cores"

report_lua bench

# One wrk run; appends "case rate answered2xx" to the rates file.
measure() {
    local case=$1 target=$2 c=$connections script=()
    if [[ $case == *report* ]]; then c=$report_connections; script=(-s "$work/report.lua"); fi
    taskset -c "$wrk_cores" wrk -t4 -c"$c" -d"$duration" "${script[@]}" "$target" >"$work/wrk.txt"
    local rate total non2xx
    rate=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
    total=$(awk '/requests in/ {print $1}' "$work/wrk.txt")
    non2xx=$(awk '/Non-2xx/ {print $5}' "$work/wrk.txt")
    echo "$case $rate $((total - ${non2xx:-0}))" >>"$work/rates"
    printf '  %-22s %10s/s\n' "$case" "$rate"
}

for round in $(seq "$rounds"); do
    echo "== round $round of $rounds"
    taskset -c "$server_core" nginx -c "$work/nginx.conf" -p "$work/nginx" &
    pids+=($!)
    sleep 0.5
    n=http://127.0.0.1:$nginx_port
    if [ "$routes" = all ]; then
        for case in tips1 tips1000x20 tips1000; do measure "nginx-$case" "$n/tipsConf/$case?$query"; done
        measure nginx-img104 "$n/img/small.png"
        measure nginx-img262k "$n/img/large.png"
    fi
    measure nginx-report200 "$n"
    stop_last

    if [ "$routes" = all ]; then
        start_zotipsd --data-dir "$work/tips1"
        measure zotipsd-tips1 "$url/tipsConf/getTipsInfo.do?$query"
        measure zotipsd-img104 "$url${image_path[small]}"
        measure zotipsd-img262k "$url${image_path[large]}"
        stop_last
        for case in tips1000x20 tips1000; do
            start_zotipsd --data-dir "$work/$case"
            measure "zotipsd-$case" "$url/tipsConf/getTipsInfo.do?$query"
            stop_last
        done
    fi
    if [ -f "$layer" ]; then
        taskset -c "$server_core" "$layer" >"$work/layer.out" &
        pids+=($!)
        for _ in $(seq 50); do grep -q listening "$work/layer.out" 2>/dev/null && break; sleep 0.1; done
        measure zotipsd-report-layer "http://127.0.0.1:$(grep -o 'port [0-9]*' "$work/layer.out" | cut -d' ' -f2)"
        stop_last
    fi
    start_zotipsd --data-dir "$work/reports-sqlite"
    measure zotipsd-report-sqlite "$url"
    stop_last
    start_zotipsd --database "$database"
    measure zotipsd-report-postgres "$url"
    stop_last
done

figures_pop() { "$zotipsd" figures bench 1 "$@" | python3 -c 'import json,sys; print(json.load(sys.stdin)["pop"])'; }
sqlite_kept=$(figures_pop --data-dir "$work/reports-sqlite")
pg_kept=$(figures_pop --database "$database")
answered() { awk -v c="$1" '$1 == c {sum += $3} END {print sum + 0}' "$work/rates"; }
sqlite_answered=$(answered zotipsd-report-sqlite)
pg_answered=$(answered zotipsd-report-postgres)

# The databases' own floors for as many rows as one round of reports answered.
rows=$((sqlite_answered / rounds))
sqlite_floor=$(python3 - "$work/floor.sqlite" "$rows" <<'PY'
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA journal_mode=WAL"); db.execute("PRAGMA synchronous=FULL")
db.execute("CREATE TABLE reports (id INTEGER PRIMARY KEY AUTOINCREMENT, received_at BIGINT NOT NULL, day TEXT NOT NULL, kind TEXT NOT NULL, session_id TEXT NOT NULL, zouid TEXT NOT NULL, action TEXT NOT NULL, tag TEXT NOT NULL, num TEXT NOT NULL, tips_times INTEGER NOT NULL, query TEXT NOT NULL)")
db.execute("CREATE INDEX reports_by_tip ON reports (tag, num, day)"); db.execute("CREATE INDEX reports_by_day ON reports (day)")
n = int(sys.argv[2]); q = "act=/event&dty=pas&pro=zogame&session_id=0123456789abcdef0123456789abcdef&eid=pop/channel_tips/bench_1/1&gam=default&gse=default&ati=20260101120000"
rows = [(1766000000, "20261224", "event", "0123456789abcdef0123456789abcdef", "", "pop", "bench", "1", i, q) for i in range(n)]
start = time.perf_counter()
db.execute("BEGIN")
db.executemany("INSERT INTO reports (received_at, day, kind, session_id, zouid, action, tag, num, tips_times, query) VALUES (?,?,?,?,?,?,?,?,?,?)", rows)
db.execute("COMMIT")
print(f"{n / (time.perf_counter() - start):.0f}")
PY
)
pg_rows=$((pg_answered / rounds))
python3 -c "
import sys
q = 'act=/event&dty=pas&pro=zogame&session_id=0123456789abcdef0123456789abcdef&eid=pop/channel_tips/bench_1/1&gam=default&gse=default&ati=20260101120000'
for i in range($pg_rows):
    sys.stdout.write(f'1766000000\t20261224\tevent\t0123456789abcdef0123456789abcdef\t\tpop\tfloor\t1\t{i}\t{q}\n')
" >"$work/rows.tsv"
pg_floor_start=$(date +%s.%N)
"$pg_bin/psql" -q -h 127.0.0.1 -p "$pg_port" -U zotipsd postgres \
    -c "\\copy reports (received_at, day, kind, session_id, zouid, action, tag, num, tips_times, query) FROM '$work/rows.tsv'"
pg_floor=$(python3 -c "print(f'{$pg_rows / ($(date +%s.%N) - $pg_floor_start):.0f}')")

echo "reports answered 2xx: SQLite $sqlite_answered, in the database $sqlite_kept; PostgreSQL $pg_answered, in the database $pg_kept"
echo "floors: SQLite one transaction $sqlite_floor rows/s, PostgreSQL one COPY $pg_floor rows/s"
echo
echo "== medians of $rounds interleaved rounds of $duration ($connections connections, $report_connections for reports; servers on core $server_core, wrk on $wrk_cores, PostgreSQL on $pg_cores)"
python3 - "$work/rates" "$sqlite_floor" "$pg_floor" <<'PY'
import statistics, sys
rates = {}
for line in open(sys.argv[1]):
    case, rate, _ = line.split()
    rates.setdefault(case, []).append(float(rate))
median = lambda case: statistics.median(rates[case])
rows = [("tips answer, 1 tip", "zotipsd-tips1", "nginx-tips1", "nginx static", 0.8),
        ("tips answer, 1,000 tips, 20 candidates", "zotipsd-tips1000x20", "nginx-tips1000x20", "nginx static", 0.8),
        ("tips answer, 1,000 tips, all candidates", "zotipsd-tips1000", "nginx-tips1000", "nginx static", 0.8),
        ("image, 104 B", "zotipsd-img104", "nginx-img104", "nginx static", 0.8),
        ("image, 262 KB", "zotipsd-img262k", "nginx-img262k", "nginx static", 0.8),
        ("/data.do, HTTP layer onto a store keeping nothing", "zotipsd-report-layer", "nginx-report200", "nginx answering 200", 0.5),
        ("/data.do into SQLite", "zotipsd-report-sqlite", "nginx-report200", "nginx answering 200", 0.5),
        ("/data.do into PostgreSQL", "zotipsd-report-postgres", "nginx-report200", "nginx answering 200", 0.5)]
print(f"{'route':<50}{'zotipsd':>12}{'floor':>12}  {'':<22}{'ratio':>7}  target")
for name, ours, floor, floor_name, target in rows:
    if ours not in rates:
        continue
    ratio = median(ours) / median(floor)
    print(f"{name:<50}{median(ours):>10.0f}/s{median(floor):>10.0f}/s  {floor_name:<22}{ratio:>7.2f}  >= {target} {'met' if ratio >= target else 'NOT MET'}")
sqlite_floor, pg_floor = float(sys.argv[2]), float(sys.argv[3])
for name, ours, floor, floor_name in (("rows/s into SQLite", "zotipsd-report-sqlite", sqlite_floor, "one transaction"),
                                      ("rows/s into PostgreSQL", "zotipsd-report-postgres", pg_floor, "one COPY")):
    ratio = median(ours) / floor if floor else 0
    print(f"{name:<50}{median(ours):>10.0f}/s{floor:>10.0f}/s  {floor_name:<22}{ratio:>7.2f}  >= 0.5 {'met' if ratio >= 0.5 else 'NOT MET'}")
PY
[ "$sqlite_kept" -ge "$sqlite_answered" ] && [ "$pg_kept" -ge "$pg_answered" ] || { echo "LOST REPORTS"; exit 1; }
