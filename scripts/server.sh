#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the server needs, builds zotipsd, and runs it on loopback with a sample tip. The data
# stays in build/server/ between runs. ZOTIPSD_DATABASE=postgresql://USER@HOST:PORT/DB runs it on
# PostgreSQL instead of SQLite; ZOTIPSD_LISTEN sets the address (default 127.0.0.1:8480). Extra
# arguments go to "zotipsd serve".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh server
scripts/build.sh build zotipsd -DCMAKE_BUILD_TYPE=RelWithDebInfo

zotipsd=build/src/server/zotipsd
folder=build/server
listen=${ZOTIPSD_LISTEN:-127.0.0.1:8480}
storage=(--data-dir "$folder/data")
where="Data folder:       $folder/data"
if [ -n "${ZOTIPSD_DATABASE:-}" ]; then
    storage=(--database "$ZOTIPSD_DATABASE")
    where="Database:          $ZOTIPSD_DATABASE"
fi
mkdir -p "$folder"
token_file=$folder/admin-token
packaging/zotipsd/make-admin-token "$token_file"

# The server's first line says where it listens; its errors go to stderr as they come.
exec 3< <(exec "$zotipsd" serve --listen "$listen" --admin-token-file "$token_file" "${storage[@]}" "$@")
server=$!
# The server goes with this script, however it ends (Ctrl-C reaches both at once).
trap 'kill "$server" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if ! read -r first <&3 || [[ $first != *"listening on "* ]]; then
    [ -n "${first:-}" ] && echo "$first"
    wait "$server" && status=0 || status=$?
    echo "scripts/server.sh: zotipsd did not start (exit $status); nothing was stored" >&2
    exit $((status ? status : 1))
fi
echo "$first"
address=$(sed -n 's/.*listening on \([^ ]*\) port .*/\1/p' <<<"$first")

# The sample tip goes in through the admin API of the running server, so that its picture's address
# is the one the server answers on.
admin=(curl -sS --fail -H "Authorization: Bearer $(head -n1 "$token_file")")
if ! "${admin[@]}" "$address/admin/tips" | grep -q '"id"'; then
    picture=$("${admin[@]}" --data-binary @res/theme/doziredera/channeltip_default_image.png \
        "$address/admin/images?name=sample.png" | sed -n 's/.*"url": *"\([^"]*\)".*/\1/p')
    cat >"$folder/sample-tip.json" <<TIP
{"propertyTag": "sample", "propertyTagNum": "1", "tipsStyle": 1, "picUrl": "$picture",
 "tipsContent": "A game room is open here", "tipsTitle": "", "linkUrl": "zo://openGame-[42&from=zotipsd]",
 "tipsShowTimes": 5, "intervals": 1, "priority": 0, "weight": 1}
TIP
    "${admin[@]}" -o /dev/null --data-binary @"$folder/sample-tip.json" "$address/admin/tips"
    echo "Sample tip stored: $folder/sample-tip.json"
fi

cat <<NOTE
$where
Dashboard:         $address/dashboard (sign in with the token)
Admin token file:  $token_file
Point zohost at it (scripts/demo.sh builds zohost, then runs it with these options):
  scripts/demo.sh --tips-server $address --stats-server $address/data.do
NOTE
# The server's further lines, until it ends (Ctrl-C stops it); a signal ends the wait at once.
cat <&3 &
wait $! || true
wait "$server"
