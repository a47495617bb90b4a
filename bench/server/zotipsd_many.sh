#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# 1, 2 and 4 zotipsd on one PostgreSQL, each server pinned to a core of its own and loaded by a
# wrk of its own: the reports per second (every report a durable commit) and the tips answers per
# second at each count, with the CPU that PostgreSQL and the servers used, in interleaved rounds;
# prints the medians and each count's rate against one server's. Every report answered 2xx must be
# in the database at the end.
# Usage: bench/server/zotipsd_many.sh [BUILD_DIR] (default build); COUNTS="1 2 4" ROUNDS=3
# DURATION=5s SERVER_CORES="10 11 12 13" WRK_CORES=0,1,3,4,5,14 PG_CORES=6-9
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
source bench/server/benchlib.sh

(umask 077 && head -c 32 /dev/urandom | basenc --base64url | tr -d '=\n' >"$work/token")
token=$(cat "$work/token")
query='tipsTimes=1&newUser=true&templateType=3&channelType=1&sonChannelType=game%20room&isToday=false&zouid=987'

echo "== PostgreSQL on cores $pg_cores; servers on cores ${server_cores[*]}; wrk on $wrk_cores"
start_postgres "$pg_cores"

# Starts server I (0-based) on its core; its address goes into urls[I].
urls=()
declare -A server_pids
start_server() {
    local i=$1 port
    port=$(free_port)
    taskset -c "${server_cores[$i]}" "$zotipsd" serve --listen "127.0.0.1:$port" --admin-token-file "$work/token" \
        --database "$database" >"$work/zotipsd$i.out" 2>&1 &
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
# The CPU ticks of the cluster's processes: the postmaster and its children (the backends).
pg_ticks() {
    local postmaster total=0
    postmaster=$(head -1 "$work/pg/data/postmaster.pid")
    for pid in "$postmaster" $(pgrep -P "$postmaster"); do total=$((total + $(cpu_ticks "$pid"))); done
    echo "$total"
}

# measure KIND COUNT: one wrk per server at once; appends "KIND COUNT rate answered2xx pgcores
# servercores" to the rates file.
measure() {
    local kind=$1 count=$2 c=$connections script=() target wrk_pids=() i
    if [ "$kind" = reports ]; then c=$report_connections; script=(-s "$work/report.lua"); fi
    local ticks=$(getconf CLK_TCK) pg_before server_before=0 start
    pg_before=$(pg_ticks)
    for i in $(seq 0 $((count - 1))); do server_before=$((server_before + $(cpu_ticks "${server_pids[$i]}"))); done
    start=$(date +%s.%N)
    for i in $(seq 0 $((count - 1))); do
        target=${urls[$i]}
        [ "$kind" = tips ] && target="$target/tipsConf/getTipsInfo.do?$query"
        taskset -c "$wrk_cores" wrk -t2 -c"$c" -d"$duration" "${script[@]}" "$target" >"$work/wrk$i.txt" &
        wrk_pids+=($!)
    done
    wait "${wrk_pids[@]}"
    local elapsed pg_after server_after=0
    elapsed=$(python3 -c "print($(date +%s.%N) - $start)")
    pg_after=$(pg_ticks)
    for i in $(seq 0 $((count - 1))); do server_after=$((server_after + $(cpu_ticks "${server_pids[$i]}"))); done
    local rate=0 answered=0 r total non2xx
    for i in $(seq 0 $((count - 1))); do
        r=$(awk '/Requests\/sec/ {print $2}' "$work/wrk$i.txt")
        total=$(awk '/requests in/ {print $1}' "$work/wrk$i.txt")
        non2xx=$(awk '/Non-2xx/ {print $5}' "$work/wrk$i.txt")
        rate=$(python3 -c "print($rate + $r)")
        answered=$((answered + total - ${non2xx:-0}))
    done
    local pg_cores_used server_cores_used
    pg_cores_used=$(python3 -c "print(f'{($pg_after - $pg_before) / $ticks / $elapsed:.2f}')")
    server_cores_used=$(python3 -c "print(f'{($server_after - $server_before) / $ticks / $elapsed:.2f}')")
    echo "$kind $count $rate $answered $pg_cores_used $server_cores_used" >>"$work/rates"
    printf '  %-8s %d server(s) %10.0f/s   PostgreSQL %s cores, servers %s cores\n' "$kind" "$count" "$rate" "$pg_cores_used" "$server_cores_used"
}

for round in $(seq "$rounds"); do
    echo "== round $round of $rounds"
    for count in $counts; do
        measure reports "$count"
        measure tips "$count"
    done
done

answered=$(awk '$1 == "reports" {sum += $4} END {print sum + 0}' "$work/rates")
kept=$("$zotipsd" figures bench 1 --database "$database" | python3 -c 'import json,sys; print(json.load(sys.stdin)["pop"])')
echo "reports answered 2xx: $answered, in the database: $kept"
echo
echo "== medians of $rounds interleaved rounds of $duration ($report_connections connections a server for reports, $connections for tips)"
python3 - "$work/rates" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    kind, count, rate, _, pg, servers = line.split()
    rows.setdefault((kind, int(count)), []).append((float(rate), float(pg), float(servers)))
print(f"{'route':<10}{'servers':>8}{'rate':>12}{'x one':>8}{'PostgreSQL cores':>18}{'server cores':>14}")
for kind in ("reports", "tips"):
    counts = sorted(count for k, count in rows if k == kind)
    one = statistics.median(r[0] for r in rows[(kind, counts[0])]) if counts else 0
    for count in counts:
        samples = rows[(kind, count)]
        rate = statistics.median(r[0] for r in samples)
        print(f"{kind:<10}{count:>8}{rate:>10.0f}/s{rate / one:>8.2f}{statistics.median(r[1] for r in samples):>18.2f}"
              f"{statistics.median(r[2] for r in samples):>14.2f}")
PY
[ "$kept" -ge "$answered" ] || { echo "LOST REPORTS"; exit 1; }
