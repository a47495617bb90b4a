#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the suites need, then builds and runs the whole suite twice: as built normally and
# under AddressSanitizer with UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test

with_everything=(-DZODOZIREDERA_BUILD_TESTS=ON -DZODOZIREDERA_BUILD_BENCH=ON)
scripts/build.sh build all -DCMAKE_BUILD_TYPE=RelWithDebInfo "${with_everything[@]}"
ctest --test-dir build --output-on-failure -j"$(nproc)"

scripts/build.sh build-asan all -DCMAKE_BUILD_TYPE=Debug -DZODOZIREDERA_SANITIZE=ON "${with_everything[@]}"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
