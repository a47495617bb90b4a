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
#     per second against one transaction (SQLite) or one COPY (PostgreSQL) of as many rows;
#   the 1-tip answer with 9,000 idle kept connections open beside the busy ones (from 25 loopback
#     addresses, each asking again every 5 s as a desktop client would), as a share of the same
#     server's rate without them, and the memory 10,000 such connections hold: the resident growth
#     over their count once they are open, what is left of it once they are closed, and the time
#     they took to open (idle_connections.py, on a core of its own);
#   the resident memory a tip takes: the growth from the 1-tip case to the 100,000-tip one.
# Usage: bench/server/zotipsd_wrk.sh [BUILD_DIR] (default build); BEFORE=OTHER_BUILD_DIR measures that
# build's zotipsd too, in the same rounds, each build on data folders and a database of its own
# (printed as "before"); ROUNDS=3 DURATION=5s
# CONNECTIONS=64 REPORT_CONNECTIONS=256 SERVER_CORE=2 WRK_CORES=4-7 PG_CORES=8-9 IDLE_CORE=3;
# ROUTES=reports measures only the reports and their floors, ROUTES=idle only the idle cases.
# Others may share the machine: read the ratios, which come from the same rounds.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
# The builds measured, "zotipsd" first: the one whose answers nginx serves as files.
declare -A build_of=([zotipsd]=$build)
builds=(zotipsd)
if [ -n "${BEFORE:-}" ]; then build_of[before]=$BEFORE; builds+=(before); fi
# Selects the build NAME: its zotipsd, its data folders under $data and its database.
use_build() {
    current=$1
    zotipsd=$(realpath "${build_of[$1]}/src/server/zotipsd")
    # The HTTP layer and the store worker onto a store that keeps nothing (absent in older builds).
    layer=${build_of[$1]}/bench/server/bench_reportlayer
    data=$work/$1
    database=${databases[$1]:-}
}
declare -A databases
rounds=${ROUNDS:-3}
duration=${DURATION:-5s}
connections=${CONNECTIONS:-64}
report_connections=${REPORT_CONNECTIONS:-256}
server_core=${SERVER_CORE:-2}
wrk_cores=${WRK_CORES:-4-7}
pg_cores=${PG_CORES:-8-9}
idle_core=${IDLE_CORE:-3}
routes=${ROUTES:-all}
source bench/server/benchlib.sh
use_build zotipsd
ulimit -n "$(ulimit -Hn)" # the idle connections' holder

(umask 077 && head -c 32 /dev/urandom | basenc --base64url | tr -d '=\n' >"$work/token")
token=$(cat "$work/token")

# Starts zotipsd pinned to the server core with the storage arguments given; sets $url and $pid.
start_zotipsd() {
    local port
    port=$(free_port)
    taskset -c "$server_core" "$zotipsd" serve --listen "127.0.0.1:$port" --admin-token-file "$work/token" \
        --max-connections 20000 "$@" >"$work/zotipsd.out" 2>&1 &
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

python3 -c '
import json
for i in range(1, 100001):
    print(json.dumps({"propertyTag": f"bench{i}", "propertyTagNum": "1", "tipsStyle": 1, "tipsContent": f"Tip number {i}",
                      "linkUrl": f"zo://openGame-[{i}]", "tipsShowTimes": 5, "intervals": 1, "weight": 1 + i % 4}))' >"$work/tips100000.jsonl"
declare -A image_path
# The tips and images of every case in the data folders of the selected build.
set_up_tips() {
    mkdir -p "$data"
    start_zotipsd --data-dir "$data/tips1"
    add_tips "$url" "$token" 1 0
    for image in small large; do
        image_path[$current-$image]=$(curl -sf -H "Authorization: Bearer $token" --data-binary "@$work/static/img/$image.png" \
            "$url/admin/images?name=$image.png" | python3 -c 'import json,sys,urllib.parse; print(urllib.parse.urlparse(json.load(sys.stdin)["url"]).path)')
    done
    stop_last
    start_zotipsd --data-dir "$data/tips1000x20"
    add_tips "$url" "$token" 1000 50
    stop_last
    start_zotipsd --data-dir "$data/tips1000"
    add_tips "$url" "$token" 1000 0
    stop_last
    "$zotipsd" tip import "$work/tips100000.jsonl" --data-dir "$data/tips100000" >/dev/null
}

if [ "$routes" != reports ]; then
    echo "== setting up: 1 tip and two images; 1,000 tips, 20 candidates a request; 1,000 tips, all candidates; 100,000 tips"
    for name in "${builds[@]}"; do use_build "$name"; set_up_tips; done
    use_build zotipsd
    # The answers nginx serves as files: what zotipsd answers, taken once from each.
    for case in tips1 tips1000x20 tips1000 tips100000; do
        start_zotipsd --data-dir "$data/$case"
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
for name in "${builds[@]}"; do
    "$pg_bin/psql" -q -h 127.0.0.1 -p "$pg_port" -U zotipsd postgres -c "CREATE DATABASE $name"
    databases[$name]=${database%/*}/$name
done
use_build zotipsd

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

# RSS of a process in KiB.
rss_of() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
# Opens COUNT idle kept connections to URL's tips answer; sets $idle_pid, $idle_out, $open_count
# (those that got their first answer) and $open_seconds.
open_idle() {
    local target=$1 count=$2
    idle_out=$work/idle.out
    taskset -c "$idle_core" python3 bench/server/idle_connections.py 127.0.0.1 "${target##*:}" "$count" 25 \
        "/tipsConf/$3" 5 >"$idle_out" &
    idle_pid=$!
    for _ in $(seq 600); do grep -q '^open' "$idle_out" && break; sleep 0.1; done
    open_seconds=$(awk '/^open/ {print $4}' "$idle_out")
    open_count=$(awk '/^open/ {print $2}' "$idle_out")
    grep -q "^open $count " "$idle_out" || echo "  (only $(cat "$idle_out") of $count idle connections)"
}
close_idle() {
    kill "$idle_pid"
    wait "$idle_pid" || true
    echo "  idle connections: $(tail -1 "$idle_out")"
}
# The memory 10,000 idle connections hold in the process PID, then the rate beside 9,000 of them:
# appends "case count open_seconds rss_before rss_open rss_closed" to the idle file.
idle_cases() {
    local case=$1 base=$2 file=$3 pid=$4 before opened
    before=$(rss_of "$pid")
    open_idle "$base" 10000 "$file"
    opened=$(rss_of "$pid")
    close_idle
    sleep 1
    echo "$case $open_count $open_seconds $before $opened $(rss_of "$pid")" >>"$work/idle"
    printf '  %-22s open in %s s, %s KiB -> %s KiB -> %s KiB closed\n' "$case-idle10000" "$open_seconds" $(tail -1 "$work/idle" | cut -d' ' -f4-6)
    open_idle "$base" 9000 "$file"
    measure "$case-idle9000" "$target_of_idle"
    close_idle
}

# One round of the selected build NAME's cases.
measure_build() {
    local name=$1
    if [ "$routes" != reports ]; then
        start_zotipsd --data-dir "$data/tips1"
        measure "$name-tips1" "$url/tipsConf/getTipsInfo.do?$query"
        echo "$name 1 $(rss_of "$pid")" >>"$work/memory"
        target_of_idle="$url/tipsConf/getTipsInfo.do?$query"
        idle_cases "$name" "$url" "getTipsInfo.do?$query" "$pid"
        if [ "$routes" = all ]; then
            measure "$name-img104" "$url${image_path[$name-small]}"
            measure "$name-img262k" "$url${image_path[$name-large]}"
        fi
        stop_last
    fi
    if [ "$routes" = all ]; then
        for case in tips1000x20 tips1000 tips100000; do
            start_zotipsd --data-dir "$data/$case"
            measure "$name-$case" "$url/tipsConf/getTipsInfo.do?$query"
            [ "$case" = tips100000 ] && echo "$name 100000 $(rss_of "$pid")" >>"$work/memory"
            stop_last
        done
    fi
    [ "$routes" = idle ] && return
    if [ -f "$layer" ]; then
        taskset -c "$server_core" "$layer" >"$work/layer.out" &
        pids+=($!)
        for _ in $(seq 50); do grep -q listening "$work/layer.out" 2>/dev/null && break; sleep 0.1; done
        measure "$name-report-layer" "http://127.0.0.1:$(grep -o 'port [0-9]*' "$work/layer.out" | cut -d' ' -f2)"
        stop_last
    fi
    start_zotipsd --data-dir "$data/reports-sqlite"
    measure "$name-report-sqlite" "$url"
    stop_last
    start_zotipsd --database "$database"
    measure "$name-report-postgres" "$url"
    stop_last
}

for round in $(seq "$rounds"); do
    echo "== round $round of $rounds"
    taskset -c "$server_core" nginx -c "$work/nginx.conf" -p "$work/nginx" &
    pids+=($!)
    sleep 0.5
    n=http://127.0.0.1:$nginx_port
    if [ "$routes" != reports ]; then
        measure nginx-tips1 "$n/tipsConf/tips1?$query"
        target_of_idle="$n/tipsConf/tips1?$query"
        idle_cases nginx "$n" "tips1?$query" "$(pgrep -P "${pids[-1]}")"
    fi
    if [ "$routes" = all ]; then
        for case in tips1000x20 tips1000 tips100000; do measure "nginx-$case" "$n/tipsConf/$case?$query"; done
        measure nginx-img104 "$n/img/small.png"
        measure nginx-img262k "$n/img/large.png"
    fi
    [ "$routes" = idle ] || measure nginx-report200 "$n"
    stop_last

    for name in "${builds[@]}"; do use_build "$name"; measure_build "$name"; done
done

sqlite_floor=0 pg_floor=0
if [ "$routes" != idle ]; then
figures_pop() { "$zotipsd" figures bench 1 "$@" | python3 -c 'import json,sys; print(json.load(sys.stdin)["pop"])'; }
answered() { awk -v c="$1" '$1 == c {sum += $3} END {print sum + 0}' "$work/rates"; }
# Every report answered 2xx must be in its build's database.
lost=0
for name in "${builds[@]}"; do
    use_build "$name"
    sqlite_kept=$(figures_pop --data-dir "$data/reports-sqlite")
    pg_kept=$(figures_pop --database "$database")
    sqlite_answered=$(answered "$name-report-sqlite")
    pg_answered=$(answered "$name-report-postgres")
    echo "$name: reports answered 2xx: SQLite $sqlite_answered, in the database $sqlite_kept; PostgreSQL $pg_answered, in the database $pg_kept"
    if [ "$sqlite_kept" -lt "$sqlite_answered" ] || [ "$pg_kept" -lt "$pg_answered" ]; then lost=1; fi
done
use_build zotipsd
sqlite_kept=$(figures_pop --data-dir "$data/reports-sqlite")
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
"$pg_bin/psql" -q -h 127.0.0.1 -p "$pg_port" -U zotipsd "${database##*/}" \
    -c "\\copy reports (received_at, day, kind, session_id, zouid, action, tag, num, tips_times, query) FROM '$work/rows.tsv'"
pg_floor=$(python3 -c "print(f'{$pg_rows / ($(date +%s.%N) - $pg_floor_start):.0f}')")

echo "floors: SQLite one transaction $sqlite_floor rows/s, PostgreSQL one COPY $pg_floor rows/s"
fi
echo
echo "== medians of $rounds interleaved rounds of $duration ($connections connections, $report_connections for reports; servers on core $server_core, wrk on $wrk_cores, PostgreSQL on $pg_cores)"
touch "$work/idle" "$work/memory"
python3 - "$work/rates" "$sqlite_floor" "$pg_floor" "$work/idle" "$work/memory" <<'PY'
import statistics, sys
rates = {}
for line in open(sys.argv[1]):
    case, rate, _ = line.split()
    rates.setdefault(case, []).append(float(rate))
median = lambda case: statistics.median(rates[case])
# The server's own rows, each case named after the build measured, and nginx's.
rows = [("tips answer, 1 tip", "tips1", "nginx-tips1", "nginx static", 0.8),
        ("tips answer, 1,000 tips, 20 candidates", "tips1000x20", "nginx-tips1000x20", "nginx static", 0.8),
        ("tips answer, 1,000 tips, all candidates", "tips1000", "nginx-tips1000", "nginx static", 0.8),
        ("tips answer, 100,000 tips, all candidates", "tips100000", "nginx-tips100000", "nginx static", 0.5),
        ("image, 104 B", "img104", "nginx-img104", "nginx static", 0.9),
        ("image, 262 KB", "img262k", "nginx-img262k", "nginx static", 0.9),
        ("tips answer beside 9,000 idle", "idle9000", "{build}-tips1", "its rate without them", 0.9),
        ("/data.do, HTTP layer onto a store keeping nothing", "report-layer", "nginx-report200", "nginx answering 200", 0.5),
        ("/data.do into SQLite", "report-sqlite", "nginx-report200", "nginx answering 200", 0.5),
        ("/data.do into PostgreSQL", "report-postgres", "nginx-report200", "nginx answering 200", 0.5)]
builds = [build for build in ("before", "zotipsd", "nginx") if any(case.startswith(build + "-") for case in rates)]
print(f"{'route':<50}{'build':<9}{'rate':>10}{'floor':>12}  {'':<22}{'ratio':>7}  target")
for name, ours, floor, floor_name, target in rows:
    for build in builds:
        case, floor_case = f"{build}-{ours}", floor.format(build=build)
        if case not in rates or floor_case not in rates or (build == "nginx" and ours != "idle9000"):
            continue
        ratio = median(case) / median(floor_case)
        print(f"{name:<50}{build:<9}{median(case):>8.0f}/s{median(floor_case):>10.0f}/s  {floor_name:<22}{ratio:>7.2f}"
              f"  >= {target} {'met' if ratio >= target else 'NOT MET'}")
idle = {}
for line in open(sys.argv[4]):
    server, count, seconds, before, opened, closed = line.split()
    idle.setdefault(server, []).append((int(count), float(seconds), int(before), int(opened), int(closed)))
if idle:
    print(f"{'10,000 idle connections':<28}{'KiB each':>10}{'left after closing':>20}{'opened in':>12}")
    for server, runs in sorted(idle.items()):
        each = statistics.median((opened - before) / count for count, _, before, opened, _ in runs)
        left = statistics.median((closed - before) / max(1, opened - before) for _, _, before, opened, closed in runs)
        seconds = statistics.median(run[1] for run in runs)
        print(f"{server:<28}{each:>10.2f}{left:>19.0%} {seconds:>10.2f} s")
    times = lambda server: statistics.median(run[1] for run in idle[server])
    for server in sorted(idle):
        if server != "nginx" and "nginx" in idle:
            print(f"open time, {server} / nginx: {times(server) / times('nginx'):.2f} (target <= 2); memory target <= 4 KiB each, returned")
# The resident memory a tip takes: the growth from 1 tip to 100,000, each served a while.
memory = {}
for line in open(sys.argv[5]):
    server, tips, rss = line.split()
    memory.setdefault(server, {}).setdefault(int(tips), []).append(int(rss))
for server, by_tips in sorted(memory.items()):
    if 1 in by_tips and 100000 in by_tips:
        one, many = statistics.median(by_tips[1]), statistics.median(by_tips[100000])
        print(f"resident memory per tip at 100,000 tips, {server}: {(many - one) * 1024 / 99999:.0f} B "
              f"({one / 1024:.0f} MiB at 1 tip, {many / 1024:.0f} MiB at 100,000; target <= 1.5 KB)")
sqlite_floor, pg_floor = float(sys.argv[2]), float(sys.argv[3])
for name, ours, floor, floor_name in (("rows/s into SQLite", "report-sqlite", sqlite_floor, "one transaction"),
                                      ("rows/s into PostgreSQL", "report-postgres", pg_floor, "one COPY")):
    for build in builds:
        case = f"{build}-{ours}"
        if case not in rates:
            continue
        ratio = median(case) / floor if floor else 0
        print(f"{name:<50}{build:<9}{median(case):>8.0f}/s{floor:>10.0f}/s  {floor_name:<22}{ratio:>7.2f}  >= 0.5 {'met' if ratio >= 0.5 else 'NOT MET'}")
PY
if [ "$routes" != idle ] && [ "$lost" -ne 0 ]; then
    echo "LOST REPORTS"
    exit 1
fi
