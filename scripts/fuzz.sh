#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`) and runs each for SECONDS
# (default 30). Every target starts from a copy of its seeds in
# fuzz/corpus/<target>, so the repository's corpus is never changed; what a
# run finds (crash, leak, time-out) lands in a temporary folder that is kept
# and named when the run fails. Exits non-zero when any target fails.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for dir in fuzz/corpus/*/; do
        targets+=("$(basename "$dir")")
    done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=$(mktemp -d "${TMPDIR:-/tmp}/zubrik-fuzz.XXXXXX")
failed=()
for target in "${targets[@]}"; do
    corpus="$work/$target/corpus"
    artifacts="$work/$target/artifacts"
    mkdir -p "$corpus" "$artifacts"
    cp fuzz/corpus/"$target"/* "$corpus"/
    echo "== $target: ${seconds}s"
    if build/fuzz/fuzz/"$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" \
        >"$work/$target/log" 2>&1; then
        grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' \
            "$work/$target/log" || true
    else
        failed+=("$target")
        tail -n 60 "$work/$target/log"
        echo "!! $target failed; input(s) in $artifacts"
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]} (logs and inputs in $work)"
    exit 1
fi
rm -rf "$work"
echo "fuzzing: no faults in ${targets[*]}"
