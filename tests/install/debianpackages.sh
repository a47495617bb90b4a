#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages: debianpackages.sh BUILD_FOLDER
# Builds them with cpack -G DEB from BUILD_FOLDER, checks what each holds and depends on with dpkg-deb,
# the service unit with systemd-analyze verify (where the tool is installed), the zotipsd package's
# admin-token step, and runs the unpacked zotipsd against the machine's Qt.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
package() { echo "$work/${1}_${version}_amd64.deb"; }
for name in zodoziredera zohost zotipsd; do
    [ -f "$(package $name)" ] || fail "no package $name"
    echo "== $name: $(dpkg-deb -f "$(package $name)" Depends)"
    dpkg-deb -c "$(package $name)" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}' | grep -v '/$' | tee "$work/$name.files"
    # Everything under /usr: what a package keeps in /etc or /var its install step makes.
    grep -qv '^\./usr/' "$work/$name.files" && fail "$name installs outside /usr"
done

expect() { # expect PACKAGE FILE...
    local name=$1 file
    shift
    for file in "$@"; do
        grep -qxF "./usr/$file" <(cut -d' ' -f1 "$work/$name.files") || fail "$name lacks /usr/$file"
    done
}
expect zodoziredera lib/zodoziredera/libzodoziredera.so \
    lib/zodoziredera/libkuifw.so.1 lib/zodoziredera/liblxbase.so.1 lib/zodoziredera/liblxutility.so.1 \
    include/zodoziredera/hostapi/createcominstance.h include/zodoziredera/hostapi/kuifw/kuiframewindow.h \
    include/zodoziredera/hostapi/lxutility/lxutility.h include/zodoziredera/lxbase/lxlogsink.h \
    include/zodoziredera/lxutility/lxappdatapath.h include/zodoziredera/kuifw/kuixmlui.h \
    lib/cmake/Zodoziredera/ZodozirederaConfig.cmake lib/pkgconfig/zodoziredera.pc
expect zohost bin/zohost
expect zotipsd bin/zotipsd lib/systemd/system/zotipsd.service libexec/zotipsd/make-admin-token
# The host libraries stay out of the system's library folders, where they could stand in for a real host's.
grep -E '^\./usr/lib/(x86_64-linux-gnu/)?lib(kuifw|lxbase|lxutility)' "$work/zodoziredera.files" && fail "a host library outside lib/zodoziredera"
dpkg-deb -f "$(package zohost)" Depends | grep -qF "zodoziredera (= $version)" || fail "zohost does not depend on its module"
dpkg-deb -f "$(package zotipsd)" Depends | grep -q 'libqt6sql6-sqlite' || fail "zotipsd lacks its SQLite driver"

dpkg-deb -x "$(package zotipsd)" "$work/zotipsd"
dpkg-deb -e "$(package zotipsd)" "$work/zotipsd-control"
root=$work/zotipsd
unit=$root/usr/lib/systemd/system/zotipsd.service
for setting in User=zotipsd StateDirectory=zotipsd ProtectSystem=strict NoNewPrivileges=yes ProtectHome=yes; do
    grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
grep -q -- '--admin-token-file /etc/zotipsd/admin-token' "$unit" || fail "the unit does not read /etc/zotipsd/admin-token"
if command -v systemd-analyze >/dev/null; then
    # The unit as installed, its program taken from the unpacked package; any complaint fails.
    sed "s|/usr/bin/zotipsd|$root/usr/bin/zotipsd|" "$unit" >"$work/zotipsd.service"
    complaints=$(systemd-analyze verify "$work/zotipsd.service" 2>&1) || fail "systemd-analyze verify: $complaints"
    [ -z "$complaints" ] || fail "systemd-analyze verify: $complaints"
    echo "systemd-analyze verify: the unit is clean"
else
    echo "SKIP: systemd-analyze is not installed, so the unit is not verified"
fi

# The install step's token: what the server's rule asks (32 or more of [A-Za-z0-9_-], no looser than
# 0640), made once and kept afterwards.
maker=$(grep -o '/usr/libexec/zotipsd/make-admin-token' "$work/zotipsd-control/postinst") || fail "postinst makes no token"
"$root$maker" "$work/token"
[[ $(head -n1 "$work/token") =~ ^[A-Za-z0-9_-]{43}$ ]] || fail "token $(cat "$work/token")"
[ "$(stat -c %a "$work/token")" = 600 ] || fail "token file mode $(stat -c %a "$work/token")"
first=$(cat "$work/token")
"$root$maker" "$work/token"
[ "$(cat "$work/token")" = "$first" ] || fail "a second install step replaced the token"
"$root$maker" "$work/group-token" "$(id -gn)"
[ "$(stat -c '%a %U' "$work/group-token")" = "640 root" ] || fail "group token file $(stat -c '%a %U' "$work/group-token")"

help=$("$root/usr/bin/zotipsd" --help) || fail "the unpacked zotipsd --help exited with $?"
grep -q 'serve' <<<"$help" || fail "zotipsd --help: $help"
echo "the unpacked zotipsd runs against the machine's Qt"
