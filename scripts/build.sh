#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <folder> [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$1
shift
cmake -S . -B "$folder" "$@" >/dev/null
cmake --build "$folder" -j"$(nproc)"
