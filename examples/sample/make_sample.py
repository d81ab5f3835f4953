#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the sample package of RezuvEvar: two .flajson documents, their textures and a
ZIP archive of the walker document laid out for the URL download flow.

    make_sample.py [--out DIR]    write the package (default: this script's folder)
    make_sample.py --check [DIR]  exit 1 unless DIR holds what this script writes

Everything is drawn here with zlib and struct, so the output is the same on every run.
The package:

    star.flajson      animations "star" (the main one) and "star_pulse"
    star/             star.png ring.png dot.png tile.png bar.png
    walker.flajson    animations "walker" (meant to be played mirrored too) and "walker_idle"
    walker/           arrow.png foot.png, and their @2x variants arrow@2x.png foot@2x.png
    walker.zip        "__walker.flajson" plus the files of walker/

Each document is named after its main animation, so getImageFileName() of the main
animations names files that exist.
"""

import argparse
import io
import json
import math
import os
import struct
import sys
import zipfile
import zlib

FRAME_RATE = 12
ZIP_TIME = (1980, 1, 1, 0, 0, 0)  # fixed, so the archive does not change between runs
SUPERSAMPLE = 4  # per axis; gives the shapes soft edges


# --- PNG -------------------------------------------------------------------------------

def png_bytes(width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples. 8-bit RGBA, no filtering."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def draw(width, height, shade):
    """shade(x, y) -> (r, g, b, a) or None for a point in pixel units; antialiased by
    averaging SUPERSAMPLE x SUPERSAMPLE samples per pixel."""
    rows = []
    n = SUPERSAMPLE
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    c = shade(px + (sx + 0.5) / n, py + (sy + 0.5) / n)
                    if c is not None:
                        a = c[3]
                        acc[0] += c[0] * a
                        acc[1] += c[1] * a
                        acc[2] += c[2] * a
                        acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                            round(alpha)))
        rows.append(row)
    return png_bytes(width, height, rows)


def disc(size, colour):
    r = size / 2
    return draw(size, size, lambda x, y: colour if (x - r) ** 2 + (y - r) ** 2 <= r * r else None)


def ring(size, width, colour):
    r = size / 2

    def shade(x, y):
        d = math.hypot(x - r, y - r)
        return colour if r - width <= d <= r else None
    return draw(size, size, shade)


def star(size, colour):
    """Five points, one pointing up."""
    c = size / 2
    outer, inner = size / 2, size / 5
    corners = []
    for i in range(10):
        radius = outer if i % 2 == 0 else inner
        angle = math.pi * i / 5 - math.pi / 2
        corners.append((c + radius * math.cos(angle), c + radius * math.sin(angle)))

    def inside(x, y):
        # even-odd rule over the polygon's edges
        hit = False
        for i in range(len(corners)):
            x0, y0 = corners[i]
            x1, y1 = corners[(i + 1) % len(corners)]
            if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
                hit = not hit
        return hit
    return draw(size, size, lambda x, y: colour if inside(x, y) else None)


def bar(width, height):
    """A light bar with a dark band at its left end, so shear and scale show."""
    def shade(x, y):
        return (40, 60, 110, 255) if x < width / 4 else (170, 210, 255, 255)
    return draw(width, height, shade)


def arrow(width, height):
    """Points right: a grey shaft on the left half, a red head on the right half. The
    content is not symmetric, so a mirrored play shows it pointing left."""
    half = height / 2

    def shade(x, y):
        if x >= width / 2:
            # head: a triangle from the full height at width/2 to the tip at the right edge
            reach = (width - x) / (width / 2) * half
            return (220, 40, 40, 255) if abs(y - half) <= reach else None
        return (150, 150, 150, 255) if abs(y - half) <= height / 5 else None
    return draw(width, height, shade)


def foot(width, height, colour):
    rx, ry = width / 2, height / 2
    return draw(width, height,
                lambda x, y: colour if ((x - rx) / rx) ** 2 + ((y - ry) / ry) ** 2 <= 1 else None)


# --- documents -------------------------------------------------------------------------

def key(frame, duration, tex, x=0.0, y=0.0, scale=(1.0, 1.0), skew=(0.0, 0.0), alpha=255, tween=False,
        colour=None, mark=None):
    """One keyframe. Every member is written out, so no reader default applies. The tint is
    written both ways: untweened keyframes read "r" "g" "b" "a", tweens read the "color"
    objects of the keyframe and of the one they move towards, which may be untweened."""
    k = {"frameIndex": frame, "duration": duration, "isTween": tween, "texName": tex,
         "x": x, "y": y, "scaleX": scale[0], "scaleY": scale[1], "skewX": skew[0], "skewY": skew[1],
         "alpha": alpha}
    r, g, b, a = colour if colour else (0, 0, 0, 0)  # black: no tint
    k.update({"r": r, "g": g, "b": b, "a": a, "color": {"r": r, "g": g, "b": b, "a": a}})
    if mark:
        k["mark"] = mark
    return k


BLUE = (40, 90, 255, 255)
GREEN = (40, 200, 80, 255)
NIGHT = (30, 40, 90, 255)
PLUM = (90, 30, 100, 255)
RED = (255, 60, 60, 150)


def star_document():
    main = {
        "animName": "star",
        "frameMaxNum": 24,
        "layers": [
            # top: the star turns a full circle (through the +-180 wrap) and breathes
            {"frames": [
                key(0, 6, "star.png", skew=(0, 0), tween=True, mark="spin"),
                key(6, 6, "star.png", scale=(1.3, 1.3), skew=(90, 90), tween=True),
                key(12, 6, "star.png", skew=(180, 180), tween=True, mark="half"),
                key(18, 5, "star.png", scale=(1.3, 1.3), skew=(-90, -90), tween=True),
                key(23, 1, "star.png", skew=(0, 0)),
            ]},
            # a dot moving left to right above the star
            {"frames": [
                key(0, 23, "dot.png", x=-60, y=45, tween=True),
                key(23, 1, "dot.png", x=60, y=45),
            ]},
            # untweened and tinted: a blue tile on the left, then a green one on the right.
            # A tint fills the texture's whole rectangle, so tinted textures are opaque tiles.
            {"frames": [
                key(0, 12, "tile.png", x=-60, y=-45, scale=(1.5, 1.5), colour=BLUE),
                key(12, 12, "tile.png", x=60, y=-45, scale=(1.5, 1.5), colour=GREEN, mark="green"),
            ]},
            # a ring fading out and in
            {"frames": [
                key(0, 12, "ring.png", scale=(2, 2), tween=True),
                key(12, 11, "ring.png", scale=(2, 2), alpha=60, tween=True),
                key(23, 1, "ring.png", scale=(2, 2)),
            ]},
            # bottom: a backdrop whose tint goes from night blue to plum and back
            {"frames": [
                key(0, 12, "tile.png", scale=(10, 10), tween=True, colour=NIGHT),
                key(12, 11, "tile.png", scale=(10, 10), tween=True, colour=PLUM),
                key(23, 1, "tile.png", scale=(10, 10), colour=NIGHT),
            ]},
        ],
    }
    pulse = {
        "animName": "star_pulse",
        "frameMaxNum": 12,
        "layers": [
            # skewX alone shears the bar while it grows and blushes
            {"frames": [
                key(0, 6, "bar.png", tween=True),
                key(6, 5, "bar.png", scale=(1.4, 1.4), skew=(30, 0), tween=True, colour=RED, mark="pulse"),
                key(11, 1, "bar.png"),
            ]},
            # a half transparent dot under the bar
            {"frames": [
                key(0, 12, "dot.png", y=-30, alpha=128),
            ]},
        ],
    }
    return {"frameRate": FRAME_RATE, "textures": ["star.png", "ring.png", "dot.png", "tile.png", "bar.png"],
            "anims": [main, pulse]}


def walker_document():
    walk = {
        "animName": "walker",
        "frameMaxNum": 16,
        "layers": [
            # the body bobs twice per cycle
            {"frames": [
                key(0, 4, "arrow.png", tween=True, mark="step-left"),
                key(4, 4, "arrow.png", y=6, tween=True),
                key(8, 4, "arrow.png", tween=True, mark="step-right"),
                key(12, 3, "arrow.png", y=6, tween=True),
                key(15, 1, "arrow.png"),
            ]},
            {"frames": [
                key(0, 8, "foot.png", x=-14, y=-20),
                key(8, 8, "foot.png", x=14, y=-20),
            ]},
            {"frames": [
                key(0, 8, "foot.png", x=14, y=-24),
                key(8, 8, "foot.png", x=-14, y=-24),
            ]},
        ],
    }
    idle = {
        "animName": "walker_idle",
        "frameMaxNum": 8,
        "layers": [
            {"frames": [
                key(0, 4, "arrow.png", mark="idle"),
                key(4, 4, "arrow.png", y=2),
            ]},
        ],
    }
    return {"frameRate": FRAME_RATE, "textures": ["arrow.png", "foot.png"], "anims": [walk, idle]}


def document_bytes(doc):
    return (json.dumps(doc, indent=2, ensure_ascii=False) + "\n").encode("utf-8")


def textures():
    return {
        "star": {
            "star.png": star(40, (255, 210, 40, 255)),
            "ring.png": ring(48, 5, (255, 255, 255, 255)),
            "dot.png": disc(16, (255, 255, 255, 255)),
            "tile.png": draw(16, 16, lambda x, y: (255, 255, 255, 255)),
            "bar.png": bar(48, 12),
        },
        # With @2x variants: drawn from the same shapes at twice the pixels, for screens
        # with a device pixel ratio above 1. The document lists the 1x names only.
        "walker": {
            "arrow.png": arrow(48, 24),
            "arrow@2x.png": arrow(96, 48),
            "foot.png": foot(16, 8, (120, 80, 40, 255)),
            "foot@2x.png": foot(32, 16, (120, 80, 40, 255)),
        },
    }


def zip_bytes(name, document, images):
    """The archive the download flow installs: "__" + name + ".flajson" at its root and the
    textures below name/."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        def add(entry, data, compress):
            info = zipfile.ZipInfo(entry, ZIP_TIME)
            info.compress_type = compress
            info.external_attr = (0o40755 << 16 | 0x10) if entry.endswith("/") else (0o100644 << 16)
            info.create_system = 3
            archive.writestr(info, data)
        add("__%s.flajson" % name, document, zipfile.ZIP_DEFLATED)
        add(name + "/", b"", zipfile.ZIP_STORED)
        for texture in sorted(images):
            add("%s/%s" % (name, texture), images[texture], zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


def package():
    """Every file of the package: relative path -> bytes."""
    files = {}
    docs = {"star": star_document(), "walker": walker_document()}
    images = textures()
    for name, doc in docs.items():
        files[name + ".flajson"] = document_bytes(doc)
        for texture, data in images[name].items():
            files["%s/%s" % (name, texture)] = data
    files["walker.zip"] = zip_bytes("walker", files["walker.flajson"], images["walker"])
    return files


# --- comparison ------------------------------------------------------------------------

def png_pixels(data):
    """IHDR and the inflated image data; deflate output may differ between zlib versions."""
    pos, header, idat = 8, b"", b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    return header, zlib.decompress(idat)


def same_content(path, expected, actual):
    if path.endswith(".png"):
        try:
            return png_pixels(expected) == png_pixels(actual)
        except (zlib.error, struct.error):
            return False
    if path.endswith(".zip"):
        try:
            a = zipfile.ZipFile(io.BytesIO(expected))
            b = zipfile.ZipFile(io.BytesIO(actual))
        except zipfile.BadZipFile:
            return False
        if a.namelist() != b.namelist():
            return False
        return all(same_content(n, a.read(n), b.read(n)) for n in a.namelist())
    return expected == actual


def check(directory):
    problems = []
    for path, data in sorted(package().items()):
        full = os.path.join(directory, path)
        try:
            with open(full, "rb") as f:
                actual = f.read()
        except OSError as error:
            problems.append("%s: %s" % (path, error.strerror))
            continue
        if not same_content(path, data, actual):
            problems.append("%s: differs from what make_sample.py writes" % path)
    for line in problems:
        print(line, file=sys.stderr)
    if problems:
        print("the sample package is out of date: run examples/sample/make_sample.py", file=sys.stderr)
        return 1
    print("sample package up to date: %s" % directory)
    return 0


def write(directory):
    for path, data in sorted(package().items()):
        full = os.path.join(directory, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        print(full)
    return 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Write the RezuvEvar sample package.")
    parser.add_argument("--out", default=here, help="directory to write into (default: %(default)s)")
    parser.add_argument("--check", nargs="?", const=here, metavar="DIR",
                        help="compare DIR (default: this folder) with what would be written")
    args = parser.parse_args()
    if args.check:
        return check(args.check)
    return write(args.out)


if __name__ == "__main__":
    sys.exit(main())
