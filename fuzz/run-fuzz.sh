#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ./run fuzz SECONDS [--qt 5|6]: builds the libFuzzer targets with clang in build-fuzz (against
# Qt 5; build-fuzz-qt6 with --qt 6) and runs all three at once, each for SECONDS (0: builds them
# and runs none, as CI does to keep them compiling). Every crash,
# leak, timeout or out-of-memory input is kept under build-fuzz*/findings/<target>/; the script
# fails when there is one.
# REZUV_FUZZ_FLAGS adds libFuzzer flags to every target, e.g. "-fork=1 -ignore_crashes=1"
# to go on fuzzing past a crash that is known and not fixed yet.
set -euo pipefail

usage() { echo "usage: ./run fuzz SECONDS [--qt 5|6]" >&2; exit 2; }
seconds=${1:-}
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
    usage
fi
qt=5
if [ $# -gt 1 ]; then
    [ "$2" = --qt ] && [[ ${3:-} =~ ^[56]$ ]] && [ $# -eq 3 ] || usage
    qt=$3
fi

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-fuzz
[ "$qt" = 5 ] || build=$top/build-fuzz-qt$qt
targets=(fuzz_document_loader fuzz_zip_extract fuzz_keyframe)
declare -A seeds=([fuzz_document_loader]=document [fuzz_zip_extract]=zip [fuzz_keyframe]=keyframe)
declare -A extra=([fuzz_document_loader]="-dict=$top/fuzz/flajson.dict -max_len=16384"
                  [fuzz_zip_extract]="-max_len=16384"
                  [fuzz_keyframe]="-max_len=4096")

sanitizers=address,undefined
CC=clang CXX=clang++ cmake -S "$top" -B "$build" \
    -DCMAKE_BUILD_TYPE=Debug -DREZUVEVAR_QT_MAJOR_VERSION="$qt" \
    -DCMAKE_CXX_FLAGS="-O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,$sanitizers" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitizers" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=$sanitizers" \
    -DBUILD_TESTING=OFF -DREZUVEVAR_BUILD_EXAMPLES=OFF -DREZUVEVAR_BUILD_TOOLS=OFF \
    -DREZUVEVAR_BUILD_FUZZ=ON -DREZUV_UNITY_LIBRARY=ON >/dev/null
cmake --build "$build" -j "${REZUV_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target "${targets[@]}"
[ "$seconds" -ne 0 ] || exit 0

export QT_QPA_PLATFORM=offscreen
# Leaks are checked after every input that allocated more than it freed; not at exit, since
# the targets keep their Qt application object for the whole process.
export ASAN_OPTIONS=detect_leaks=1:leak_check_at_exit=0:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$top/tests/sanitize/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

pids=()
for target in "${targets[@]}"; do
    work=$build/corpus/$target
    findings=$build/findings/$target
    mkdir -p "$work" "$findings"
    # New inputs go to the working corpus; the committed seeds are only read.
    # shellcheck disable=SC2086
    "$build/fuzz/$target" "$work" "$top/fuzz/corpus/${seeds[$target]}" \
        -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$findings/" ${extra[$target]} ${REZUV_FUZZ_FLAGS:-} >"$build/$target.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    wait "${pids[$i]}" || status=1
done

for target in "${targets[@]}"; do
    log=$build/$target.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    found=$(find "$build/findings/$target" -type f | wc -l)
    echo "$target: ${runs:-?} runs, $found finding(s)  (log: $log)"
    if [ "$found" -ne 0 ]; then
        status=1
        find "$build/findings/$target" -type f | sed 's/^/    /'
    fi
done
exit $status
