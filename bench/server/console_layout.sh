#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The console's list at a campaign's scale in a real browser: TIPS tips (in campaigns of 4, each a
# tag with variants of one priority), imported before zotipsd starts, and the list's pages loaded in
# Debian's headless Chromium ROUNDS times each (console_layout.py): the bytes of the HTML, the
# page's height and the median time Chromium spent on its layout and styles.
# Usage: bench/server/console_layout.sh [BUILD_DIR] (default build); TIPS=10000 ROUNDS=7
# PAGES="/dashboard ..." to load other pages.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
zotipsd=$build/src/server/zotipsd
tips=${TIPS:-10000}
rounds=${ROUNDS:-7}
source bench/server/benchlib.sh
token=layout-bench-token-0123456789abcdefgh
echo "$token" >"$work/token"
chmod 600 "$work/token"

for i in $(seq 0 $((tips - 1))); do
    echo "{\"propertyTag\":\"campaign$((i / 4))\",\"propertyTagNum\":\"$((i % 4 + 1))\",\"tipsStyle\":1,\"tipsContent\":\"Tip $i of the bench, a line\",\"tipsTitle\":\"Play\",\"linkUrl\":\"zo://openGame-[$i]\",\"tipsShowTimes\":5,\"priority\":$((i / 400)),\"audience\":{\"templateTypes\":[$((i / 4 % 7))]}}"
done >"$work/tips.jsonl"
"$zotipsd" tip import "$work/tips.jsonl" --data-dir "$work/data" >/dev/null 2>&1
port=$(free_port)
"$zotipsd" serve --listen "127.0.0.1:$port" --admin-token-file "$work/token" --data-dir "$work/data" >"$work/zotipsd.out" 2>&1 &
pids+=($!)
for _ in $(seq 600); do grep -q listening "$work/zotipsd.out" && break; sleep 0.05; done
echo "== $tips tips, $rounds loads each"
# shellcheck disable=SC2086
/usr/bin/python3 -E -s bench/server/console_layout.py "http://127.0.0.1:$port" "$token" "$rounds" \
    ${PAGES:-/dashboard "/dashboard?group=campaign" "/dashboard?sort=pops&page=100" "/dashboard?q=campaign12"}
