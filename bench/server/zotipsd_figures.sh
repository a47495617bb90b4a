#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# /admin/figures and the console with 10 M stored reports over 1,000 tips and 30 days, on SQLite
# and on PostgreSQL: the rows are made with SQL (raw reports and the figures per tip and day, as
# the store keeps them) and the 1,000 tips imported (in groups of 4 of one priority, each group's
# tips variants of each other), then zotipsd is started on them (the start's own check timed) and
# each route asked ROUNDS times; medians are printed: /admin/figures, the console's list of tips
# (today's figures of all of them), a tip's page (30 days, its sessions, its variants and its popup)
# and its CSV, each of the busy tip (below), and "zotipsd figures" of it, the whole program. Also
# "zotipsd check" on the SQLite file, "zotipsd backup" of it, and pg_dump and pg_restore of the
# PostgreSQL database. PostgreSQL's tables are vacuumed once loaded, as autovacuum leaves tables
# that only grow: the visibility map lets the sessions be read from their key's index alone.
# Usage: bench/server/zotipsd_figures.sh [BUILD_DIR] (default build); REPORTS=10000000 TIPS=1000
# DAYS=30 ROUNDS=21 VARIANTS=4 (tips to a group of one priority)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
zotipsd=$build/src/server/zotipsd
reports=${REPORTS:-10000000}
tips=${TIPS:-1000}
days=${DAYS:-30}
rounds=${ROUNDS:-21}
variants=${VARIANTS:-4}
source bench/server/benchlib.sh
token=figures-bench-token-0123456789abcdef
echo "$token" >"$work/token"
chmod 600 "$work/token"
first_day=$(python3 -c "import datetime; print((datetime.datetime.utcnow() + datetime.timedelta(hours=8) - datetime.timedelta(days=$days - 1)).strftime('%Y%m%d'))")

# The rows, in SQL both databases read, as users make them: session s = i / 3 sends three reports
# (a pop, a click, close or disappear, and a disappear) for one tip on one day. Session s is of tip
# s % TIPS on day (s / TIPS) % DAYS, so every tip has every day, except that one session in 55 is
# of tip7, the busy tip: about 61k sessions of its own at 10 M reports, against 3k for the others.
# (Tip i % TIPS on day i % DAYS, as before, made only TIPS x DAYS / gcd of them tip-days.)
day_offset="(((i / 3) / $tips) % $days)"
rows_sql() {
    local series=$1 day_expression=$2
    cat <<SQL
INSERT INTO reports (received_at, day, kind, session_id, zouid, action, tag, num, tips_times, query)
SELECT 1766000000, $day_expression, 'event', printf_session, '',
       CASE i % 3 WHEN 0 THEN 'pop' WHEN 2 THEN 'disappear' ELSE CASE (i / 3) % 3 WHEN 0 THEN 'click' WHEN 1 THEN 'close' ELSE 'disappear' END END,
       'tip' || CASE WHEN (i / 3) % 55 = 0 THEN 7 ELSE (i / 3) % $tips END, '1', 1, 'act=/event' FROM $series;
INSERT INTO tip_day_sessions (tag, num, day, session_id) SELECT DISTINCT tag, num, day, session_id FROM reports;
INSERT INTO tip_day_click_sessions (tag, num, day, session_id) SELECT DISTINCT tag, num, day, session_id FROM reports WHERE action = 'click';
INSERT INTO tip_day_figures (tag, num, day, pop, click, close, disappear, sessions)
SELECT tag, num, day, SUM(CASE WHEN action = 'pop' THEN 1 ELSE 0 END), SUM(CASE WHEN action = 'click' THEN 1 ELSE 0 END),
       SUM(CASE WHEN action = 'close' THEN 1 ELSE 0 END), SUM(CASE WHEN action = 'disappear' THEN 1 ELSE 0 END),
       COUNT(DISTINCT session_id) FROM reports GROUP BY tag, num, day;
SQL
}

median_ms() { # URL [CURL ARGUMENTS...]: the median of ROUNDS answers' total times, in ms
    local url=$1
    shift
    for _ in $(seq "$rounds"); do curl -s -o /dev/null -w '%{time_total}\n' -H "Authorization: Bearer $token" "$@" "$url"; done |
        sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] * 1000}'
}

median_command_ms() { # COMMAND...: the median of ROUNDS runs' wall times, in ms
    for _ in $(seq "$rounds"); do
        local start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        echo $(( ($(date +%s%N) - start) / 1000 ))
    done | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] / 1000}'
}

tips_file() { # the bench's tips, one document a line, as tip import reads them
    for i in $(seq 0 $((tips - 1))); do
        echo "{\"propertyTag\":\"tip$i\",\"propertyTagNum\":\"1\",\"tipsStyle\":1,\"tipsContent\":\"Tip $i of the bench\",\"priority\":$((i / variants))}"
    done
}

sign_in() { # URL: signs in on the dashboard's form as a browser does, with the admin token, cookies in $work/cookies
    local form
    form=$(curl -s -c "$work/cookies" "$1/dashboard/login" | grep -o 'name="form_token" value="[0-9a-f]*"' | head -1 | sed 's/.*value="//; s/"$//')
    curl -s -o /dev/null -b "$work/cookies" -c "$work/cookies" -H "Origin: $1" --data "form_token=$form&name=token&password=$token" "$1/dashboard/login"
}

measure() { # storage arguments...
    local port start_ms
    port=$(free_port)
    start_ms=$(date +%s%N)
    "$zotipsd" serve --listen "127.0.0.1:$port" --admin-token-file "$work/token" "$@" >"$work/zotipsd.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 600); do grep -q listening "$work/zotipsd.out" && break; sleep 0.05; done
    echo "start (migration and check) $(( ($(date +%s%N) - start_ms) / 1000000 )) ms"
    local url=http://127.0.0.1:$port
    echo "/admin/figures, one tip, all days: $(median_ms "$url/admin/figures?tag=tip7&num=1") ms"
    echo "/admin/figures, one tip, one day:  $(median_ms "$url/admin/figures?tag=tip7&num=1&day=$first_day") ms"
    sign_in "$url"
    local id
    id=$(curl -s -H "Authorization: Bearer $token" "$url/admin/tips" | python3 -c 'import json, sys; print([t["id"] for t in json.load(sys.stdin) if t["propertyTag"] == "tip7"][0])')
    curl -s -b "$work/cookies" "$url/dashboard" | grep -q 'tip7_1' || { echo "the console's list did not show the tips" >&2; exit 1; }
    echo "console, list of $tips tips with today's figures: $(median_ms "$url/dashboard" -b "$work/cookies") ms"
    echo "console, list sorted by today's pops:           $(median_ms "$url/dashboard?sort=pops" -b "$work/cookies") ms"
    echo "console, a tip's page ($days days, $variants variants): $(median_ms "$url/dashboard/tips/$id" -b "$work/cookies") ms"
    echo "the busy tip's campaign over $days days (sessions; sessions shown and clicked): $(curl -s -H "Authorization: Bearer $token" "$url/admin/campaigns?tag=tip7&days=$days" |
        python3 -c 'import json, sys; c = json.load(sys.stdin); t = c["groups"][0]["tips"][0]; print(c["sessions"], t["sessionsShown"], t["sessionsClicked"])')"
    local changed=()
    for _ in $(seq "$rounds"); do
        curl -s -o /dev/null -X PUT -H "Authorization: Bearer $token" --data-binary "{\"propertyTag\":\"tip7\",\"propertyTagNum\":\"1\",\"tipsStyle\":1,\"tipsContent\":\"changed\"}" "$url/admin/tips/$id"
        changed+=("$(curl -s -o /dev/null -w '%{time_total}' -b "$work/cookies" "$url/dashboard")")
    done
    echo "console, the list after a tip changed (the tips read again): $(printf '%s\n' "${changed[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] * 1000}') ms"
    local own=() form
    for _ in $(seq "$rounds"); do
        form=$(curl -s -b "$work/cookies" "$url/dashboard/tips/$id" | grep -o 'name="form_token" value="[0-9a-f]*"' | head -1 | sed 's/.*value="//; s/"$//')
        curl -s -o /dev/null -b "$work/cookies" -H "Origin: $url" --data "form_token=$form" "$url/dashboard/tips/$id/disable"
        own+=("$(curl -s -o /dev/null -w '%{time_total}' -b "$work/cookies" "$url/dashboard")")
    done
    echo "console, the list after the console's own change:             $(printf '%s\n' "${own[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] * 1000}') ms"
    echo "console, a tip's CSV:                           $(median_ms "$url/dashboard/tips/$id/figures.csv" -b "$work/cookies") ms"
    kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'
    echo "zotipsd figures tip7 1 (the whole program, all days): $(median_command_ms "$zotipsd" figures tip7 1 "$@") ms"
    echo "the busy tip: $("$zotipsd" figures tip7 1 "$@" 2>/dev/null | tr -d ' \n')"
}

echo "== SQLite, $reports reports, $tips tips, $days days"
tips_file >"$work/tips.jsonl"
"$zotipsd" tip import "$work/tips.jsonl" --data-dir "$work/sqlite" >/dev/null 2>&1
time sqlite3 "$work/sqlite/zotipsd.sqlite" <<SQL
PRAGMA journal_mode=WAL;
BEGIN;
$(rows_sql "(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $reports) SELECT i, printf('%032x', i / 3) AS printf_session FROM n)" \
           "strftime('%Y%m%d', '${first_day:0:4}-${first_day:4:2}-${first_day:6:2}', '+' || $day_offset || ' days')")
COMMIT;
SQL
ls -la "$work/sqlite"
measure --data-dir "$work/sqlite"
check_start=$(date +%s%N)
"$zotipsd" check --data-dir "$work/sqlite" >/dev/null
echo "zotipsd check (the whole quick_check): $(( ($(date +%s%N) - check_start) / 1000000 )) ms"
if "$zotipsd" --help | grep -q '^  backup'; then
    backup_start=$(date +%s%N)
    "$zotipsd" backup "$work/backup.sqlite" --data-dir "$work/sqlite" >/dev/null 2>&1
    echo "zotipsd backup: $(( ($(date +%s%N) - backup_start) / 1000000 )) ms for $(du -h "$work/sqlite/zotipsd.sqlite" | cut -f1), the copy $(du -h "$work/backup.sqlite" | cut -f1)"
    rm "$work/backup.sqlite"
fi

echo "== PostgreSQL, $reports reports, $tips tips, $days days"
start_postgres "0-$(( $(nproc) - 1 ))" max_wal_size=4GB
"$zotipsd" tip import "$work/tips.jsonl" --database "$database" >/dev/null 2>&1
time "$pg_bin/psql" -q -h 127.0.0.1 -p "$pg_port" -U zotipsd postgres <<SQL
SET statement_timeout = 0;
$(for d in $(seq 0 $((days - 1))); do day=$(python3 -c "import datetime; print((datetime.datetime.strptime('$first_day', '%Y%m%d') + datetime.timedelta(days=$d)).strftime('%Y%m%d'))")
  next=$(python3 -c "import datetime; print((datetime.datetime.strptime('$day', '%Y%m%d') + datetime.timedelta(days=1)).strftime('%Y%m%d'))")
  echo "DO \$\$ BEGIN CREATE TABLE IF NOT EXISTS reports_d$day PARTITION OF reports FOR VALUES FROM ('$day') TO ('$next'); EXCEPTION WHEN invalid_object_definition THEN NULL; END \$\$;"; done)
$(rows_sql "(SELECT i, lpad(to_hex(i / 3), 32, '0') AS printf_session FROM generate_series(0, $reports - 1) AS i) AS n" \
           "to_char(to_date('$first_day', 'YYYYMMDD') + $day_offset, 'YYYYMMDD')")
VACUUM ANALYZE;
SQL
measure --database "$database"
dump_start=$(date +%s%N)
"$pg_bin/pg_dump" -Fc -f "$work/backup.dump" -d "$database"
echo "pg_dump -Fc: $(( ($(date +%s%N) - dump_start) / 1000000 )) ms for $("$pg_bin/psql" -At -h 127.0.0.1 -p "$pg_port" -U zotipsd postgres -c "SELECT pg_size_pretty(pg_database_size('postgres'))"), the dump $(du -h "$work/backup.dump" | cut -f1)"
"$pg_bin/psql" -q -h 127.0.0.1 -p "$pg_port" -U zotipsd postgres -c "CREATE DATABASE restored"
restore_start=$(date +%s%N)
"$pg_bin/pg_restore" --no-owner -d "${database%/postgres}/restored" "$work/backup.dump"
echo "pg_restore into an empty database: $(( ($(date +%s%N) - restore_start) / 1000000 )) ms"
