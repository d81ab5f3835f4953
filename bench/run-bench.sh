#!/usr/bin/env bash
# ./run bench [--quick]
#
# Builds build-bench/ (Release, REZUVEVAR_BUILD_BENCH=ON), runs every figure of the library
# against its floor, each group in a process of its own, and prints one table whose last
# lines are one per goal: `NAME: ratio R (goal G) ok` or `... MISS`. The inputs are
# generated into a temporary directory, removed at the end; the JSON results and logs stay
# in build-bench/bench-results/<mode>/.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

mode=full
quick=()
for arg in "$@"; do
    case $arg in
        --quick) mode=quick; quick=(--quick) ;;
        *) echo "usage: ./run bench [--quick]" >&2; exit 2 ;;
    esac
done

build=$top/build-bench
jobs=${REZUV_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREZUVEVAR_BUILD_BENCH=ON -DBUILD_TESTING=OFF \
    -DREZUVEVAR_BUILD_EXAMPLES=OFF -DREZUVEVAR_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target rezuv_bench >/dev/null

data=$(mktemp -d "${TMPDIR:-/tmp}/rezuv-bench.XXXXXX")
trap 'rm -rf "$data"' EXIT
results=$build/bench-results/$mode
rm -rf "$results"
mkdir -p "$results"

# The memory figure runs first and alone: resident memory growth only means something in
# a process that has not yet allocated and freed a large model.
groups=(memory paint reload textures url views idle)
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

shopt -s nullglob
python3 "$top/bench/report.py" --mode "$mode" "$results"/*.json | tee "$results/table.txt"
