#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tests/install/test-packages.sh WORK_DIR QT:PACKAGE_DIR...
#
# The Debian packages as a host meets them: every .deb of the given folders installed at once
# with apt (so those of the Qt 5 and the Qt 6 build must install side by side), then for each
# Qt the install-test host built against the system paths alone, through the CMake package and
# through pkg-config, and run; the QML module loaded from Qt's own QML folder by a host that
# knows nothing of it; the Designer plugin in Qt's own Designer folder; the installed tools run
# on the installed sample, their manual pages there. Whatever the outcome, every package the
# install added is purged again, so the machine is left as it was.
# Before that, lintian checks the packages: an error fails the test, warnings are shown.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
shift

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
apt_get() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300 "$@"; }
installed_packages() {
    dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ {print $2}' | sort -u
}

debs=()
declare -A seen # rezuvevar-sample comes from either build: install it once
for pair in "$@"; do
    for deb in "${pair#*:}"/*.deb; do
        [ -e "$deb" ] || continue
        name=$(basename "$deb")
        [ -n "${seen[$name]:-}" ] && continue
        seen[$name]=1
        debs+=("$deb")
    done
done
[ ${#debs[@]} -ne 0 ] || { echo "no .deb files in: $*" >&2; exit 1; }

for deb in "${debs[@]}"; do
    if dpkg-query -W -f='${Status}' "$(dpkg-deb -f "$deb" Package)" 2>/dev/null | grep -q "ok installed"; then
        echo "$(dpkg-deb -f "$deb" Package) is installed already: not testing over it" >&2
        exit 1
    fi
done

command -v lintian >/dev/null || { echo "lintian is not installed (./run deps installs it)" >&2; exit 1; }
echo "--- lintian"
if ! lintian --tag-display-limit 0 --fail-on error "${debs[@]}"; then
    echo "FAIL: lintian reports errors on the packages" >&2
    exit 1
fi

rm -rf "$work"
mkdir -p "$work"
installed_packages >"$work/before"
# What the install added: the packages themselves and what apt pulled in for them (marked as
# installed automatically), not what someone else installed meanwhile.
restore() {
    installed_packages >"$work/after"
    { for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done; apt-mark showauto; } |
        sort -u >"$work/ours"
    local added
    mapfile -t added < <(comm -13 "$work/before" "$work/after" | comm -12 - "$work/ours")
    if [ ${#added[@]} -ne 0 ]; then
        echo "--- purging ${added[*]}"
        apt_get purge -y "${added[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
    fi
}
trap restore EXIT

echo "--- apt-get install ${debs[*]##*/}"
abs=()
for deb in "${debs[@]}"; do abs+=("$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"); done
apt_get install -y --no-install-recommends "${abs[@]}" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }

expect() { # what expected-text command...
    local what=$1 text=$2 out
    shift 2
    if ! out=$("$@" 2>&1) || ! grep -q "$text" <<<"$out"; then
        echo "FAIL: $what" >&2
        echo "$out" >&2
        exit 1
    fi
    echo "ok: $what"
}

build_host() { # host work-dir cmake-arguments...: configured with no prefix hint, only the system's
    local host=$1 dir=$2
    shift 2
    if ! cmake -S "$here/$host" -B "$dir/$host" "$@" >>"$dir.log" 2>&1 ||
        ! cmake --build "$dir/$host" >>"$dir.log" 2>&1; then
        cat "$dir.log"
        exit 1
    fi
}

export QT_QPA_PLATFORM=offscreen
sample=/usr/share/rezuvevar/sample
for pair in "$@"; do
    qt=${pair%%:*}
    if [ "$qt" = 5 ]; then package=RezuvEvar; suffix=""; else package=RezuvEvarQt$qt; suffix=-qt$qt; fi
    dir=$work/qt$qt
    echo "--- Qt $qt: $package, rezuvevar$suffix.pc"
    build_host host "$dir" -DREZUV_PACKAGE="$package"
    expect "find_package($package) host" "host ok" "$dir/host/host"
    expect "find_package($package) host on the installed sample" "host ok" "$dir/host/host" "$sample" star
    # shellcheck disable=SC2046 # the flags are words
    g++ -std=c++17 "$here/host/main.cpp" $(pkg-config --cflags --libs "rezuvevar$suffix") -o "$dir/host-pc"
    expect "pkg-config rezuvevar$suffix host" "host ok" "$dir/host-pc"
    build_host qml-host "$dir" -DREZUV_QT="$qt"
    expect "QML module Marlu.RezuvEvar from Qt $qt's QML folder" "qml ok" "$dir/qml-host/qml-host"
    plugins=$("/usr/lib/qt$qt/bin/qmake" -query QT_INSTALL_PLUGINS)
    designer_plugin=$plugins/designer/librezuvevardesignerplugin.so
    [ -f "$designer_plugin" ] || { echo "FAIL: no Designer plugin in $plugins/designer" >&2; exit 1; }
    if ldd "$designer_plugin" | grep -q "not found"; then
        echo "FAIL: the Designer plugin of Qt $qt misses a library" >&2
        ldd "$designer_plugin" >&2
        exit 1
    fi
    echo "ok: Designer plugin in Qt $qt's Designer folder, its libraries found"
    expect "rezuv-lint$suffix on the installed sample" "" "/usr/bin/rezuv-lint$suffix" "$sample"
    expect "rezuv-render$suffix of the installed sample" "star_0000.png" \
        "/usr/bin/rezuv-render$suffix" --frames 0 --out "$dir/frames"
    for program in rezuv-player rezuv-qml rezuv-render rezuv-lint; do
        upper=$(tr '[:lower:]' '[:upper:]' <<<"$program$suffix")
        expect "manual page of $program$suffix" "^\.TH $upper \"1\"" zcat "/usr/share/man/man1/$program$suffix.1.gz"
    done
done
echo "packages: passed (${debs[*]##*/})"
