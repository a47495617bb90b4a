# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts: run_step TEXT LOG COMMAND... runs one long step with its output in LOG and
# prints one line for it, "TEXT ... 1 min 12 s". A failing step shows the end of its log and exits.

format_seconds() {
    local seconds=$1
    if [ "$seconds" -ge 60 ]; then
        printf '%d min %d s' $((seconds / 60)) $((seconds % 60))
    else
        printf '%d s' "$seconds"
    fi
}

run_step() {
    local text=$1 log=$2
    shift 2
    mkdir -p "$(dirname "$log")"
    printf '%s ... ' "$text"
    local start=$SECONDS status=0
    "$@" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        printf 'failed after %s (exit %d); the end of %s:\n' "$(format_seconds $((SECONDS - start)))" "$status" "$log"
        tail -n 40 "$log" | sed 's/^/    /'
        exit "$status"
    fi
    printf '%s\n' "$(format_seconds $((SECONDS - start)))"
}
