#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Configures and builds one build tree, printing one line per step:
#   scripts/build.sh FOLDER TARGET|all [cmake options...]
# A new folder builds no tests and no benchmarks unless the options ask for them; a folder configured
# before keeps its choices, so that the demo does not take the tests out of a test tree.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/step.sh
folder=$1 target=$2
shift 2
fresh=()
[ -f "$folder/CMakeCache.txt" ] || fresh=(-DZODOZIREDERA_BUILD_TESTS=OFF -DZODOZIREDERA_BUILD_BENCH=OFF)
run_step "Configuring $folder" "$folder/logs/configure.log" cmake -S . -B "$folder" "${fresh[@]}" "$@"
what=$target
[ "$target" = all ] && what="everything"
run_step "Building $what in $folder on $(nproc) cores" "$folder/logs/build-$target.log" \
    cmake --build "$folder" --target "$target" -j"$(nproc)"
