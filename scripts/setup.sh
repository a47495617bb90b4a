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
    ca-certificates # npm reaches its registry over https; a minimal Debian has no CA list
)
# The browser tests' driver runs on Node.js; a machine that has npm already (Debian's, or one that
# comes with its own Node.js) keeps it.
command -v npm >/dev/null || test_packages+=(npm)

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

# The browser tests' driver, puppeteer-core, and axe-core, which it runs in the pages, from the npm
# registry into tests/browser/node_modules, as the committed lock file names them (nothing downloads a
# browser: the tests use Debian's chromium). Installed again when the lock file is newer than what was
# installed. Run inside the folder, since --prefix would also move where npm reads the machine's own
# settings (a CA file, a registry).
install_browser_driver() {
    local folder=tests/browser
    [ "$1" = test ] || return 0
    if [ -f "$folder/node_modules/.package-lock.json" ] && [ "$folder/node_modules/.package-lock.json" -nt "$folder/package-lock.json" ]; then
        return 0
    fi
    run_step "Installing the browser tests' driver from npm ($folder/package-lock.json)" build/logs/setup-$1-npm.log \
        env -C "$folder" npm ci --no-audit --no-fund --ignore-scripts
}

if [ ${#missing[@]} -eq 0 ]; then
    install_browser_driver "$1"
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
install_browser_driver "$1"
