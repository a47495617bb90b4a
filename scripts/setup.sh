#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that one command needs, when any is missing (through sudo when not root):
#   scripts/setup.sh demo     building and running zohost (scripts/demo.sh)
#   scripts/setup.sh server   building and running zotipsd (scripts/server.sh)
#   scripts/setup.sh test     everything: the suites, the benchmarks and the checks (scripts/test.sh)
# To add a package, put it into the set of the first command that needs it: the build sets are for
# what compiling needs, the run sets for what the programs need at run time, and test_packages for
# what only tests, benchmarks and checks use (test installs every set).
#
# Installing never starts a system service: Debian's packaging of a database or a web server starts
# it at install, so a policy-rc.d refuses every start (and stop) for the length of the install. A
# service that was running before keeps running; one that is enabled stays enabled.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/step.sh

build_packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-private-dev qt6-httpserver-dev qt6-websockets-dev libgl-dev zlib1g-dev
    libsqlite3-dev libpq-dev libboost-dev libjpeg-dev
    help2man # the manual pages, made from the programs' --help
    libsodium-dev liboath-dev # zotipsd's password hashes, random bytes and sealed secrets; its second factor's codes
)
demo_run_packages=(fonts-wqy-microhei)
server_run_packages=(libqt6sql6-sqlite curl fonts-wqy-microhei)
test_packages=(
    libbenchmark-dev libspdlog-dev libbrotli-dev
    xvfb xauth openbox xcompmgr libxcb1-dev libxcb-xtest0-dev
    clang g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    libqt6sql6-psql postgresql chromium wrk nginx-light faketime
    dpkg-dev file systemd sqlite3 libmicrohttpd-dev prometheus lintian
    strace # the old HTTP library's epoll stall is watched with strace -f (bench/server/layers)
    python3-selenium chromium-driver # the browser tests' driver (tests/browser/driver.py), through WebDriver
    ca-certificates # curl reaches the npm registry over https for axe-core; a minimal Debian has no CA list
)

case ${1:-} in
    demo) packages=("${build_packages[@]}" "${demo_run_packages[@]}") ;;
    server) packages=("${build_packages[@]}" "${server_run_packages[@]}") ;;
    test) packages=("${build_packages[@]}" "${demo_run_packages[@]}" "${server_run_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: scripts/setup.sh demo|server|test" >&2; exit 1 ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

# axe-core, whose accessibility rules the browser tests run in the pages: Debian 12 packages none, so
# its one file comes from the npm registry's tarball of this version, checked against the registry's
# integrity value for it, into tests/browser/axe. Fetched again when what is there came from another.
axe_version=4.14.1
axe_integrity=sha512-FHfa+lmNjQZfJz1q8wKqIDwC6DExcHt/pkjNQb09a3NPjCKg2rhu5qb2S4r76ASyFNNtuFooJpZe37OgudVGtQ==
axe_folder=tests/browser/axe

# A subshell, so that its folder goes when it ends, however it ends.
fetch_axe() (
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    curl -fsSL --retry 3 -o "$work/axe.tgz" "https://registry.npmjs.org/axe-core/-/axe-core-$axe_version.tgz"
    local expected actual
    expected=$(printf '%s' "${axe_integrity#sha512-}" | base64 -d | od -An -v -tx1 | tr -d ' \n')
    actual=$(sha512sum "$work/axe.tgz" | cut -d' ' -f1)
    if [ "$actual" != "$expected" ]; then
        echo "axe-core-$axe_version.tgz has sha512 $actual, not the $expected its integrity value names" >&2
        return 1
    fi
    tar -xzf "$work/axe.tgz" -C "$work" package/axe.min.js
    mkdir -p "$axe_folder"
    mv "$work/package/axe.min.js" "$axe_folder/axe.min.js"
    echo "$axe_integrity" >"$axe_folder/integrity"
)

install_axe() {
    [ "$1" = test ] || return 0
    [ "$(cat "$axe_folder/integrity" 2>/dev/null)" = "$axe_integrity" ] && [ -f "$axe_folder/axe.min.js" ] && return 0
    run_step "Fetching axe-core $axe_version from the npm registry into $axe_folder" build/logs/setup-$1-axe.log fetch_axe
}

if [ ${#missing[@]} -eq 0 ]; then
    install_axe "$1"
    exit 0
fi

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
policy=/usr/sbin/policy-rc.d
# A policy-rc.d that is already there is the machine's own and stays as it is.
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Written by scripts/setup.sh for the length of one install: no service starts or stops.\nexit 101\n' |
        "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 0755 "$policy"
    trap '"${as_root[@]}" rm -f "$policy"' EXIT
fi

run_step "Reading Debian's package lists" build/logs/setup-$1-update.log "${as_root[@]}" apt-get update
run_step "Installing ${#missing[@]} packages for $1 with what they need (${missing[*]})" build/logs/setup-$1-install.log \
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
install_axe "$1"
