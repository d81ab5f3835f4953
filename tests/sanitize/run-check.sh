#!/usr/bin/env bash
# ./run check: the whole test suite twice more, instrumented.
#   1. build-asan: AddressSanitizer + UndefinedBehaviorSanitizer, with LeakSanitizer at the
#      exit of every test process;
#   2. build-tsan: ThreadSanitizer.
# Each phase builds the library and its tests in its own directory (never build/) and runs
# ctest there. Any sanitizer report fails the test it happened in, and so the phase. Both
# phases always run; the script fails when either did.
#
# ./run check [asan|tsan]   runs one phase only.
set -uo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
here=$top/tests/sanitize
jobs=${REZUV_JOBS:-$(nproc 2>/dev/null || echo 2)}
phases=("${@:-asan tsan}")
read -r -a phases <<<"${phases[*]}"

# install_host installs the library and links plain, uninstrumented hosts against it, which
# cannot load an instrumented library; the plain run (./run test) covers it.
ctest_args=(--output-on-failure -j "$jobs" -E '^install_host$')

configure_and_build() { # dir flags
    local dir=$1 flags=$2
    echo "== configuring $dir"
    cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Debug \
        -DREZUVEVAR_BUILD_EXAMPLES=ON -DREZUVEVAR_BUILD_TOOLS=ON -DREZUVEVAR_BUILD_BENCH=OFF -DREZUVEVAR_BUILD_FUZZ=OFF \
        -DCMAKE_CXX_FLAGS="-O1 -g -fno-omit-frame-pointer $flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >"$dir/check-configure.log" 2>&1 ||
        { cat "$dir/check-configure.log"; return 1; }
    echo "== building $dir"
    cmake --build "$dir" -j "$jobs" >"$dir/check-build.log" 2>&1 || { tail -n 60 "$dir/check-build.log"; return 1; }
}

run_asan() {
    local dir=$top/build-asan
    mkdir -p "$dir"
    configure_and_build "$dir" "-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all" || return 1
    echo "== running the suite under AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer"
    # The slow unwinder gives leak reports whole stacks through Qt, which is built without
    # frame pointers; the suppressions name frames deep in those stacks.
    (
        cd "$dir" &&
            ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=16:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=0 \
            LSAN_OPTIONS=suppressions=$here/lsan.supp:print_suppressions=0 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            QT_QPA_PLATFORM=offscreen ctest "${ctest_args[@]}"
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

run_tsan() {
    local dir=$top/build-tsan
    mkdir -p "$dir"
    configure_and_build "$dir" "-fsanitize=thread" || return 1

    # The shim that shows ThreadSanitizer the synchronisation inside Qt (see its comment).
    ${CXX:-c++} -std=c++17 -shared -fPIC -O1 -DQT_NO_VERSION_TAGGING $(pkg-config --cflags Qt5Core) \
        "$here/tsan_qt_sync.cpp" -o "$dir/libtsan_qt_sync.so" -ldl || return 1

    local launcher
    launcher=$(tsan_launcher "$dir") || return 1
    echo "== running the suite under ThreadSanitizer${launcher:+ (through $launcher)}"
    # glib's slice allocator hands its slabs from thread to thread under glib's own futex
    # locks, which ThreadSanitizer cannot see; always-malloc (glib's switch for memory
    # checkers) makes it plain malloc, so a slab made by one ended texture pass and freed by
    # the next is not reported as a race.
    (
        cd "$dir" &&
            G_SLICE=always-malloc \
            LD_PRELOAD=$dir/libtsan_qt_sync.so \
            TSAN_OPTIONS=suppressions=$here/tsan.supp:second_deadlock_stack=1:halt_on_error=0:exitcode=66 \
            QT_QPA_PLATFORM=offscreen $launcher ctest "${ctest_args[@]}"
    )
}

status=0
summary=()
for phase in "${phases[@]}"; do
    case $phase in
    asan | tsan) ;;
    *) echo "usage: ./run check [asan|tsan]" >&2; exit 2 ;;
    esac
    start=$SECONDS
    if "run_$phase"; then
        summary+=("$phase: clean ($((SECONDS - start)) s)")
    else
        summary+=("$phase: FAILED ($((SECONDS - start)) s)")
        status=1
    fi
done
printf '%s\n' "${summary[@]}"
exit $status
