#!/usr/bin/env bash
# Installs the Debian packages the build needs when any is missing (through sudo when not root).
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-private-dev qt6-httpserver-dev qt6-websockets-dev libgl-dev
    libbenchmark-dev libspdlog-dev zlib1g-dev
    fonts-wqy-microhei xvfb xauth
    clang g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    openbox xcompmgr libxcb1-dev libxcb-xtest0-dev
    libqt6sql6-sqlite libqt6sql6-psql postgresql chromium wrk nginx-light
    libmicrohttpd-dev libboost-dev
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
