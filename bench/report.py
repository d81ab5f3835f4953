#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the JSON output of rezuv_bench runs into one table: each figure of the library,
the floor it is measured against in the same run, their ratio and the goal. The last
lines are one per goal, `NAME: ratio R (goal G) ok` or `... MISS`.

    report.py [--mode quick|full] RESULT.json...

Times are the fastest repetition of each benchmark: other work on the machine only ever
slows a run down.
"""

import argparse
import json
import os
import platform
import re
import sys
from collections import defaultdict

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def base_name(name):
    """"paint/library/10/min_time:0.300/repeats:5/real_time" -> "paint/library/10"."""
    parts = [p for p in name.split("/")
             if ":" not in p and p not in ("real_time", "manual_time", "process_time")]
    return "/".join(parts)


def load(paths):
    runs = defaultdict(list)
    errors = {}
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print("report: cannot read %s: %s" % (path, e), file=sys.stderr)
            continue
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue
            name = base_name(b.get("run_name", b["name"]))
            if b.get("error_occurred"):
                errors[name] = b.get("error_message", "error")
                continue
            runs[name].append(b)
    return runs, errors


class Results:
    def __init__(self, runs, errors):
        self.runs = runs
        self.errors = errors

    def has(self, name):
        return name in self.runs

    def time(self, name):
        """Seconds per iteration, fastest repetition."""
        rs = self.runs.get(name)
        if not rs:
            return None
        return min(r["real_time"] * UNIT[r.get("time_unit", "ns")] for r in rs)

    def spread(self):
        """The largest slowdown of the median repetition over the fastest, and where."""
        worst = (0.0, None)
        for name, rs in self.runs.items():
            if len(rs) < 3:
                continue
            times = sorted(x["real_time"] for x in rs)
            median = times[len(times) // 2]
            if times[0] > 0 and median / times[0] - 1 > worst[0]:
                worst = (median / times[0] - 1, name)
        return worst

    def counter(self, name, key, pick=min):
        vals = [r[key] for r in self.runs.get(name, []) if key in r]
        return pick(vals) if vals else None

    def sizes(self, prefix):
        out = set()
        for name in list(self.runs) + list(self.errors):
            m = re.fullmatch(re.escape(prefix) + r"(\d+)", name)
            if m:
                out.add(int(m.group(1)))
        return sorted(out)


def fmt_time(s):
    if s is None:
        return "-"
    if s < 1e-3:
        return "%.1f us" % (s * 1e6)
    if s < 1:
        return "%.2f ms" % (s * 1e3)
    return "%.3f s" % s


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    ram = ""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    ram = "%.1f GiB RAM" % (int(line.split()[1]) / 1024 / 1024)
                    break
    except OSError:
        pass
    return "%d x %s, %s, %s %s" % (os.cpu_count() or 0, model, ram, platform.system(), platform.release())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="full")
    parser.add_argument("results", nargs="+")
    args = parser.parse_args()
    r = Results(*load(args.results))

    rows = []   # (figure, library, floor, ratio, goal text)
    goals = []  # (name, ratio, goal)

    def row(figure, lib, floor, ratio, goal, goal_name=None, fmt="%.2f"):
        goal_text = "-" if goal is None else ("<= " + (fmt % goal))
        verdict = ""
        if ratio is not None and goal is not None:
            verdict = "ok" if ratio <= goal else "MISS"
        elif goal is not None:
            verdict = "MISS"
        rows.append((figure, lib, floor, "-" if ratio is None else fmt % ratio, goal_text, verdict))
        if goal_name:
            goals.append((goal_name, ratio, goal, fmt))

    def ratio_of(a, b):
        return a / b if a is not None and b else None

    # Paint, mirrored, and the growth of paint time per item.
    paint_sizes = r.sizes("paint/library/")
    per_item_paint = []
    for n in paint_sizes:
        lib, floor = r.time("paint/library/%d" % n), r.time("paint/floor/%d" % n)
        row("paint, one frame of %d items (floor: tinted copies made beforehand)" % n, fmt_time(lib), fmt_time(floor), ratio_of(lib, floor), 1.10,
            "paint_%d" % n)
        diff = r.counter("paint/library/%d" % n, "differing_pixels")
        covered = r.counter("paint/library/%d" % n, "covered_pixels")
        if diff is not None and covered:
            rows.append(("  (library and floor images differ in %d of %d pixels)" % (diff, covered),
                         "", "", "", "", ""))
        retint = r.time("paint/retint/%d" % n)
        if retint is not None and floor:
            rows.append(("  (reference: the floor tinting its copies on every frame %s, %.2f x)"
                         % (fmt_time(retint), retint / floor), "", "", "", "", ""))
        if lib is not None:
            per_item_paint.append((n, lib / n))
    for n in paint_sizes:
        mir, lib = r.time("paint/mirrored/%d" % n), r.time("paint/library/%d" % n)
        row("paint mirrored, %d items (floor: not mirrored)" % n, fmt_time(mir), fmt_time(lib), ratio_of(mir, lib),
            1.25, "paint_mirrored_%d" % n)
    hidpi, hidpi_floor = r.time("paint/hidpi/library"), r.time("paint/hidpi/floor")
    if hidpi is not None:
        items = r.counter("paint/hidpi/library", "items")
        row("paint at device pixel ratio 2, %d items from @2x textures (floor: the same plain loop at ratio 2)"
            % (items or 0), fmt_time(hidpi), fmt_time(hidpi_floor), ratio_of(hidpi, hidpi_floor), 1.10,
            "paint_hidpi")
        diff = r.counter("paint/hidpi/library", "differing_pixels")
        if diff:
            rows.append(("  (library and floor images differ in %d pixels)" % diff, "", "", "", "", ""))

    # The Qt Quick item in a software scene-graph window against the widget.
    item, widget = r.time("quick/item"), r.time("quick/widget")
    if item is not None or "quick/item" in r.errors:
        items = r.counter("quick/item", "items")
        row("Qt Quick item, one frame of %d items in a software scene-graph window (floor: the widget)"
            % (items or 0), fmt_time(item), fmt_time(widget), ratio_of(item, widget), 1.25, "quick_paint")
        diff, covered = r.counter("quick/item", "differing_pixels"), r.counter("quick/item", "covered_pixels")
        if diff is not None and covered:
            rows.append(("  (item and widget images differ in %d of %d pixels)" % (diff, covered),
                         "", "", "", "", ""))

    # Each thread of the Qt Quick item per frame against a painted item's paint of the frame.
    for n in r.sizes("quickframe/painted/"):
        painted = r.time("quickframe/painted/%d" % n)
        gui, render = r.time("quickframe/gui/%d" % n), r.time("quickframe/render/%d" % n)
        last = n == 1000
        row("Qt Quick item, GUI thread per frame of %d records: playback step and recording"
            " (floor: a painted item's paint)" % n, fmt_time(gui), fmt_time(painted), ratio_of(gui, painted),
            0.2 if last else None, "quick_gui_thread" if last else None)
        row("Qt Quick item, render thread per frame of %d records on the software backend:"
            " synchronisation and drawing (floor: a painted item's paint)" % n, fmt_time(render),
            fmt_time(painted), ratio_of(render, painted), 1.1 if last else None,
            "quick_render_thread" if last else None)
    large_kb, small_kb = r.counter("quickframe/memory", "large_peak_kb"), r.counter("quickframe/memory", "small_peak_kb")
    if large_kb is not None or "quickframe/memory" in r.errors:
        row("Qt Quick item of 4000 x 4000 in a 240 x 240 window, peak resident memory (floor: 240 x 240)",
            "%.1f MB" % (large_kb / 1e3) if large_kb else "-", "%.1f MB" % (small_kb / 1e3) if small_kb else "-",
            ratio_of(large_kb, small_kb), 1.1, "quick_memory")

    # Reload of the large package.
    large = r.sizes("reload/json/")
    for n in large:
        lib = r.time("reload/library/%d" % n)
        js, alloc = r.time("reload/json/%d" % n), r.time("reload/allocation/%d" % n)
        floor = js + alloc if js is not None and alloc is not None else None
        items = r.counter("reload/library/%d" % n, "items")
        row("reload, %d items" % (items or n), fmt_time(lib), fmt_time(floor), ratio_of(lib, floor), 1.3,
            "reload_large")
        rows.append(("  (floor = JSON parse %s + allocation %s)" % (fmt_time(js), fmt_time(alloc)),
                     "", "", "", "", ""))
        row("reload of %d records (floor: JsonCpp parse alone, no allocation)" % (items or n), fmt_time(lib),
            fmt_time(js), ratio_of(lib, js), 1.15, "reload_over_parse")

    # Memory of the loaded model.
    for n in r.sizes("memory/model/"):
        name = "memory/model/%d" % n
        per = r.counter(name, "bytes_per_item")
        resident = r.counter(name, "resident_bytes")
        items = r.counter(name, "items")
        heap = r.counter(name, "heap_bytes_per_item")
        row("memory of the loaded model, bytes per item", "%.1f MB" % (resident / 1e6) if resident else "-",
            "%d items" % items if items else "-", per, 160, "model_memory", fmt="%.1f")
        size, lists = r.counter(name, "frame_item_size"), r.counter(name, "frame_lists")
        row("memory of the model, heap in use per record (sizeof(FrameItem) %d)" % (size or 0),
            "%.1f MB" % (heap * items / 1e6) if heap and items else "-",
            "%d records" % items if items else "-", heap, 120, "model_heap_per_record", fmt="%.1f")
        if heap is not None and size and lists and items:
            rows.append(("  (record %d + its pointer 8 + %.1f shared: lists, keys, map, chunk headers;"
                         " %.1f records a frame)"
                         % (size, heap - size - 8, items / lists), "", "", "", "", ""))

    # Textures.
    if r.has("textures/library") or "textures/library" in r.errors:
        lib, serial = r.time("textures/library"), r.time("textures/serial")
        count = r.counter("textures/library", "textures")
        # Past the serial floor only where there are cores to share the decodes.
        cores = os.cpu_count() or 1
        row("reload until %s textures are cached (floor: serial decode, images kept)"
            % (int(count) if count else "all"), fmt_time(lib),
            fmt_time(serial), ratio_of(lib, serial), 0.35 if cores >= 8 else 1.10, "texture_load")
        rows.append(("  (%d cores: the ideal is 1 / %d = %.3f x)" % (cores, cores, 1.0 / cores),
                     "", "", "", "", ""))
        refs = [("serial loop dropping each image", r.time("textures/serial_discard")),
                ("one plain thread decoding into kept pixmaps", r.time("textures/thread_pixmaps"))]
        for what, t in refs:
            if t is not None and serial:
                rows.append(("  (reference: %s %s, %.2f x the floor)" % (what, fmt_time(t), t / serial),
                             "", "", "", "", ""))
        first, first_floor = r.time("textures/first_frame"), r.time("textures/first_frame_floor")
        if first is not None or "textures/first_frame" in r.errors:
            row("reload until the first frame is drawn with its 2 textures, listed last of %s"
                " (floor: the decode of those two alone)" % (int(count) if count else "all"),
                fmt_time(first), fmt_time(first_floor), ratio_of(first, first_floor), 3.0, "texture_first_frame")
        one, ten = "textures/views/1", "textures/views/10"
        if r.has(ten) or ten in r.errors:
            row("ten views loading the package at once, CPU time (floor: one view)",
                "%.3f s" % (r.counter(ten, "cpu_seconds") or 0), "%.3f s" % (r.counter(one, "cpu_seconds") or 0),
                ratio_of(r.counter(ten, "cpu_seconds"), r.counter(one, "cpu_seconds")), 2.0, "texture_views_cpu")
            row("ten views loading the package at once, wall time (floor: one view)",
                fmt_time(r.time(ten)), fmt_time(r.time(one)), ratio_of(r.time(ten), r.time(one)), 1.5,
                "texture_views_wall")
            mem_ten, mem_one = r.counter(ten, "image_bytes"), r.counter(one, "image_bytes")
            row("ten views loading the package at once, decoded-image memory (floor: one view)",
                "%.1f MB" % (mem_ten / 1e6) if mem_ten else "-", "%.1f MB" % (mem_one / 1e6) if mem_one else "-",
                ratio_of(mem_ten, mem_one), 1.2, "texture_views_memory")
        wait = r.counter("textures/lock_wait", "longest_wait_ms", pick=max)
        decode = r.counter("textures/serial", "longest_decode_ms")
        row("longest GUI wait on the texture lock (floor: longest decode)",
            fmt_time(wait / 1e3) if wait is not None else "-",
            fmt_time(decode / 1e3) if decode is not None else "-", ratio_of(wait, decode), None)

    # Package URL.
    if r.has("url/library") or "url/library" in r.errors:
        lib, tools = r.time("url/library"), r.time("url/curl_unzip")
        mb = r.counter("url/library", "megabytes") or r.counter("url/curl_unzip", "megabytes")
        row("reload from a package URL, %s MB archive (floor: curl + unzip)" % ("%.1f" % mb if mb else "?"),
            fmt_time(lib), fmt_time(tools), ratio_of(lib, tools), 1.30, "url_reload")

    # Package install of many entries.
    if r.has("install/gui_block") or "install/gui_block" in r.errors:
        gap = r.counter("install/gui_block", "largest_gap_ms", pick=max)
        entries = r.counter("install/gui_block", "entries") or r.counter("install/throughput", "entries")
        row("GUI thread's 10 ms timer during the URL install of %s entries, largest gap"
            % ("%d" % entries if entries else "?"), "%.0f ms" % gap if gap is not None else "-", "(goal in ms)",
            gap, 50.0, "install_gui_block", fmt="%.0f")
    if r.has("install/throughput") or "install/throughput" in r.errors:
        lib, floor = r.time("install/throughput"), r.time("install/unzip")
        rate = r.counter("install/throughput", "entries_per_second", pick=max)
        row("install of the same archive, %s entries/s (floor: unzip -q into an empty folder)"
            % ("%.0f" % rate if rate else "?"), fmt_time(lib), fmt_time(floor), ratio_of(lib, floor), 1.5,
            "install_throughput")

    # Growth.
    growth = r.sizes("reload/library/")
    per_item_reload = [(n, r.time("reload/library/%d" % n) / n) for n in growth if r.time("reload/library/%d" % n)]
    if per_item_reload:
        vals = [v for _, v in per_item_reload]
        row("growth: reload time per item at " + ", ".join("%d" % n for n, _ in per_item_reload),
            " / ".join("%.0f ns" % (v * 1e9) for v in vals), "itself", max(vals) / min(vals), 1.5, "growth_reload")
    if per_item_paint:
        # Growth over the smallest frame's time per item: banded frames of many items cost
        # less per item than small ones drawn directly, which is no growth.
        vals = [v for _, v in per_item_paint]
        row("growth: paint time per item at " + ", ".join("%d" % n for n, _ in per_item_paint),
            " / ".join("%.2f us" % (v * 1e6) for v in vals), "itself", max(vals) / vals[0], 1.5, "growth_paint")

    # Views.
    view_counts = r.sizes("views/")
    if len(view_counts) >= 2:
        few, many = view_counts[0], view_counts[-1]
        cpu_few = r.counter("views/%d" % few, "cpu_seconds")
        cpu_many = r.counter("views/%d" % many, "cpu_seconds")
        wall = r.counter("views/%d" % many, "wall_seconds")
        row("%d views at 60 fps for %.0f s, CPU time (floor: %d view)" % (many, wall or 0, few),
            "%.3f s" % cpu_many if cpu_many is not None else "-", "%.3f s" % cpu_few if cpu_few is not None else "-",
            ratio_of(cpu_many, cpu_few), float(many), "views_cpu", fmt="%.2f")
        dev = max([v for v in (r.counter("views/%d" % c, "max_frame_deviation", pick=max) for c in view_counts)
                   if v is not None] or [None]) if view_counts else None
        paints = r.counter("views/%d" % many, "min_paints_per_second")
        row("frame index against wall-clock time, largest deviation in frames",
            "%d frames" % dev if dev is not None else "-",
            "(%.1f paints/s, slowest view)" % paints if paints is not None else "", dev, 1.0, "views_follow_clock",
            fmt="%.0f")

    # Idle views: no repaint timer while there is nothing to animate.
    playing_wakeups = r.counter("idle/playing", "wakeups_per_second")
    playing_cpu = r.counter("idle/playing", "cpu_per_second")
    for case, text in (("hidden", "hidden view"), ("hidden_ancestor", "view in a hidden window"),
                       ("minimised", "view in a minimised window"), ("finished", "finished view"),
                       ("paused", "paused view")):
        wakeups = r.counter("idle/" + case, "wakeups_per_second")
        cpu = r.counter("idle/" + case, "cpu_per_second")
        if wakeups is None:
            continue
        row("%s, timer wake-ups per second (floor: a playing view)" % text, "%.1f" % wakeups,
            "%.1f" % playing_wakeups if playing_wakeups is not None else "-", wakeups, 0.0,
            "idle_%s_wakeups" % case, fmt="%.1f")
        row("%s, CPU seconds per second (floor: a playing view)" % text, "%.4f" % cpu if cpu is not None else "-",
            "%.4f" % playing_cpu if playing_cpu is not None else "-", ratio_of(cpu, playing_cpu), None)

    # Against the peer, rlottie, on the same content.
    cores = os.cpu_count() or 1
    for n in r.sizes("peer/frame/library/"):
        lib, peer, plain = (r.time("peer/frame/%s/%d" % (w, n)) for w in ("library", "rlottie", "plain"))
        load_all = r.counter("peer/frame/library/%d" % n, "load", pick=max)
        goal = 0.5 if n >= 100 and cores >= 8 else None
        row("frame of %d layers, 512 x 512, all %d cores (floor: rlottie renderSync; load %.1f)"
            % (n, cores, load_all or 0), fmt_time(lib), fmt_time(peer), ratio_of(lib, peer), goal,
            "peer_frame_%d" % n if goal else None)
        if plain is not None:
            rows.append(("  (reference: the plain QPainter loop %s, %.2f x the peer)"
                         % (fmt_time(plain), plain / peer if peer else 0), "", "", "", "", ""))
        one, peer_one = r.time("peer/frame/library/%d/1core" % n), r.time("peer/frame/rlottie/%d/1core" % n)
        if one is not None:
            load_one = r.counter("peer/frame/library/%d/1core" % n, "load", pick=max)
            goal = 1.5 if n >= 100 else None
            row("frame of %d layers, one core under taskset (floor: rlottie on that core; load %.1f)"
                % (n, load_one or 0), fmt_time(one), fmt_time(peer_one), ratio_of(one, peer_one), goal,
                "peer_frame_1core_%d" % n if goal else None)
            row("frame of %d layers, all cores against one (more cores never slower)" % n, fmt_time(lib),
                fmt_time(one), ratio_of(lib, one), 1.0, "peer_cores_%d" % n)
        diff, covered = r.counter("peer/frame/library/%d" % n, "differing_pixels"), \
            r.counter("peer/frame/library/%d" % n, "covered_pixels")
        if diff is not None and covered:
            row("  same content: pixels off by more than 24 in a channel at frames 0 and 30 (of %d covered)"
                % covered, "%d" % diff, "-", diff / covered, 0.10, "peer_same_content_%d" % n)
        for rows_, what in ((0, "every record drawn directly"), (128, "bands of 128 rows, which Qt 6 splits again")):
            for suffix_ in ("", "/1core"):
                t = r.time("peer/bands/rows%d/%d%s" % (rows_, n, suffix_))
                mine = r.time("peer/bands/rows8/%d%s" % (n, suffix_))
                if t is not None and mine:
                    rows.append(("  (bands of 8 rows %s against %s %s%s: %.2f x)"
                                 % (fmt_time(mine), what, fmt_time(t), " on one core" if suffix_ else "",
                                    mine / t), "", "", "", "", ""))
    fps = r.counter("peer/playing/library", "frames_per_second")
    if fps is not None or "peer/playing/library" in r.errors:
        cpu = r.counter("peer/playing/library", "cpu_per_second")
        load_play = r.counter("peer/playing/library", "load", pick=max)
        row("100 layers playing at 60 fps in a shown 512 x 512 window, 60 / paints a second (load %.1f)"
            % (load_play or 0), "%.1f paints/s" % fps if fps else "-", "%.2f CPU s/s" % cpu if cpu is not None else "-",
            ratio_of(60.0, fps), 1.0, "peer_playing_60fps")
    lib, floor, peer = (r.time("peer/load/%s" % w) for w in ("library", "floor", "rlottie"))
    if lib is not None or "peer/load/library" in r.errors:
        load_load = r.counter("peer/load/library", "load", pick=max)
        row("load of 1000 layers to the first complete frame (floor: Json::Reader parse, decode on every core,"
            " one banded frame; load %.1f)" % (load_load or 0), fmt_time(lib), fmt_time(floor), ratio_of(lib, floor),
            1.2, "peer_load")
        if peer is not None:
            rows.append(("  (reference: rlottie loadFromData and its first renderSync %s)" % fmt_time(peer),
                         "", "", "", "", ""))
    resident = r.counter("peermemory/library", "resident_bytes")
    heap = r.counter("peermemory/library", "heap_bytes")
    if resident is not None and heap:
        row("resident memory a loaded 1000-layer view adds (floor: the heap it holds)", "%.1f MB" % (resident / 1e6),
            "%.1f MB" % (heap / 1e6), resident / heap, 2.0, "peer_memory")
        peak = r.counter("peermemory/library", "peak_bytes")
        if peak:
            rows.append(("  (peak resident memory during that load, parse tree included: %.1f MB)" % (peak / 1e6),
                         "", "", "", "", ""))

    for name, msg in sorted(r.errors.items()):
        rows.append(("  error in %s: %s" % (name, msg), "", "", "", "", ""))

    headers = ("figure", "library", "floor", "ratio", "goal", "")
    widths = [max(len(str(x[i])) for x in rows + [headers]) for i in range(6)]
    print("RezuvEvar benchmarks (%s run) on %s" % (args.mode, machine()))
    print("  ".join(str(h).ljust(w) for h, w in zip(headers, widths)).rstrip())
    print("  ".join("-" * w for w in widths[:5]))
    for x in rows:
        print("  ".join(str(v).ljust(w) for v, w in zip(x, widths)).rstrip())
    noise, noisiest = r.spread()
    if noisiest:
        print("(times: fastest of the repetitions; the median one was up to %.0f%% slower, in %s)"
              % (noise * 100, noisiest))
    print()
    for name, ratio, goal, fmt in goals:
        verdict = "ok" if ratio is not None and ratio <= goal else "MISS"
        print("%s: ratio %s (goal %s) %s" % (name, "n/a" if ratio is None else fmt % ratio, fmt % goal, verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main())
