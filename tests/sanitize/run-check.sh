#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ./run check: the whole test suite three times more, instrumented.
#   1. build-asan: Qt 5, AddressSanitizer + UndefinedBehaviorSanitizer, with LeakSanitizer at
#      the exit of every test process;
#   2. build-tsan: Qt 5, ThreadSanitizer;
#   3. build-asan-qt6: the first phase against Qt 6.
# Each phase builds the library and its tests in its own directory (never build/) and runs
# ctest there. The library is optimised as its hosts build it; the tests' own code is not,
# which checks it as closely and compiles in half the time. Debug information is line tables
# only (-g1): a report's stacks keep their functions, files and lines, and the instrumented
# library compiles in about two thirds of the time. Any sanitizer report fails the
# test it happened in, and so the phase. Every phase always runs; the script fails when any did.
#
# ./run check [asan|tsan] [--qt 5|6]   runs the phases of that sanitizer, or of that Qt, only;
# -R REGEX runs only the tests whose names match (the build is whole all the same);
# --build-only builds the phases' folders and runs no test (CI builds them while other steps
# run, then runs the suites).
# ThreadSanitizer runs on Qt 5 only: tsan_qt_sync.cpp follows the internals of Qt 5's mutexes,
# threads and event dispatch.
set -uo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
here=$top/tests/sanitize
jobs=${REZUV_JOBS:-$(nproc 2>/dev/null || echo 2)}
# ctest runs twice as many tests as jobs, as ./run test does (see test_jobs there).
test_jobs=${REZUV_TEST_JOBS:-$((jobs * 2))}

usage() { echo "usage: ./run check [asan|tsan] [--qt 5|6] [-R REGEX] [--build-only]" >&2; exit 2; }
select=() # -R REGEX: only the tests whose names match, as ctest -R
build_only=0
sanitizers=(asan tsan)
versions=(5 6)
while [ $# -gt 0 ]; do
    case $1 in
    asan | tsan) sanitizers=("$1") ;;
    --qt)
        case "${2:-}" in 5 | 6) versions=("$2"); shift ;; *) usage ;; esac
        ;;
    --build-only) build_only=1 ;;
    -R)
        [ -n "${2:-}" ] || usage
        select=(-R "$2")
        shift
        ;;
    *) usage ;;
    esac
    shift
done
# A phase is sanitizer:qt.
phases=()
for phase in asan:5 tsan:5 asan:6; do
    if [[ " ${sanitizers[*]} " == *" ${phase%:*} "* && " ${versions[*]} " == *" ${phase#*:} "* ]]; then
        phases+=("$phase")
    fi
done
if [ ${#phases[@]} -eq 0 ]; then
    echo "ThreadSanitizer runs on the Qt 5 build only (see the top of $0)" >&2
    exit 2
fi

# The install tests install the library and link plain, uninstrumented hosts against it, which
# cannot load an instrumented library; the subproject test builds a plain library of its own,
# which the sanitizers never see. The OpenGL runs of the Qt Quick item spend their time in Mesa's
# llvmpipe and the X libraries, which are not instrumented: under AddressSanitizer they outlast
# their timeout, and ThreadSanitizer cannot see those threads' synchronisation. The plain run
# (./run test) covers them.
plain_only='install_(host|side_by_side)|subproject_host|tst_RezuvEvarItem_opengl(_[a-z]+)?'
ctest_args=(--output-on-failure -j "$test_jobs" -E "^($plain_only)\$" ${select[@]+"${select[@]}"})
# Known debt: the item's run with the threaded render loop. Its six reports (each run, on the
# first row of loadsFromUrl) are all of a plain QObject that Qt's network code creates on the
# download thread while that issues its first request, connects there and hands to the GUI
# thread with deleteLater(), all inside libQt5Core: the GUI thread deletes it from its posted
# events (QTest::qWait, sendPostedEvents, the DeferredDelete event), and the object, its
# d-pointer, its connection lists and the event were allocated on the download thread. Qt
# orders that under its own locks and event queue, which the shim cannot see from inside
# libQt5Core; no frame of the library is on the GUI thread's side. The reports come only where
# windows on the threaded render loop ran before in the process (framesEqualTheWidget or
# eventsEqualTheWidget, then loadsFromUrl), not for loadsFromUrl alone under that loop nor for
# the same tests under the basic loop, most likely because the render loop's events keep the GUI
# thread awake, so that it takes the event without the glib wake-up through which the shim
# orders a post made inside Qt. The same loads run under ThreadSanitizer with the basic loop
# (tst_RezuvEvarItem); none of the six reports has a frame of the render thread.
tsan_ctest_args=(--output-on-failure -j "$test_jobs" -E "^($plain_only|tst_RezuvEvarItem_threaded)\$"
    ${select[@]+"${select[@]}"})

# The folder of a phase: build-asan, build-tsan, build-asan-qt6.
phase_dir() { # sanitizer qt
    if [ "$2" = 5 ]; then echo "$top/build-$1"; else echo "$top/build-$1-qt$2"; fi
}

# The library compiles in batches (REZUV_UNITY_LIBRARY) except in the AddressSanitizer build
# of Qt 5, which keeps each source alone so that its check of the order of static
# initialisers across sources sees them apart.
configure_and_build() { # dir qt flags unity
    local dir=$1 qt=$2 flags=$3 unity=$4
    echo "== configuring $dir"
    cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DREZUVEVAR_QT_MAJOR_VERSION="$qt" -DREZUV_UNITY_LIBRARY="$unity" \
        -DREZUVEVAR_BUILD_EXAMPLES=ON -DREZUVEVAR_BUILD_TOOLS=ON -DREZUVEVAR_BUILD_BENCH=OFF -DREZUVEVAR_BUILD_FUZZ=OFF \
        -DCMAKE_CXX_FLAGS="-O1 -fno-omit-frame-pointer $flags" -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DREZUV_TEST_COMPILE_OPTIONS=-O0 \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >"$dir/check-configure.log" 2>&1 ||
        { cat "$dir/check-configure.log"; return 1; }
    echo "== building $dir"
    cmake --build "$dir" -j "$jobs" >"$dir/check-build.log" 2>&1 || { tail -n 60 "$dir/check-build.log"; return 1; }
}

run_asan() { # qt
    local dir
    dir=$(phase_dir asan "$1")
    mkdir -p "$dir"
    local unity=ON
    [ "$1" = 5 ] && unity=OFF
    configure_and_build "$dir" "$1" "-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all" $unity || return 1
    [ $build_only -eq 0 ] || return 0
    echo "== running the suite under AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer"
    if [ "$1" = 5 ]; then
        asan_ctest "$dir" 0 "${ctest_args[@]}"
        return
    fi
    # Qt 6 leaves none of the blocks the Qt 5 suppressions need deep stacks for: its suite runs
    # with the fast unwinder, in a fraction of the CPU time. Its allocation stacks stop at the
    # first frame of Qt; the library and the tests keep their frame pointers. The tests that run
    # a program of the Qt 5 build keep the slow unwinder.
    local status=0 qt5_programs=tst_render_across_qt
    asan_ctest "$dir" 1 --output-on-failure -j "$test_jobs" -E "^($plain_only|$qt5_programs)\$" \
        ${select[@]+"${select[@]}"} || status=1
    if [ ${#select[@]} -eq 0 ] || [[ $qt5_programs =~ ${select[1]} ]]; then
        asan_ctest "$dir" 0 --output-on-failure -R "^($qt5_programs)\$" || status=1
    fi
    return $status
}

# ctest in an AddressSanitizer build. The slow unwinder (fast 0) gives leak reports whole
# stacks through Qt, which is built without frame pointers; the suppressions of Qt 5's leaks
# name frames deep in those stacks.
asan_ctest() { # dir fast-unwind ctest-arguments...
    local dir=$1 fast=$2
    shift 2
    (
        cd "$dir" &&
            ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=$fast:malloc_context_size=16:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=0 \
            LSAN_OPTIONS=suppressions=$here/lsan.supp:print_suppressions=0 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            QT_QPA_PLATFORM=offscreen env -u CMAKE_GENERATOR ctest "$@"
    )
}

# Some kernels map memory where ThreadSanitizer's shadow expects none ("unexpected memory
# mapping"); without address space randomisation the layout fits again.
tsan_launcher() { # dir
    local probe=$1/tsan-probe
    echo 'int main() { return 0; }' | ${CXX:-c++} -x c++ -fsanitize=thread - -o "$probe" || return 1
    if "$probe" >/dev/null 2>&1; then
        return 0
    fi
    if setarch "$(uname -m)" -R "$probe" >/dev/null 2>&1; then
        echo "setarch $(uname -m) -R"
        return 0
    fi
    echo "ThreadSanitizer cannot run on this machine:" >&2
    "$probe" >&2
    return 1
}

run_tsan() { # qt
    local dir
    dir=$(phase_dir tsan "$1")
    mkdir -p "$dir"
    configure_and_build "$dir" "$1" "-fsanitize=thread" ON || return 1
    [ $build_only -eq 0 ] || return 0

    # The shim that shows ThreadSanitizer the synchronisation inside Qt (see its comment).
    ${CXX:-c++} -std=c++17 -shared -fPIC -O1 -DQT_NO_VERSION_TAGGING $(pkg-config --cflags Qt5Core) \
        "$here/tsan_qt_sync.cpp" -o "$dir/libtsan_qt_sync.so" -ldl || return 1

    local launcher
    launcher=$(tsan_launcher "$dir") || return 1
    echo "== running the suite under ThreadSanitizer${launcher:+ (through $launcher)}"
    # glib's slice allocator hands its slabs from thread to thread under glib's own futex
    # locks, which ThreadSanitizer cannot see; always-malloc (glib's switch for memory
    # checkers) makes it plain malloc, so a slab made by the event loop of one ended QThread
    # (a download thread) and freed by the next is not reported as a race.
    (
        cd "$dir" &&
            G_SLICE=always-malloc \
            LD_PRELOAD=$dir/libtsan_qt_sync.so \
            TSAN_OPTIONS=suppressions=$here/tsan.supp:second_deadlock_stack=1:halt_on_error=0:exitcode=66 \
            QT_QPA_PLATFORM=offscreen $launcher env -u CMAKE_GENERATOR ctest "${tsan_ctest_args[@]}"
    )
}

status=0
summary=()
for phase in "${phases[@]}"; do
    sanitizer=${phase%:*} qt=${phase#*:}
    start=$SECONDS
    if "run_$sanitizer" "$qt"; then
        summary+=("$sanitizer, Qt $qt: $([ $build_only -eq 1 ] && echo built || echo clean) ($((SECONDS - start)) s)")
    else
        summary+=("$sanitizer, Qt $qt: FAILED ($((SECONDS - start)) s)")
        status=1
    fi
done
printf '%s\n' "${summary[@]}"
exit $status
