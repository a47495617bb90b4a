#!/usr/bin/env bash
# Installs what is missing, builds, and runs zotipsd on loopback with a sample tip. The data stays
# in build/server/ between runs. ZOTIPSD_DATABASE=postgresql://USER@HOST:PORT/DB runs it on
# PostgreSQL instead of SQLite; ZOTIPSD_LISTEN sets the address (default 127.0.0.1:8480). Extra
# arguments go to "zotipsd serve".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

zotipsd=build/src/server/zotipsd
folder=build/server
listen=${ZOTIPSD_LISTEN:-127.0.0.1:8480}
storage=(--data-dir "$folder/data")
[ -n "${ZOTIPSD_DATABASE:-}" ] && storage=(--database "$ZOTIPSD_DATABASE")
mkdir -p "$folder"

token_file=$folder/admin-token
if [ ! -s "$token_file" ]; then
    (umask 077 && head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$token_file")
fi

if ! "$zotipsd" tip list "${storage[@]}" | grep -q '"id"'; then
    picture=$("$zotipsd" image add res/theme/doziredera/channeltip_default_image.png --public-url "http://$listen" "${storage[@]}" |
        sed -n 's/.*"url": "\(.*\)".*/\1/p')
    cat >"$folder/sample-tip.json" <<TIP
{"propertyTag": "sample", "propertyTagNum": "1", "tipsStyle": 1, "picUrl": "$picture",
 "tipsContent": "A game room is open here", "tipsTitle": "", "linkUrl": "zo://openGame-[42&from=zotipsd]",
 "tipsShowTimes": 5, "intervals": 1, "priority": 0, "weight": 1}
TIP
    "$zotipsd" tip add "$folder/sample-tip.json" "${storage[@]}" >/dev/null
fi

cat <<NOTE
Dashboard:         http://$listen/dashboard (sign in with the token)
Admin token file:  $token_file
Point zohost at it:
  build/src/host/zohost/zohost --tips-server http://$listen --stats-server http://$listen/data.do
NOTE
exec "$zotipsd" serve --listen "$listen" --admin-token-file "$token_file" "${storage[@]}" "$@"
