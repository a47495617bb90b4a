#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the demo needs, builds zohost and the module, and runs the reference host against its
# own loopback servers. Extra arguments go to zohost (see build/src/host/zohost/zohost --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
scripts/build.sh build zohost -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Without a display zohost draws on the offscreen platform itself; the screenshot still shows the popup.
# A fresh data folder each time: the remind history would hold the demo tip back for a day.
rm -rf build/demo/data
mkdir -p build/demo
exec build/src/host/zohost/zohost --demo --data-dir build/demo/data --screenshot build/demo/popup.png "$@"
