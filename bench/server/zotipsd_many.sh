#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# 1, 2 and 4 zotipsd on one PostgreSQL, each server pinned to a core of its own and loaded by a
# wrk of its own: the reports per second (every report a durable commit) and the tips answers per
# second at each count, with the CPU that PostgreSQL and the servers used, in interleaved rounds;
# prints the medians and each count's rate against one server's. The reports are spread as users
# spread them: over SPREAD tips (default 20), a new session every REPORTS_PER_SESSION reports
# (default 3); SPREAD=0 sends every report for one tip in one session. With MIDNIGHTS=1 (the
# default) the servers' clocks (libfaketime, the same offset for all) are put a second or two before
# a midnight at UTC+8 at the start of each run of reports, so that every server makes the new day's
# place and its retention (--keep-reports-days 2) drops a day's partition while the reports stream
# in. The WAL PostgreSQL wrote during each run is divided by the answers of that run; with
# STANDBY=1 an asynchronous streaming standby follows the primary and each run prints its largest
# replay lag. At the end: the deadlocks PostgreSQL logged and the answers other than 2xx (both must be 0),
# and every report answered 2xx must be in the figures, which must equal the raw reports of the days
# still kept.
# Usage: bench/server/zotipsd_many.sh [BUILD_DIR] (default build); COUNTS="1 2 4" ROUNDS=3
# DURATION=5s KINDS="reports tips" SERVER_CORES="10 11 12 13" WRK_CORES=0,1,3,4,5,14 PG_CORES=6-9
# REPORT_CONNECTIONS=256 CONNECTIONS=64 (both per server). Others may share the machine: pick
# idle cores, and read the ratios, which come from the same rounds.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
zotipsd=$(realpath "$build/src/server/zotipsd")
counts=${COUNTS:-1 2 4}
rounds=${ROUNDS:-3}
duration=${DURATION:-5s}
read -r -a server_cores <<<"${SERVER_CORES:-10 11 12 13}"
wrk_cores=${WRK_CORES:-0,1,3,4,5,14}
pg_cores=${PG_CORES:-6-9}
report_connections=${REPORT_CONNECTIONS:-256}
connections=${CONNECTIONS:-64}
kinds=${KINDS:-reports tips}
spread=${SPREAD:-20}
reports_per_session=${REPORTS_PER_SESSION:-3}
midnights=${MIDNIGHTS:-1}
source bench/server/benchlib.sh

(umask 077 && head -c 32 /dev/urandom | basenc --base64url | tr -d '=\n' >"$work/token")
token=$(cat "$work/token")
query='tipsTimes=1&newUser=true&templateType=3&channelType=1&sonChannelType=game%20room&isToday=false&zouid=987'

echo "== PostgreSQL on cores $pg_cores; servers on cores ${server_cores[*]}; wrk on $wrk_cores"
start_postgres "$pg_cores"
standby=${STANDBY:-0}
if [ "$standby" = 1 ]; then
    # An asynchronous streaming standby on the PostgreSQL cores, made with pg_basebackup -R: how far
    # its replay lags behind the primary under the load.
    as_pg=()
    [ "$(id -u)" -eq 0 ] && as_pg=(runuser -u postgres --)
    "${as_pg[@]}" "$pg_bin/pg_basebackup" -h 127.0.0.1 -p "$pg_port" -U zotipsd -D "$pg/standby" -R -X stream -c fast
    standby_port=$(free_port)
    taskset -c "$pg_cores" "${as_pg[@]}" "$pg_bin/postgres" -D "$pg/standby" -p "$standby_port" -k "$pg" -c listen_addresses=127.0.0.1 \
        >"$work/standby.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$standby_port" && break; sleep 0.1; done
fi
# The standby's largest replay lag while the processes named run, in ms, sampled every 0.2 s.
standby_lag_ms() {
    local most=0 lag
    while kill -0 "$@" 2>/dev/null; do
        lag=$("$pg_bin/psql" -At -h 127.0.0.1 -p "$pg_port" -U zotipsd postgres -c \
            "SELECT COALESCE(ROUND(EXTRACT(epoch FROM MAX(replay_lag)) * 1000), 0) FROM pg_stat_replication")
        [ "${lag:-0}" -gt "$most" ] && most=$lag
        sleep 0.2
    done
    echo "$most"
}

# Starts server I (0-based) on its core; its address goes into urls[I].
urls=()
declare -A server_pids
clock=()
retention=()
if [ "$midnights" = 1 ]; then
    echo +0 >"$work/faketime"
    clock=(env LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 FAKETIME_TIMESTAMP_FILE="$work/faketime"
           FAKETIME_CACHE_DURATION=1 FAKETIME_DONT_FAKE_MONOTONIC=1)
    retention=(--keep-reports-days 2)
fi
fake_offset=0
# Moves the servers' clocks to 1.5 s before the next midnight at UTC+8 after the one they last saw.
before_next_midnight() {
    fake_offset=$(python3 -c "
import time
now = time.time()
fake = now + $fake_offset
midnight = (int(fake + 8 * 3600) // 86400 + 1) * 86400 - 8 * 3600
print(int(midnight - 1.5 - now))")
    echo "+$fake_offset" >"$work/faketime"
}
start_server() {
    local i=$1 port
    port=$(free_port)
    taskset -c "${server_cores[$i]}" "${clock[@]}" "$zotipsd" serve --listen "127.0.0.1:$port" --admin-token-file "$work/token" \
        --database "$database" "${retention[@]}" >"$work/zotipsd$i.out" 2>&1 &
    pids+=($!)
    server_pids[$i]=$!
    urls[$i]=http://127.0.0.1:$port
    for _ in $(seq 100); do curl -sf "${urls[$i]}/readyz" -H "Authorization: Bearer $token" >/dev/null && return; sleep 0.1; done
    echo "zotipsd $i did not start:"; cat "$work/zotipsd$i.out"; exit 1
}
max=0
for count in $counts; do [ "$count" -gt "$max" ] && max=$count; done
[ "$max" -le "${#server_cores[@]}" ] || { echo "COUNTS needs $max SERVER_CORES"; exit 1; }
for i in $(seq 0 $((max - 1))); do start_server "$i"; done
# 1,000 tips, 20 of them candidates of the request, as the single-server script's middle case.
add_tips "${urls[0]}" "$token" 1000 50
for i in $(seq 0 $((max - 1))); do
    for _ in $(seq 50); do curl -sf "${urls[$i]}/tipsConf/getTipsInfo.do?$query" | grep -q '"data"' && break; sleep 0.1; done
done
report_lua bench

cpu_ticks() { cat "/proc/$1/stat" 2>/dev/null | awk '{print $14 + $15}' || echo 0; }
# The CPU ticks of the cluster's processes: the postmaster with the children it has reaped, and the
# children alive (the backends; one that ended meanwhile is in the postmaster's count).
pg_ticks() {
    local postmaster total
    postmaster=$(head -1 "$work/pg/data/postmaster.pid")
    total=$(awk '{print $14 + $15 + $16 + $17}' "/proc/$postmaster/stat")
    for pid in $(pgrep -P "$postmaster"); do total=$((total + $(cpu_ticks "$pid"))); done
    echo "$total"
}

wal_position() { "$pg_bin/psql" -At -h 127.0.0.1 -p "$pg_port" -U zotipsd postgres -c "SELECT pg_current_wal_lsn()"; }
wal_bytes() { "$pg_bin/psql" -At -h 127.0.0.1 -p "$pg_port" -U zotipsd postgres -c "SELECT pg_wal_lsn_diff('$2', '$1')"; }

# measure KIND COUNT: one wrk per server at once; appends "KIND COUNT rate answered2xx pgcores
# servercores refused walbytes" to the rates file.
measure() {
    local kind=$1 count=$2 c=$connections script=() script_arguments=() target wrk_pids=() i
    if [ "$kind" = reports ]; then
        c=$report_connections
        script=(-s "$work/report.lua")
        [ "$spread" -gt 0 ] && script=(-s tests/server/support/spread_reports.lua) script_arguments=(-- bench "$spread" "$reports_per_session")
        [ "$midnights" = 1 ] && before_next_midnight
    fi
    local ticks=$(getconf CLK_TCK) pg_before server_before=0 start wal_before
    wal_before=$(wal_position)
    pg_before=$(pg_ticks)
    for i in $(seq 0 $((count - 1))); do server_before=$((server_before + $(cpu_ticks "${server_pids[$i]}"))); done
    start=$(date +%s.%N)
    for i in $(seq 0 $((count - 1))); do
        target=${urls[$i]}
        [ "$kind" = tips ] && target="$target/tipsConf/getTipsInfo.do?$query"
        taskset -c "$wrk_cores" wrk -t2 -c"$c" -d"$duration" "${script[@]}" "$target" "${script_arguments[@]}" >"$work/wrk$i.txt" &
        wrk_pids+=($!)
    done
    local lag=-
    [ "$standby" = 1 ] && lag=$(standby_lag_ms "${wrk_pids[@]}")
    wait "${wrk_pids[@]}"
    local elapsed pg_after server_after=0
    elapsed=$(python3 -c "print($(date +%s.%N) - $start)")
    pg_after=$(pg_ticks)
    local wal
    wal=$(wal_bytes "$wal_before" "$(wal_position)")
    for i in $(seq 0 $((count - 1))); do server_after=$((server_after + $(cpu_ticks "${server_pids[$i]}"))); done
    local rate=0 answered=0 refused=0 r total non2xx
    for i in $(seq 0 $((count - 1))); do
        r=$(awk '/Requests\/sec/ {print $2}' "$work/wrk$i.txt")
        total=$(awk '/requests in/ {print $1}' "$work/wrk$i.txt")
        non2xx=$(awk '/Non-2xx/ {print $5}' "$work/wrk$i.txt")
        rate=$(python3 -c "print($rate + $r)")
        answered=$((answered + total - ${non2xx:-0}))
        refused=$((refused + ${non2xx:-0}))
    done
    local pg_cores_used server_cores_used
    pg_cores_used=$(python3 -c "print(f'{($pg_after - $pg_before) / $ticks / $elapsed:.2f}')")
    server_cores_used=$(python3 -c "print(f'{($server_after - $server_before) / $ticks / $elapsed:.2f}')")
    echo "$kind $count $rate $answered $pg_cores_used $server_cores_used $refused $wal" >>"$work/rates"
    printf '  %-8s %d server(s) %10.0f/s   PostgreSQL %s cores, servers %s cores, %d not 2xx, %s WAL bytes, standby lag at most %s ms\n' \
        "$kind" "$count" "$rate" "$pg_cores_used" "$server_cores_used" "$refused" "$wal" "$lag"
}

for round in $(seq "$rounds"); do
    echo "== round $round of $rounds"
    for count in $counts; do
        for kind in $kinds; do measure "$kind" "$count"; done
    done
done

answered=$(awk '$1 == "reports" {sum += $4} END {print sum + 0}' "$work/rates")
refused=$(awk '$1 == "reports" {sum += $7} END {print sum + 0}' "$work/rates")
deadlocks=$(grep -c 'deadlock detected' "$work/pg.log" || true)
kept=0
if [ "$spread" -gt 0 ]; then tags=$(seq 1 "$spread" | sed 's/^/bench/'); else tags=bench; fi
for tag in $tags; do
    kept=$((kept + $("$zotipsd" figures "$tag" 1 --database "$database" 2>/dev/null |
        python3 -c 'import json,sys; f = json.load(sys.stdin); print(f["pop"] + f["click"] + f["close"] + f["disappear"])')))
done
echo "reports answered 2xx: $answered, in the figures: $kept; answered otherwise: $refused; deadlocks in PostgreSQL's log: $deadlocks"
# The days whose raw reports are still kept, where the figures and the raw reports disagree.
mismatches=$("$pg_bin/psql" -At -h 127.0.0.1 -p "$pg_port" -U zotipsd postgres -c "
    WITH raw AS (SELECT day, COUNT(*) AS n FROM reports WHERE kind = 'event' GROUP BY day),
         counted AS (SELECT day, SUM(pop + click + close + disappear) AS n FROM tip_day_totals GROUP BY day)
    SELECT COUNT(*) FROM raw LEFT JOIN counted USING (day) WHERE counted.n IS DISTINCT FROM raw.n")
echo "days still kept whose figures differ from their raw reports: $mismatches"
echo
echo "== medians of $rounds interleaved rounds of $duration ($report_connections connections a server for reports, $connections for tips)"
python3 - "$work/rates" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    kind, count, rate, answered, pg, servers, _, wal = line.split()
    rows.setdefault((kind, int(count)), []).append((float(rate), float(pg), float(servers), float(wal) / max(1, int(answered))))
print(f"{'route':<10}{'servers':>8}{'rate':>12}{'x one':>8}{'PostgreSQL cores':>18}{'server cores':>14}{'WAL B/answer':>14}")
for kind in ("reports", "tips"):
    counts = sorted(count for k, count in rows if k == kind)
    one = statistics.median(r[0] for r in rows[(kind, counts[0])]) if counts else 0
    for count in counts:
        samples = rows[(kind, count)]
        rate = statistics.median(r[0] for r in samples)
        print(f"{kind:<10}{count:>8}{rate:>10.0f}/s{rate / one:>8.2f}{statistics.median(r[1] for r in samples):>18.2f}"
              f"{statistics.median(r[2] for r in samples):>14.2f}{statistics.median(r[3] for r in samples):>14.0f}")
PY
# What the servers logged besides their start, most frequent first.
# (grep finds nothing when they logged nothing else, which is no failure.)
{ grep -h -v 'listening\|database postgresql' "$work"/zotipsd*.out || true; } | sort | uniq -c | sort -rn | head -5
[ "$kept" -ge "$answered" ] || { echo "LOST REPORTS"; exit 1; }
[ "$deadlocks" -eq 0 ] && [ "$refused" -eq 0 ] && [ "$mismatches" -eq 0 ] || { echo "DEADLOCKS, REFUSED REPORTS OR FIGURES APART FROM THE RAW REPORTS"; exit 1; }
