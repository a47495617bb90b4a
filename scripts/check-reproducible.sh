#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages twice, from two copies of this tree in folders of different names and
# depths, at different times, and compares them byte for byte:
#   scripts/check-reproducible.sh [JOBS]
# Each copy takes the files git knows (committed or not, without the ignored ones); each build is a
# fresh one without tests or benchmarks, on JOBS cores (all of them by default). A difference names the
# package and the files in it that differ. Takes two builds' time, so it is not part of the suites.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/step.sh
jobs=${1:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_packages() { # build_packages FOLDER: copy, configure, build and pack into FOLDER/packages
    local folder=$1
    mkdir -p "$folder/source"
    git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$folder/source"
    run_step "Configuring $folder" "$work/logs/$(basename "$folder")-configure.log" \
        cmake -S "$folder/source" -B "$folder/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    run_step "Building $folder on $jobs cores" "$work/logs/$(basename "$folder")-build.log" \
        cmake --build "$folder/build" -j"$jobs"
    run_step "Packing $folder" "$work/logs/$(basename "$folder")-cpack.log" \
        cpack -G DEB --config "$folder/build/CPackConfig.cmake" -B "$folder/packages"
}
mkdir -p "$work/logs"
build_packages "$work/first"
sleep 1 # a second later, so that a build time in a file would show
build_packages "$work/another/place/second"

same=0 different=0
for package in "$work"/first/packages/*.deb "$work"/first/packages/*.ddeb; do
    name=$(basename "$package")
    other=$work/another/place/second/packages/$name
    [ -f "$other" ] || { echo "only in the first build: $name"; different=$((different + 1)); continue; }
    if cmp -s "$package" "$other"; then
        echo "same:      $name $(sha256sum <"$package" | cut -c1-16)"
        same=$((same + 1))
        continue
    fi
    echo "different: $name"
    different=$((different + 1))
    for which in a b; do
        mkdir -p "$work/diff/$which"
        dpkg-deb -R "$([ $which = a ] && echo "$package" || echo "$other")" "$work/diff/$which/$name"
    done
    diff -rq --no-dereference "$work/diff/a/$name" "$work/diff/b/$name" | sed 's/^/    /' || true
done
echo "$same packages the same, $different different"
[ "$different" -eq 0 ]
