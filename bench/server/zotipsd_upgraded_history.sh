#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A PostgreSQL database of the schema from before the figures and the day partitions, holding
# REPORTS reports over the DAYS days before today, brought up to date by zotipsd (the start timed:
# the migration) with --keep-reports-days KEEP; then zotipsd started again with its clock
# (libfaketime) KEEP days later, when all of the upgraded history is past, and the time until its
# retention has dropped it, with the size of the reports' tables before and after.
# Usage: bench/server/zotipsd_upgraded_history.sh [BUILD_DIR] (default build); REPORTS=2000000 DAYS=30 KEEP=7
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
zotipsd=$(realpath "$build/src/server/zotipsd")
reports=${REPORTS:-2000000}
days=${DAYS:-30}
keep=${KEEP:-7}
source bench/server/benchlib.sh
token=upgraded-history-token-0123456789abcdef
echo "$token" >"$work/token"
chmod 600 "$work/token"
start_postgres "0-$(($(nproc) - 1))" max_wal_size=4GB
psql_run() { "$pg_bin/psql" -q -At -h 127.0.0.1 -p "$pg_port" -U zotipsd postgres -c "$1"; }
reports_size() { psql_run "SELECT pg_size_pretty(COALESCE(SUM(pg_total_relation_size(c.oid)), 0)) FROM pg_class c WHERE c.relname LIKE 'reports%' AND c.relkind = 'r'"; }

psql_run "CREATE TABLE schema_version (version INTEGER NOT NULL);
CREATE TABLE catalogue_revision (revision BIGINT NOT NULL); INSERT INTO catalogue_revision VALUES (0);
CREATE TABLE tips (id BIGSERIAL PRIMARY KEY, document TEXT NOT NULL);
CREATE TABLE images (name TEXT PRIMARY KEY, content_type TEXT NOT NULL, bytes BYTEA NOT NULL);
CREATE TABLE reports (id BIGSERIAL PRIMARY KEY, received_at BIGINT NOT NULL, day TEXT NOT NULL, kind TEXT NOT NULL, session_id TEXT NOT NULL,
    zouid TEXT NOT NULL, action TEXT NOT NULL, tag TEXT NOT NULL, num TEXT NOT NULL, tips_times INTEGER NOT NULL, query TEXT NOT NULL);
INSERT INTO reports (received_at, day, kind, session_id, zouid, action, tag, num, tips_times, query)
SELECT 1766000000, to_char((now() AT TIME ZONE 'UTC' + interval '8 hours')::date - 1 - (i % $days), 'YYYYMMDD'), 'event',
       lpad(to_hex(i / 3), 32, '0'), '', (ARRAY['pop', 'click', 'close', 'disappear'])[1 + i % 4], 'tip' || (i % 1000), '1', 1, 'act=/event'
FROM generate_series(0, $reports - 1) AS i;
CREATE INDEX reports_by_tip ON reports (tag, num, day); CREATE INDEX reports_by_day ON reports (day);
INSERT INTO schema_version VALUES (1), (2); ANALYZE"
echo "== $reports reports over $days days before today, the reports' tables $(reports_size)"

serve() { # CLOCK: starts zotipsd (with its clock moved by CLOCK, libfaketime's form) and waits for it to listen
    local port
    port=$(free_port)
    env LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 FAKETIME="$1" FAKETIME_DONT_FAKE_MONOTONIC=1 \
        "$zotipsd" serve --listen "127.0.0.1:$port" --admin-token-file "$work/token" --database "$database" --keep-reports-days "$keep" \
        >"$work/zotipsd.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 1200); do grep -q listening "$work/zotipsd.out" && return; sleep 0.05; done
    cat "$work/zotipsd.out"
    exit 1
}
stop() { kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'; }

start=$(date +%s%N)
serve +0
echo "the start on it, the migration included: $(( ($(date +%s%N) - start) / 1000000 )) ms"
stop
echo "after the start and its retention (the upgraded history still holds kept days): the reports' tables $(reports_size)"

start=$(date +%s%N)
serve "+${keep}d"
for _ in $(seq 1200); do [ -z "$(psql_run "SELECT to_regclass('reports_before')")" ] && break; sleep 0.05; done
echo "$keep days later: the upgraded history dropped $(( ($(date +%s%N) - start) / 1000000 )) ms after the start; the reports' tables $(reports_size)"
stop
