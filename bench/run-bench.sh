#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ./run bench [--quick] [--qt 5|6]
#
# Builds build-bench/ (Release, REZUVEVAR_BUILD_BENCH=ON; build-bench-qt6/ against Qt 6, with
# --qt 6; Qt 5 is the default), runs every figure of the library
# against its floor, each group in a process of its own, and prints one table whose last
# lines are one per goal: `NAME: ratio R (goal G) ok` or `... MISS`. The inputs are
# generated into a temporary directory, removed at the end; the JSON results and logs stay
# in build-bench*/bench-results/<mode>/.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

usage() { echo "usage: ./run bench [--quick] [--qt 5|6]" >&2; exit 2; }
mode=full
quick=()
qt=5
while [ $# -gt 0 ]; do
    case $1 in
        --quick) mode=quick; quick=(--quick) ;;
        --qt) case "${2:-}" in 5 | 6) qt=$2; shift ;; *) usage ;; esac ;;
        *) usage ;;
    esac
    shift
done

build=$top/build-bench
[ "$qt" = 5 ] || build=$top/build-bench-qt$qt
jobs=${REZUV_JOBS:-$(nproc 2>/dev/null || echo 2)}
echo "bench: Qt $qt in $build" >&2
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREZUVEVAR_QT_MAJOR_VERSION="$qt" \
    -DREZUVEVAR_BUILD_BENCH=ON -DBUILD_TESTING=OFF \
    -DREZUVEVAR_BUILD_EXAMPLES=OFF -DREZUVEVAR_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target rezuv_bench >/dev/null

data=$(mktemp -d "${TMPDIR:-/tmp}/rezuv-bench.XXXXXX")
trap 'rm -rf "$data"' EXIT
results=$build/bench-results/$mode
rm -rf "$results"
mkdir -p "$results"

# The memory figure runs first and alone: resident memory growth only means something in
# a process that has not yet allocated and freed a large model.
groups=(memory peermemory paint peer quick quickframe reload textures url install views idle)
for group in "${groups[@]}"; do
    echo "bench: $group ..." >&2
    # No single run may take over ten minutes.
    if ! timeout 600 "$build/bench/rezuv_bench" "${quick[@]}" --data="$data" \
            --benchmark_filter="^$group/" \
            --benchmark_out="$results/$group.json" --benchmark_out_format=json \
            --benchmark_enable_random_interleaving=true \
            >"$results/$group.log" 2>&1; then
        echo "bench: $group failed or timed out; see $results/$group.log" >&2
        tail -n 5 "$results/$group.log" >&2 || true
    fi
done

# The single-core figures of the peer group: the same process pinned to the last core.
core=$(($(nproc) - 1))
echo "bench: peer on core $core ..." >&2
if ! timeout 600 taskset -c "$core" "$build/bench/rezuv_bench" "${quick[@]}" --data="$data" \
        --benchmark_filter="^peer/(frame|bands)/" \
        --benchmark_out="$results/peer-1core.json" --benchmark_out_format=json \
        --benchmark_enable_random_interleaving=true \
        >"$results/peer-1core.log" 2>&1; then
    echo "bench: peer on one core failed or timed out; see $results/peer-1core.log" >&2
fi

shopt -s nullglob
python3 "$top/bench/report.py" --mode "$mode" "$results"/*.json | tee "$results/table.txt"
