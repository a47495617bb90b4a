#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages: debianpackages.sh BUILD_FOLDER SOURCE_FOLDER [HOST_FLAGS]
# Builds them with cpack -G DEB from BUILD_FOLDER and checks them as a Debian user and a host engineer
# take them: what each holds and depends on, the debug packages against the stripped binaries,
# lintian, an upgrade from the single package of 1.0, an install into a scratch root with dpkg and a
# host built there against the installed headers (CMake and pkg-config), the service unit with
# systemd-analyze verify, the zotipsd package's admin-token step, and the unpacked zotipsd against
# the machine's Qt. Nothing is installed on the machine itself. HOST_FLAGS are the compiler and linker
# flags of the hosts it builds (a sanitiser's, for instrumented libraries). ZO_KEEP=1 keeps the work
# folder, with the packages and the scratch roots, for a look afterwards.
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2") host_flags=${3:-}
read -ra host_flag_list <<<"$host_flags"
work=$(mktemp -d)
trap '[ -n "${ZO_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A tool the test set installs; without it the check says so, and fails where CI runs.
have() {
    command -v "$1" >/dev/null && return 0
    [ -n "${CI:-}" ] && fail "$1 is not installed (scripts/setup.sh test installs it)"
    echo "SKIP: $1 is not installed, so $2"
    return 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
package() { # package NAME: the file cpack made for it (debug packages keep cpack's .ddeb)
    local file=$work/${1}_${version}_${arch}.deb
    [[ $1 == *-dbgsym ]] && file=${file%.deb}.ddeb
    echo "$file"
}
runtime=(zodoziredera zohost zotipsd)
everything=("${runtime[@]}" zodoziredera-dev zodoziredera-dbgsym zohost-dbgsym zotipsd-dbgsym)
for name in "${everything[@]}"; do
    [ -f "$(package "$name")" ] || fail "no package $name"
    echo "== $name: $(dpkg-deb -f "$(package "$name")" Depends)"
    dpkg-deb -c "$(package "$name")" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}' | grep -v '/$' >"$work/$name.files"
    [[ $name == *-dbgsym ]] || cat "$work/$name.files"
    # Everything under /usr: what a package keeps in /etc or /var its install step makes.
    grep -qv '^\./usr/' "$work/$name.files" && fail "$name installs outside /usr"
    dpkg-deb -x "$(package "$name")" "$work/contents"
done

expect() { # expect PACKAGE FILE...
    local name=$1 file
    shift
    for file in "$@"; do
        grep -qxF "./$file" <(cut -d' ' -f1 "$work/$name.files") || fail "$name lacks /$file"
    done
}
private=$libdir/zodoziredera
expect zodoziredera $private/libzodoziredera.so $private/libkuifw.so.1 $private/liblxbase.so.1 $private/liblxutility.so.1 \
    usr/share/zodoziredera/theme/doziredera/layout/zogamechanneltipwidget.xml
expect zodoziredera-dev usr/include/zodoziredera/hostapi/createcominstance.h usr/include/zodoziredera/hostapi/kuifw/kuiframewindow.h \
    usr/include/zodoziredera/hostapi/lxutility/lxutility.h usr/include/zodoziredera/lxbase/lxlogsink.h \
    usr/include/zodoziredera/lxutility/lxappdatapath.h usr/include/zodoziredera/kuifw/kuixmlui.h \
    usr/include/zodoziredera/version.h $private/libkuifw.so \
    $libdir/cmake/Zodoziredera/ZodozirederaConfig.cmake $libdir/pkgconfig/zodoziredera.pc \
    usr/share/doc/zodoziredera-dev/host-integration.md usr/share/doc/zodoziredera-dev/examples/minimalhost/main.cpp
expect zohost usr/bin/zohost usr/share/man/man1/zohost.1.gz
expect zotipsd usr/bin/zotipsd usr/lib/systemd/system/zotipsd.service usr/libexec/zotipsd/make-admin-token \
    usr/share/man/man8/zotipsd.8.gz
for name in "${runtime[@]}" zodoziredera-dev; do
    expect "$name" "usr/share/doc/$name/copyright" "usr/share/doc/$name/changelog.gz"
done
# The runtime package holds nothing to build with: the headers and the libraries' link names are the
# -dev package's (the module is a plug-in, loaded by its name).
grep -E '^\./usr/include/|/lib(kuifw|lxbase|lxutility)\.so( |$)|\.pc$|\.cmake$' "$work/zodoziredera.files" && fail "zodoziredera holds development files"
# The host libraries stay out of the system's library folders, where they could stand in for a real host's.
grep -E "^\./usr/lib/(x86_64-linux-gnu/)?lib(kuifw|lxbase|lxutility)" "$work/zodoziredera.files" && fail "a host library outside its private folder"
dpkg-deb -f "$(package zohost)" Depends | grep -qF "zodoziredera (= $version)" || fail "zohost does not depend on its module"
dpkg-deb -f "$(package zodoziredera-dev)" Depends | grep -qF "zodoziredera (= $version)" || fail "zodoziredera-dev does not depend on its module"
dpkg-deb -f "$(package zotipsd)" Depends | grep -q 'libqt6sql6-sqlite' || fail "zotipsd lacks its SQLite driver"

# Each program and library is stripped, and its debug information is in its package's -dbgsym under
# its build id, where a debugger looks for it.
for name in "${runtime[@]}"; do
    while read -r file; do
        file=$work/contents/${file#./}
        [ -L "$file" ] || ! file -b "$file" | grep -q '^ELF' && continue
        readelf -S "$file" | grep -q '\.debug_info' && fail "$file is not stripped"
        id=$(readelf -n "$file" | sed -n 's/^ *Build ID: *//p')
        [ -n "$id" ] || fail "$file has no build id"
        expect "$name-dbgsym" "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    done < <(cut -d' ' -f1 "$work/$name.files")
done
# Nothing shipped names the machine that built it: not the build folder, not the source folder, in
# bytes nor as a Qt string literal (UTF-16). Packages are released from the normal build: an
# instrumented one keeps its sources' full paths in the sanitisers' own records, which GCC 12's
# -ffile-prefix-map does not reach.
utf16() { sed 's/./&\\x00/g' <<<"$1"; }
if [ -z "$host_flags" ]; then
    grep -rlaF -e "$build" -e "$source" "$work/contents" && fail "a shipped file names the build machine's folders"
    grep -rlaP -e "$(utf16 "$build")|$(utf16 "$source")" "$work/contents" && fail "a shipped file names the build machine's folders in UTF-16"
fi

if have lintian "the packages are not checked against Debian's policy"; then
    # Each remaining tag is mended or overridden with its reason; info tags are Debian's hints.
    files=()
    for name in "${everything[@]}"; do files+=("$(package "$name")"); done
    complaints=$(lintian --no-tag-display-limit "${files[@]}" 2>&1 | grep -E '^(E|W):' || true)
    [ -z "$complaints" ] || fail "lintian: $complaints"
    echo "lintian: no errors, no warnings"
fi

# dpkg into a root of its own. The machine's libraries stand in for the root's (--force-depends), and
# zotipsd is only unpacked: its install step makes a system user, which a scratch root has no tools for.
scratch() { # scratch ROOT: an empty root that dpkg installs into
    mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" "$1/var/lib/dpkg/triggers"
    touch "$1/var/lib/dpkg/status" "$1/var/lib/dpkg/available"
}
into() { local root=$1; shift; dpkg --root="$root" --force-depends --log=/dev/null "$@" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }; }

# Upgrading from 1.0, whose one package held the headers, the CMake package and the pkg-config file
# too: the -dev package takes them over whichever of the two dpkg unpacks first, and nothing of 1.0
# stays behind for a build to find.
old=$work/zodoziredera-1.0
mkdir -p "$old/DEBIAN" "$old/usr/include/zodoziredera/hostapi" "$old/usr/lib/zodoziredera" \
    "$old/usr/lib/cmake/Zodoziredera" "$old/usr/lib/pkgconfig"
printf 'Package: zodoziredera\nVersion: 1.0\nArchitecture: %s\nMaintainer: test <test@invalid>\nDescription: the single package of 1.0\n' \
    "$arch" >"$old/DEBIAN/control"
cp "$source/src/zodoziredera/hostapi/iunk.h" "$old/usr/include/zodoziredera/hostapi/"
touch "$old/usr/lib/zodoziredera/libzodoziredera.so" "$old/usr/lib/cmake/Zodoziredera/ZodozirederaConfig.cmake" \
    "$old/usr/lib/pkgconfig/zodoziredera.pc"
dpkg-deb --root-owner-group --build "$old" "$work/old.deb" >/dev/null
upgraded=$work/upgraded
scratch "$upgraded"
into "$upgraded" -i "$work/old.deb"
# The -dev package first, deconfiguring what it breaks, as apt orders an upgrade.
into "$upgraded" --auto-deconfigure -i "$(package zodoziredera-dev)" "$(package zodoziredera)"
[ "$(dpkg-query --admindir="$upgraded/var/lib/dpkg" -W -f='${Version} ${Status}' zodoziredera)" = "$version install ok installed" ] ||
    fail "zodoziredera was not upgraded"
[ -f "$upgraded/usr/include/zodoziredera/hostapi/iunk.h" ] || fail "the upgrade lost a header"
for left in usr/lib/zodoziredera/libzodoziredera.so usr/lib/cmake/Zodoziredera usr/lib/pkgconfig/zodoziredera.pc; do
    [ -e "$upgraded/$left" ] && fail "1.0's /$left outlived the upgrade"
done
echo "the -dev package takes 1.0's development files over"

root=$work/root
scratch "$root"
into "$root" -i "$(package zodoziredera)" "$(package zodoziredera-dev)" "$(package zohost)" \
    "$(package zodoziredera-dbgsym)" "$(package zohost-dbgsym)"
into "$root" --unpack "$(package zotipsd)" "$(package zotipsd-dbgsym)"

# A host of its own built against the installed package alone, once through its CMake package and
# once through pkg-config; each loads the installed module and gets its component.
consumer=$source/tests/install/packageconsumer
cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_CXX_FLAGS="$host_flags" -DCMAKE_EXE_LINKER_FLAGS="$host_flags" >"$work/consumer.log" 2>&1 &&
    cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "the CMake package does not build a host"; }
export PKG_CONFIG_PATH=$root/$libdir/pkgconfig
module=$(pkg-config --variable=module zodoziredera)
[ "$(realpath "$module")" = "$root/$private/libzodoziredera.so" ] || fail "zodoziredera.pc names the module $module"
[ "$(pkg-config --modversion zodoziredera)" = "$version" ] || fail "zodoziredera.pc gives version $(pkg-config --modversion zodoziredera)"
read -ra flags < <(pkg-config --cflags --libs zodoziredera)
g++ -std=c++17 -fPIC -o "$work/consumer-pc" "$consumer/packageconsumer.cpp" -DCONSUMER_MODULE="\"$module\"" "${flags[@]}" "${host_flag_list[@]}" ||
    fail "pkg-config's flags do not build a host"
for host in "$work/consumer/packageconsumer" "$work/consumer-pc"; do
    output=$("$host" 2>&1) || fail "$host: $output"
    grep -qx "headers $version" <<<"$output" || fail "$host: $output"
    echo "$output"
done

# The manual pages: whole, and holding the options from the programs' own --help.
zcat "$root/usr/share/man/man1/zohost.1.gz" | grep -q 'tips\\-server' || fail "zohost(1) lacks --tips-server"
zcat "$root/usr/share/man/man8/zotipsd.8.gz" | grep -q 'admin\\-token\\-file' || fail "zotipsd(8) lacks --admin-token-file"

unit=$root/usr/lib/systemd/system/zotipsd.service
for setting in User=zotipsd StateDirectory=zotipsd ProtectSystem=strict NoNewPrivileges=yes ProtectHome=yes Documentation=man:zotipsd\(8\); do
    grep -qxF "$setting" "$unit" || fail "the unit lacks $setting"
done
grep -q -- '--admin-token-file /etc/zotipsd/admin-token' "$unit" || fail "the unit does not read /etc/zotipsd/admin-token"
if have systemd-analyze "the unit is not verified"; then
    # The unit as installed, its program and the manual page it names taken from the scratch root; any
    # complaint fails.
    sed "s|/usr/bin/zotipsd|$root/usr/bin/zotipsd|" "$unit" >"$work/zotipsd.service"
    complaints=$(MANPATH=$root/usr/share/man systemd-analyze verify "$work/zotipsd.service" 2>&1) || fail "systemd-analyze verify: $complaints"
    [ -z "$complaints" ] || fail "systemd-analyze verify: $complaints"
    echo "systemd-analyze verify: the unit is clean"
fi

# The install step's token: what the server's rule asks (32 or more of [A-Za-z0-9_-], no looser than
# 0640), made once and kept afterwards.
dpkg-deb -e "$(package zotipsd)" "$work/zotipsd-control"
maker=$(grep -o '/usr/libexec/zotipsd/make-admin-token' "$work/zotipsd-control/postinst") || fail "postinst makes no token"
"$root$maker" "$work/token"
[[ $(head -n1 "$work/token") =~ ^[A-Za-z0-9_-]{43}$ ]] || fail "token $(cat "$work/token")"
[ "$(stat -c %a "$work/token")" = 600 ] || fail "token file mode $(stat -c %a "$work/token")"
first=$(cat "$work/token")
"$root$maker" "$work/token"
[ "$(cat "$work/token")" = "$first" ] || fail "a second install step replaced the token"
"$root$maker" "$work/group-token" "$(id -gn)"
[ "$(stat -c '%a %U' "$work/group-token")" = "640 root" ] || fail "group token file $(stat -c '%a %U' "$work/group-token")"

help=$("$root/usr/bin/zotipsd" --help) || fail "the installed zotipsd --help exited with $?"
grep -q 'serve' <<<"$help" || fail "zotipsd --help: $help"
echo "the installed zotipsd runs against the machine's Qt"
