#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole suite twice: as built normally and under
# AddressSanitizer with UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j"$(nproc)"

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZODOZIREDERA_SANITIZE=ON
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
