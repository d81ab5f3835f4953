#!/bin/sh
# SPDX-License-Identifier: MIT
# run-under-xvfb.sh program [arguments]: runs a test program on a virtual X display with Mesa's
# OpenGL (llvmpipe), the threaded render loop Qt picks there, and no software scene graph.
# Exits 77 (skipped), saying why, where no such display can start.
command -v xvfb-run >/dev/null 2>&1 || { echo "skipped: xvfb-run is not installed (Debian's xvfb)"; exit 77; }
ls /usr/lib/*/dri/swrast_dri.so >/dev/null 2>&1 || { echo "skipped: no Mesa software renderer (Debian's libgl1-mesa-dri)"; exit 77; }
if ! xvfb-run -a -s "-screen 0 800x600x24" true >/dev/null 2>&1; then
    echo "skipped: Xvfb cannot start here"
    exit 77
fi
unset QT_QUICK_BACKEND
exec env QT_QPA_PLATFORM=xcb QSG_RENDER_LOOP=threaded LIBGL_ALWAYS_SOFTWARE=1 \
    xvfb-run -a -s "-screen 0 800x600x24 +extension GLX" "$@"
