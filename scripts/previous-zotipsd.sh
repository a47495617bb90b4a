#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds zotipsd as an earlier commit had it, once, for the tests of a rolling upgrade:
#   scripts/previous-zotipsd.sh COMMIT FOLDER
# The commit's tree is taken out of git into FOLDER/source and only its zotipsd is built
# (RelWithDebInfo, no tests) into FOLDER/build; FOLDER/zotipsd is the program, and a later run
# with the same folder does nothing. When it cannot be built (a shallow clone without the commit,
# a failed build), FOLDER/why says so and the tests that need it fail with that text; the build
# of the rest goes on.
set -uo pipefail
cd "$(dirname "$0")/.."
commit=$1 folder=$2
[ -x "$folder/zotipsd" ] && exit 0
mkdir -p "$folder"
log=$folder/build.log
fail() {
    echo "zotipsd of $commit could not be built: $1 (see $log)" >"$folder/why"
    exit 0
}
rm -rf "$folder/source" "$folder/why"
mkdir -p "$folder/source"
git archive --format=tar "$commit" 2>"$log" | tar -x -C "$folder/source" 2>>"$log" || fail "git has no commit $commit (a shallow clone?)"
cmake -S "$folder/source" -B "$folder/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZODOZIREDERA_BUILD_TESTS=OFF -DZODOZIREDERA_BUILD_BENCH=OFF \
    >>"$log" 2>&1 || fail "its configuration failed"
cmake --build "$folder/build" --target zotipsd -j"$(nproc)" >>"$log" 2>&1 || fail "its build failed"
cp "$folder/build/src/server/zotipsd" "$folder/zotipsd.new" && mv "$folder/zotipsd.new" "$folder/zotipsd"
