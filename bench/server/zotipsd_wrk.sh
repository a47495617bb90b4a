#!/usr/bin/env bash
# zotipsd under wrk on loopback, beside the floors it is measured against, in one run:
#   1. tips answers per second with a catalogue of 1,000 tips, against nginx serving the same answer
#      as a static file (one worker, pinned to the same core as zotipsd);
#   2. reports per second into SQLite and into PostgreSQL, each counted in the database afterwards,
#      against the same number of rows inserted in one transaction (SQLite) or one COPY (PostgreSQL).
# Usage: bench/server/zotipsd_wrk.sh [BUILD_DIR] (default build); DURATION=10s CONNECTIONS=64
# REPORT_CONNECTIONS=256 SERVER_CORE=2 WRK_CORES=4-7
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
zotipsd=$build/src/server/zotipsd
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
report_connections=${REPORT_CONNECTIONS:-256}
server_core=${SERVER_CORE:-2}
wrk_cores=${WRK_CORES:-4-7}
pg_bin=/usr/lib/postgresql/15/bin
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
token=bench-token
echo "$token" >"$work/token"
auth=(-H "Authorization: Bearer $token")

# Starts zotipsd with the storage arguments given; sets $url.
start_zotipsd() {
    local port
    port=$(free_port)
    taskset -c "$server_core" "$zotipsd" serve --listen "127.0.0.1:$port" --admin-token-file "$work/token" "$@" >"$work/zotipsd.out" 2>&1 &
    pids+=($!)
    url=http://127.0.0.1:$port
    for _ in $(seq 100); do curl -sf "$url/tipsConf/getTipsInfo.do" >/dev/null && return; sleep 0.1; done
    echo "zotipsd did not start:"; cat "$work/zotipsd.out"; exit 1
}
stop_last() { kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'; }

run_wrk() { taskset -c "$wrk_cores" wrk -t4 -c"$connections" -d"$duration" --latency "$@"; }
run_report_wrk() { taskset -c "$wrk_cores" wrk -t4 -c"$report_connections" -d"$duration" --latency -s "$work/report.lua" "$@"; }
rate_of() { awk '/Requests\/sec/ {print $2}' "$1"; }
p99_of() { awk '$1 == "99%" {print $2}' "$1"; }
answered_of() {
    local total non2xx
    total=$(awk '/requests in/ {print $1}' "$1")
    non2xx=$(awk '/Non-2xx/ {print $5}' "$1")
    echo $((total - ${non2xx:-0}))
}

query='tipsTimes=1&newUser=true&templateType=33&channelType=1&sonChannelType=game%20room&isToday=false&zouid=987'

echo "== tips answers, catalogue of 1,000 tips"
start_zotipsd --data-dir "$work/sqlite"
for i in $(seq 1000); do
    printf '{"propertyTag":"bench%d","propertyTagNum":"1","tipsStyle":1,"tipsContent":"Tip number %d","linkUrl":"zo://openGame-[%d]","tipsShowTimes":5,"intervals":1,"priority":%d,"weight":%d,"audience":{"templateTypes":[%d]}}\n' \
        "$i" "$i" "$i" $((i % 3)) $((1 + i % 4)) $((i % 50))
done | while read -r tip; do curl -sf "${auth[@]}" -X POST --data "$tip" "$url/admin/tips" >/dev/null; done
sleep 1.5 # one catalogue refresh
curl -sf "$url/tipsConf/getTipsInfo.do?$query" >"$work/answer.json"
echo "answer: $(cat "$work/answer.json")"
run_wrk "$url/tipsConf/getTipsInfo.do?$query" | tee "$work/tips.txt"

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$nginx_port;
        location = /tipsConf/getTipsInfo.do { default_type application/json; alias $work/answer.json; }
    }
}
CONF
taskset -c "$server_core" nginx -c "$work/nginx.conf" -p "$work/nginx" &
pids+=($!)
sleep 0.5
run_wrk "http://127.0.0.1:$nginx_port/tipsConf/getTipsInfo.do?$query" | tee "$work/nginx.txt"
stop_last
stop_last

cat >"$work/report.lua" <<'LUA'
counter = 0
request = function()
    counter = counter + 1
    return wrk.format("GET", "/data.do?act=/event&dty=pas&pro=zogame&session_id=0123456789abcdef0123456789abcdef&eid=pop/channel_tips/bench_1/" .. counter .. "&gam=default&gse=default&ati=20260101120000")
end
LUA

figures_pop() { "$zotipsd" figures bench 1 "$@" | python3 -c 'import json,sys; print(json.load(sys.stdin)["pop"])'; }

echo "== reports into SQLite"
start_zotipsd --data-dir "$work/reports-sqlite"
run_report_wrk "$url" | tee "$work/sqlite.txt"
counters_sqlite=$(curl -sf "${auth[@]}" "$url/admin/counters")
stop_last
sqlite_kept=$(figures_pop --data-dir "$work/reports-sqlite")
sqlite_answered=$(answered_of "$work/sqlite.txt")
sqlite_floor=$(python3 - "$work/floor.sqlite" "$sqlite_answered" <<'PY'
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

echo "== reports into PostgreSQL"
pg=$work/pg
mkdir -p "$pg"
as_pg=()
if [ "$(id -u)" -eq 0 ]; then chown postgres "$pg"; as_pg=(runuser -u postgres --); fi
"${as_pg[@]}" "$pg_bin/initdb" -D "$pg/data" -U zotipsd -A trust -E UTF8 --locale=C >/dev/null
pg_port=$(free_port)
"${as_pg[@]}" "$pg_bin/postgres" -D "$pg/data" -p "$pg_port" -k "$pg" -c listen_addresses=127.0.0.1 >"$work/pg.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$pg_port" && break; sleep 0.1; done
database=postgresql://zotipsd@127.0.0.1:$pg_port/postgres
start_zotipsd --database "$database"
run_report_wrk "$url" | tee "$work/postgres.txt"
counters_postgres=$(curl -sf "${auth[@]}" "$url/admin/counters")
stop_last
pg_kept=$(figures_pop --database "$database")
pg_answered=$(answered_of "$work/postgres.txt")
pg_floor_start=$(date +%s.%N)
python3 -c "
import sys
q = 'act=/event&dty=pas&pro=zogame&session_id=0123456789abcdef0123456789abcdef&eid=pop/channel_tips/bench_1/1&gam=default&gse=default&ati=20260101120000'
for i in range($pg_answered):
    sys.stdout.write(f'1766000000\t20261224\tevent\t0123456789abcdef0123456789abcdef\t\tpop\tfloor\t1\t{i}\t{q}\n')
" >"$work/rows.tsv"
pg_floor_start=$(date +%s.%N)
"$pg_bin/psql" -q -h 127.0.0.1 -p "$pg_port" -U zotipsd postgres \
    -c "\\copy reports (received_at, day, kind, session_id, zouid, action, tag, num, tips_times, query) FROM '$work/rows.tsv'"
pg_floor=$(python3 -c "print(f'{$pg_answered / ($(date +%s.%N) - $pg_floor_start):.0f}')")

tips_rate=$(rate_of "$work/tips.txt")
nginx_rate=$(rate_of "$work/nginx.txt")
cat <<SUMMARY

== summary ($connections connections for tips, $report_connections for reports, $duration, servers on core $server_core, wrk on $wrk_cores)
tips answers/s      zotipsd $tips_rate (p99 $(p99_of "$work/tips.txt"))   nginx $nginx_rate (p99 $(p99_of "$work/nginx.txt"))   ratio $(python3 -c "print(f'{$tips_rate / $nginx_rate:.2f}')")
reports/s SQLite    $(rate_of "$work/sqlite.txt") (p99 $(p99_of "$work/sqlite.txt"))   answered 2xx $sqlite_answered   in the database $sqlite_kept   floor (one transaction) $sqlite_floor rows/s
                    $counters_sqlite
reports/s PostgreSQL $(rate_of "$work/postgres.txt") (p99 $(p99_of "$work/postgres.txt"))   answered 2xx $pg_answered   in the database $pg_kept   floor (one COPY) $pg_floor rows/s
                    $counters_postgres
SUMMARY
[ "$sqlite_kept" -ge "$sqlite_answered" ] && [ "$pg_kept" -ge "$pg_answered" ] || { echo "LOST REPORTS"; exit 1; }
