#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The example host out of the tree, as a host engineer builds it:
#   minimalhost.sh BUILD_FOLDER SOURCE_FOLDER LIBDIR [cmake options for the example...]
# LIBDIR is where the install puts libraries under its prefix (lib/x86_64-linux-gnu on Debian).
# Installs BUILD_FOLDER into a temporary prefix, moves the prefix, configures and builds
# examples/minimalhost against the moved package alone, and runs it offscreen against the installed
# zotipsd on a free loopback port until the popup is shown and its data report came; the server must
# have kept the popup's statistics report too.
set -euo pipefail
build=$1 source=$2 libdir=$3
shift 3
work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/first" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
mv "$work/first" "$work/prefix"
prefix=$work/prefix

cmake -S "$source/examples/minimalhost" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "the example does not configure against the moved package"; }
cmake --build "$work/example" -j2 >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the example does not build"; }
grep -q "$prefix/$libdir/zodoziredera/libzodoziredera.so" "$work/example/CMakeFiles/minimalhost.dir/flags.make" ||
    fail "Zodoziredera_MODULE does not name the moved plug-in"
module=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --variable=module zodoziredera)
[ "$(realpath "$module")" = "$prefix/$libdir/zodoziredera/libzodoziredera.so" ] || fail "zodoziredera.pc names $module"

token=$work/admin-token
(umask 077 && head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=\n' >"$token")
exec 3< <(exec "$prefix/bin/zotipsd" serve --listen 127.0.0.1:0 --data-dir "$work/server" --admin-token-file "$token" 2>&1)
server_pid=$!
read -r -t 30 line <&3 || fail "zotipsd did not start"
[[ $line =~ listening\ on\ (http://[0-9.:]+) ]] || fail "zotipsd: $line"
server=${BASH_REMATCH[1]}
admin=(curl -sS --fail -H "Authorization: Bearer $(cat "$token")")
picture=$("${admin[@]}" --data-binary @"$prefix/share/zodoziredera/theme/doziredera/channeltip_default_image.png" \
    "$server/admin/images?name=example.png" | sed -n 's/.*"url": *"\([^"]*\)".*/\1/p')
[ -n "$picture" ] || fail "no image address from zotipsd"
"${admin[@]}" -o /dev/null --data-binary @- "$server/admin/tips" <<TIP
{"propertyTag": "example", "propertyTagNum": "1", "tipsStyle": 1, "picUrl": "$picture",
 "tipsContent": "A game room is open here", "tipsTitle": "", "linkUrl": "zo://openGame-[42&from=example]",
 "tipsShowTimes": 3, "intervals": 1, "priority": 0, "weight": 1}
TIP

output=$(QT_QPA_PLATFORM=offscreen ZODOZIREDERA_TIPS_SERVER=$server ZODOZIREDERA_STATS_SERVER=$server/data.do \
    timeout 60 "$work/example/minimalhost" "$work/business" 2>"$work/minimalhost.err") ||
    { echo "$output"; cat "$work/minimalhost.err"; fail "minimalhost exited with $?"; }
echo "$output"
# 270 x 55, 413 px left of the channel window's inclusive right edge and 34 px below its top.
[[ $output =~ popup\ shown\ at\ (-?[0-9]+),(-?[0-9]+),\ 270\ x\ 55\;\ channel\ window\ (-?[0-9]+),(-?[0-9]+)\ to\ (-?[0-9]+), ]] ||
    fail "no popup of 270 x 55 shown"
[ "${BASH_REMATCH[1]}" -eq $((BASH_REMATCH[5] - 413)) ] && [ "${BASH_REMATCH[2]}" -eq $((BASH_REMATCH[4] + 34)) ] ||
    fail "popup not at its place against the channel window"
grep -q '^data report pcsdkprotocol: .*eventid=40003386' <<<"$output" || fail "no data report of the popup"
grep -q 'the component still holds' <<<"$output" && fail "the component kept an interface after uninitialize"

# The popup's statistics report went without waiting for an answer; the server commits it at once.
for _ in $(seq 50); do
    figures=$("${admin[@]}" "$server/admin/figures?tag=example&num=1")
    [[ $figures =~ \"pop\":\ *1 ]] && { echo "zotipsd figures: $figures"; exit 0; }
    sleep 0.2
done
fail "zotipsd never kept the pop report: $figures; counters: $("${admin[@]}" "$server/admin/counters")"
