#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the inputs of the RezuvEvar benchmarks. The same seed gives the same bytes.

    gen_package.py paint    --out DIR [--seed S]
    gen_package.py large    --out DIR --items N [--documents D] [--seed S]
    gen_package.py textures --out DIR --count N [--seed S]
    gen_package.py archive  --out DIR --megabytes M [--seed S]
    gen_package.py views    --out DIR [--seed S]
    gen_package.py entries  --out DIR --count N [--seed S]

Each kind writes one package into DIR and, as its last file, DIR/manifest.json, which
tells the benchmark what the package holds (documents, animations, expanded item count,
textures). A DIR that already has a manifest of the same arguments is left as it is.

    paint     one document "paint", animations "n10", "n100", "n1000": that many items on
              every frame, spread over an 800 x 600 canvas, rotated or sheared, with alpha
              and (every other item) a tint; 16 textures of 64 x 64 pixels
    large     D documents whose keyframes (1 to 40 frames, half of them tweened) expand
              to exactly N items; 24 small textures per document
    textures  one document "tex" listing N PNG textures of 128 to 320 pixels
    archive   "served/arc.zip" of about M megabytes: "__arc.flajson" and arc/*.png
    views     one 60 fps document "views", animation "loop" of 60 frames with a mark on
              every frame, 16 layers, 8 textures
    peer      one 60 fps document "peer", animations "n10", "n100", "n1000" of 60 frames on
              a 512 x 512 view: that many layers of 64 to 256 pixels with alpha, each moving,
              spinning and scaling, every other one sheared, every fourth tinted; and the
              same content as Lottie documents peer-nN.json with image assets, a shear as a
              parent null layer, the tint baked into a copy of the texture
    entries   "served/many.zip": "__many.flajson" and N stored files many/tNNNNNN.png of 16
              bytes, so that installing it costs per entry, not per byte
"""

import argparse
import json
import math
import os
import random
import struct
import sys
import zipfile
import zlib

ZIP_TIME = (1980, 1, 1, 0, 0, 0)  # fixed, so the archive is the same on every run


# --- PNG ------------------------------------------------------------------------------

def png_bytes(width, height, rows):
    """rows: one bytes object of width * 4 RGBA bytes per row. No filtering."""
    raw = bytearray()
    for row in rows:
        raw += b"\x00"
        raw += row

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


def sprite(width, height, rng, grain=True):
    """A lit disc on a transparent square: gradients in red and blue, a grainy green, so
    that the file decodes like artwork rather than like a flat fill. Built a channel at a
    time with slice assignment; a per-pixel loop in Python would take minutes."""
    red = bytes(x * 255 // max(1, width - 1) for x in range(width))
    base = rng.randint(0, 255)
    green_table = bytes(((b & 0x3F) + base) & 0xFF for b in range(256)) if grain else None
    rows = []
    cx, cy, radius = width / 2, height / 2, min(width, height) / 2
    for y in range(height):
        row = bytearray(width * 4)
        row[0::4] = red
        if grain:
            row[1::4] = rng.randbytes(width).translate(green_table)
        else:
            row[1::4] = bytes([base]) * width
        row[2::4] = bytes([y * 255 // max(1, height - 1)]) * width
        dy = y + 0.5 - cy
        half = math.sqrt(max(0.0, radius * radius - dy * dy))
        left = max(0, min(width, int(round(cx - half))))
        right = max(left, min(width, int(round(cx + half))))
        row[3::4] = b"\x00" * left + b"\xff" * (right - left) + b"\x00" * (width - right)
        rows.append(bytes(row))
    return png_bytes(width, height, rows)


def noise(width, height, rng):
    """Opaque noise: a texture that no archive can shrink, for sizing archives exactly."""
    rows = []
    for _ in range(height):
        row = bytearray(rng.randbytes(width * 4))
        row[3::4] = b"\xff" * width
        rows.append(bytes(row))
    return png_bytes(width, height, rows)


# --- files ----------------------------------------------------------------------------

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_document(out, name, document):
    write(os.path.join(out, name + ".flajson"), json.dumps(document, separators=(",", ":")).encode())


def manifest_path(out):
    return os.path.join(out, "manifest.json")


def finish(out, manifest):
    # Written last: its presence says the package is complete.
    tmp = manifest_path(out) + ".part"
    with open(tmp, "w") as f:
        json.dump(manifest, f, indent=1)
    os.replace(tmp, manifest_path(out))


def r2(v):
    return round(v, 2)


# --- keyframes ------------------------------------------------------------------------

def plain_key(frame, duration, tex, x, y, scale, skew, alpha, rgba, mark=None):
    key = {"frameIndex": frame, "duration": duration, "isTween": False, "texName": tex,
           "x": r2(x), "y": r2(y), "scaleX": r2(scale[0]), "scaleY": r2(scale[1]),
           "skewX": r2(skew[0]), "skewY": r2(skew[1]), "alpha": int(alpha),
           "r": rgba[0], "g": rgba[1], "b": rgba[2], "a": rgba[3]}
    if mark:
        key["mark"] = mark
    return key


def tween_key(frame, duration, tex, x, y, scale, skew, alpha, rgba, mark=None):
    key = {"frameIndex": frame, "duration": duration, "isTween": True, "texName": tex,
           "x": r2(x), "y": r2(y), "scaleX": r2(scale[0]), "scaleY": r2(scale[1]),
           "skewX": r2(skew[0]), "skewY": r2(skew[1]), "alpha": r2(alpha),
           "color": {"r": rgba[0], "g": rgba[1], "b": rgba[2], "a": rgba[3]}}
    if mark:
        key["mark"] = mark
    return key


def random_key(rng, frame, duration, tex, tween, mark=None, spread=(300, 200)):
    x = rng.uniform(-spread[0], spread[0])
    y = rng.uniform(-spread[1], spread[1])
    scale = (rng.uniform(0.5, 1.5), rng.uniform(0.5, 1.5))
    angle = rng.uniform(-180, 180)
    skew = (angle, angle) if rng.random() < 0.5 else (rng.uniform(-40, 40), rng.uniform(-40, 40))
    alpha = rng.uniform(80, 255)
    rgba = (rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255), rng.randint(40, 200)) \
        if rng.random() < 0.5 else (0, 0, 0, 255)
    make = tween_key if tween else plain_key
    return make(frame, duration, tex, x, y, scale, skew, alpha, rgba, mark)


# --- kinds ----------------------------------------------------------------------------

def stratified(rng, n, low, high):
    """n values spread evenly over [low, high) in random order, so that a sample of 10
    items draws as much per item as one of 1000."""
    values = [low + (high - low) * (i + rng.random()) / n for i in range(n)]
    rng.shuffle(values)
    return values


def gen_paint(out, seed):
    rng = random.Random(seed)
    textures = ["s%02d.png" % i for i in range(16)]
    for tex in textures:
        write(os.path.join(out, "paint", tex), sprite(64, 64, rng))
    anims = []
    frames = 3
    for count in (10, 100, 1000):
        layers = []
        scales = stratified(rng, count, 0.6, 1.6)
        aspects = stratified(rng, count, 0.8, 1.25)
        for i in range(count):
            x = rng.uniform(-400, 400)
            y = rng.uniform(-300, 300)
            scale = (scales[i] * aspects[i], scales[i] / aspects[i])
            if i % 2 == 0:
                angle = rng.uniform(-180, 180)
                skew = (angle, angle)  # a rotation
            else:
                skew = (rng.uniform(-35, 35), rng.uniform(-35, 35))  # a shear
            alpha = rng.randint(90, 250)
            rgba = (rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255), rng.randint(60, 180)) \
                if i % 2 == 1 else (0, 0, 0, 255)
            tex = textures[i % len(textures)]
            layers.append({"frames": [plain_key(0, frames, tex, x, y, scale, skew, alpha, rgba)]})
        anims.append({"animName": "n%d" % count, "frameMaxNum": frames, "layers": layers})
    write_document(out, "paint", {"frameRate": 24, "textures": textures, "anims": anims})
    return {"documents": ["paint"], "animations": ["n10", "n100", "n1000"], "frame": 1,
            "canvas": [800, 600], "textures": ["paint/" + t for t in textures]}


def fill_anim(rng, name, frames, budget, textures, mark_every):
    """Layers of consecutive keyframes over frames [0, frames) until budget items."""
    layers = []
    items = 0
    keys = 0
    while items < budget:
        keyframes = []
        frame = 0
        while frame < frames and items < budget:
            duration = min(rng.randint(1, 40), frames - frame)
            if rng.random() < 0.05:
                keyframes.append({"frameIndex": frame, "duration": duration, "isEmpty": True})
                frame += duration
                continue
            duration = min(duration, budget - items)
            keys += 1
            mark = "m%d" % keys if keys % mark_every == 0 else None
            keyframes.append(random_key(rng, frame, duration, rng.choice(textures), rng.random() < 0.5, mark))
            frame += duration
            items += duration
        layers.append({"frames": keyframes})
    return {"animName": name, "frameMaxNum": frames, "layers": layers}, items


def gen_large(out, seed, total, documents):
    rng = random.Random(seed)
    frames = 120
    layers_per_anim = 40
    anim_count = max(documents, int(round(total / (frames * layers_per_anim))))
    budgets = [total // anim_count + (1 if i < total % anim_count else 0) for i in range(anim_count)]
    names = ["big%d" % d for d in range(documents)]
    docs = [{"frameRate": 24, "textures": ["t%02d.png" % i for i in range(24)], "anims": []} for _ in names]
    for d, name in enumerate(names):
        for tex in docs[d]["textures"]:
            write(os.path.join(out, name, tex), sprite(32, 32, rng, grain=False))
    made = 0
    animations = []
    for a, budget in enumerate(budgets):
        d = a % documents
        anim, items = fill_anim(rng, "a%d" % a, frames, budget, docs[d]["textures"], 50)
        docs[d]["anims"].append(anim)
        animations.append(anim["animName"])
        made += items
    for name, doc in zip(names, docs):
        write_document(out, name, doc)
    return {"documents": names, "animations": animations, "items": made}


def gen_textures(out, seed, count):
    rng = random.Random(seed)
    names = ["p%03d.png" % i for i in range(count)]
    sizes = (128, 160, 192, 224, 256, 320)
    for tex in names:
        w, h = rng.choice(sizes), rng.choice(sizes)
        write(os.path.join(out, "tex", tex), sprite(w, h, rng))
    layer = {"frames": [plain_key(0, 1, names[0], 0, 0, (1, 1), (0, 0), 255, (0, 0, 0, 255))]}
    write_document(out, "tex", {"frameRate": 24, "textures": names,
                                "anims": [{"animName": "tex", "frameMaxNum": 1, "layers": [layer]}]})
    return {"documents": ["tex"], "textures": ["tex/" + t for t in names]}


def gen_archive(out, seed, megabytes):
    rng = random.Random(seed)
    width, height = 512, 256  # about 0.4 MB of PNG each
    target = int(megabytes * 1000 * 1000)
    pngs = []
    total = 0
    while total < target:
        data = noise(width, height, rng)
        pngs.append(data)
        total += len(data)
    names = ["a%02d.png" % i for i in range(len(pngs))]
    keyframes = [random_key(rng, i, 1, tex, False) for i, tex in enumerate(names)]
    document = {"frameRate": 24, "textures": names,
                "anims": [{"animName": "arc", "frameMaxNum": len(names), "layers": [{"frames": keyframes}]}]}
    path = os.path.join(out, "served", "arc.zip")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as z:
        def add(name, data):
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
        add("__arc.flajson", json.dumps(document, separators=(",", ":")).encode())
        for tex, data in zip(names, pngs):
            add("arc/" + tex, data)
    os.replace(path + ".part", path)
    return {"documents": ["arc"], "zip": "served/arc.zip", "bytes": os.path.getsize(path),
            "textures": len(names)}


def gen_entries(out, count):
    path = os.path.join(out, "served", "many.zip")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_STORED) as z:
        def add(name, data):
            z.writestr(zipfile.ZipInfo(name, ZIP_TIME), data)
        add("__many.flajson", b"many entries")
        for i in range(count):
            add("many/t%06d.png" % i, b"%016d" % i)
    os.replace(path + ".part", path)
    return {"documents": ["many"], "zip": "served/many.zip", "bytes": os.path.getsize(path), "entries": count + 1}


def gen_views(out, seed):
    rng = random.Random(seed)
    textures = ["v%d.png" % i for i in range(8)]
    for tex in textures:
        write(os.path.join(out, "views", tex), sprite(48, 48, rng))
    frames = 61  # frames 0..59 loop; 60 is only the rest frame
    marker = {"frames": [plain_key(f, 1, textures[0], 0, 0, (0.5, 0.5), (0, 0), 255, (0, 0, 0, 255),
                                   "f%d" % f) for f in range(frames)]}
    layers = [marker]
    for _ in range(15):
        keyframes = []
        frame = 0
        while frame < frames:
            duration = min(rng.randint(4, 20), frames - frame)
            keyframes.append(random_key(rng, frame, duration, rng.choice(textures), True, spread=(140, 100)))
            frame += duration
        layers.append({"frames": keyframes})
    write_document(out, "views", {"frameRate": 60, "textures": textures,
                                  "anims": [{"animName": "loop", "frameMaxNum": frames, "layers": layers}]})
    return {"documents": ["views"], "animations": ["loop"], "frameRate": 60, "frames": frames - 1}


def tinted_png(width, height, rgba_rows, colour):
    """The texture with colour composed atop its own pixels (its alpha kept): what the view
    draws for a tinted layer, as a file."""
    r, g, b, a = colour
    k = a / 255.0
    rows = []
    for row in rgba_rows:
        out = bytearray(row)
        for i in range(0, len(out), 4):
            out[i] = int(round(r * k + out[i] * (1 - k)))
            out[i + 1] = int(round(g * k + out[i + 1] * (1 - k)))
            out[i + 2] = int(round(b * k + out[i + 2] * (1 - k)))
        rows.append(bytes(out))
    return png_bytes(width, height, rows)


def sprite_rows(width, height, rng):
    """The rows of a smooth sprite(), for baking tints into them. No grain: two samplers
    agree on gradients, while on noise any difference of the sampling position shows."""
    data = sprite(width, height, rng, grain=False)
    raw = zlib.decompress(data[data.index(b"IDAT") + 4:data.index(b"IEND") - 8])
    stride = width * 4 + 1
    return data, [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


def lottie_value(start, end, frames):
    """A value moving linearly from start at frame 0 to end on the last frame."""
    ease = {"o": {"x": [0], "y": [0]}, "i": {"x": [1], "y": [1]}}
    first = dict(ease, t=0, s=start, e=end)
    return {"a": 1, "k": [first, {"t": frames - 1, "s": end}]}


def split_shear(shear):
    """K = [[1, -sin d], [0, cos d]] (x' = K x, y down) as R(phi) diag(s1, s2) R(theta):
    the angles in degrees and the singular values, by the closed form of a 2 x 2 SVD."""
    d = math.radians(shear)
    a, b, c, e = 1.0, -math.sin(d), 0.0, math.cos(d)
    E, F, G, H = (a + e) / 2, (a - e) / 2, (c + b) / 2, (c - b) / 2
    q, r = math.hypot(E, H), math.hypot(F, G)
    a1, a2 = math.atan2(G, F), math.atan2(H, E)
    return math.degrees((a2 + a1) / 2), q + r, q - r, math.degrees((a2 - a1) / 2)


def gen_peer(out, seed):
    rng = random.Random(seed)
    view, frames, fps = 512, 60, 60
    sizes = [(64, 64), (96, 80), (128, 128), (160, 112), (192, 192), (224, 160), (256, 256), (80, 200)]
    textures, rows = [], {}
    for i, (w, h) in enumerate(sizes):
        name = "t%d.png" % i
        data, rows[name] = sprite_rows(w, h, rng)
        write(os.path.join(out, "peer", name), data)
        textures.append(name)
    palette = [(255, 40, 40, 150), (40, 200, 255, 120), (255, 220, 0, 170), (150, 60, 255, 140)]
    baked = {}
    anims, manifest_anims = [], []
    for count in (10, 100, 1000):
        layers, lottie_layers, assets = [], [], {}
        index = 1
        for i in range(count):
            t = i % len(textures)
            tex = textures[t]
            w, h = sizes[t]
            # A layer at its size, moving, spinning and scaling over the 60 frames.
            x0, y0 = rng.uniform(-200, 200), rng.uniform(-200, 200)
            x1, y1 = x0 + rng.uniform(-60, 60), y0 + rng.uniform(-60, 60)
            s0, s1 = rng.uniform(0.4, 1.0), rng.uniform(0.4, 1.0)
            a0 = rng.uniform(-180, 180)
            a1 = a0 + rng.uniform(-90, 90)
            shear = rng.uniform(-25, 25) if i % 2 == 1 else 0.0  # skewX - skewY, held
            alpha = rng.randint(120, 250)
            tint = palette[(i // 4) % len(palette)] if i % 4 == 3 else (0, 0, 0, 255)
            end = plain_key(frames - 1, 1, tex, x1, y1, (s1, s1), (a1 + shear, a1), alpha, tint)
            # A tween goes to the next key's "color" object: without it the tint would fade
            # to black over the animation, where the Lottie asset holds it.
            end["color"] = {"r": tint[0], "g": tint[1], "b": tint[2], "a": tint[3]}
            keys = [tween_key(0, frames - 1, tex, x0, y0, (s0, s0), (a0 + shear, a0), alpha, tint), end]
            layers.append({"frames": keys})
            # The same layer in Lottie. The skew matrix of the package is a rotation by skewY
            # times K = [[1, -sin d], [0, cos d]] for the held shear d; K splits into a
            # rotation, an unequal scale and a rotation (its singular values), which layers
            # have: a null parent at the position turning by skewY plus the first rotation, a
            # null between scaling unequally, and the image layer with the second rotation
            # and the layer's own scale.
            asset = tex
            if tint[3] != 255 or tint[:3] != (0, 0, 0):
                colour = (tint[0], tint[1], tint[2], int(round(tint[3] * alpha / 255.0)))
                asset = "tinted-%d-%d-%d-%d-%s" % (colour + (tex,))
                if asset not in baked:
                    baked[asset] = tinted_png(w, h, rows[tex], colour)
                    write(os.path.join(out, "lottie", asset), baked[asset])
            assets[asset] = {"id": asset, "w": w, "h": h, "u": ("lottie/" if asset in baked else "peer/"),
                             "p": asset, "e": 0}
            phi, sigma1, sigma2, theta = split_shear(shear)
            p0 = [r2(x0) + view / 2, view / 2 - r2(y0)]
            p1 = [r2(x1) + view / 2, view / 2 - r2(y1)]
            still = lambda v: {"a": 0, "k": v}
            def null(ind, name, parent_ind, p, r, sc):
                layer = {"ddd": 0, "ind": ind, "ty": 3, "nm": name, "ip": 0, "op": frames, "st": 0, "sr": 1,
                         "ks": {"o": still(100), "p": p, "a": still([0, 0, 0]), "s": sc, "r": r}}
                if parent_ind:
                    layer["parent"] = parent_ind
                return layer
            turn = null(index, "turn%d" % i, None, lottie_value(p0, p1, frames),
                        lottie_value([r2(a0) + phi], [r2(a1) + phi], frames), still([100, 100, 100]))
            squash = null(index + 1, "shear%d" % i, index, still([0, 0, 0]), still(0),
                          still([sigma1 * 100, sigma2 * 100, 100]))
            layer = {"ddd": 0, "ind": index + 2, "ty": 2, "nm": "layer%d" % i, "refId": asset,
                     "parent": index + 1, "ip": 0, "op": frames, "st": 0, "sr": 1,
                     "ks": {"o": still(round(alpha * 100 / 255.0, 3)), "p": still([0, 0, 0]),
                            "a": still([w / 2, h / 2, 0]), "r": still(theta),
                            "s": lottie_value([r2(s0) * 100, r2(s0) * 100], [r2(s1) * 100, r2(s1) * 100], frames)}}
            # Lottie draws its first layer on top, as the package does.
            lottie_layers += [layer, squash, turn]
            index += 3
        name = "n%d" % count
        anims.append({"animName": name, "frameMaxNum": frames, "layers": layers})
        lottie = {"v": "5.5.2", "fr": fps, "ip": 0, "op": frames, "w": view, "h": view, "nm": name, "ddd": 0,
                  "assets": list(assets.values()), "layers": lottie_layers}
        write(os.path.join(out, "peer-%s.json" % name), json.dumps(lottie, separators=(",", ":")).encode())
        manifest_anims.append(name)
    # The package lists its own textures only: the baked copies are the Lottie documents'
    # assets, in lottie/, and a view loading them from peer/ would look for files it lacks.
    write_document(out, "peer", {"frameRate": fps, "textures": textures, "anims": anims})
    return {"documents": ["peer"], "animations": manifest_anims, "frames": frames, "canvas": [view, view],
            "lottie": ["peer-%s.json" % n for n in manifest_anims]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=["paint", "large", "textures", "archive", "views", "entries", "peer"])
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--items", type=int, default=200000)
    parser.add_argument("--documents", type=int, default=4)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--megabytes", type=float, default=20)
    args = parser.parse_args()

    request = {"kind": args.kind, "seed": args.seed}
    if args.kind == "large":
        request.update(items=args.items, documents=args.documents)
    elif args.kind in ("textures", "entries"):
        request.update(count=args.count)
    elif args.kind == "archive":
        request.update(megabytes=args.megabytes)
    try:
        with open(manifest_path(args.out)) as f:
            if json.load(f).get("request") == request:
                return 0
    except (OSError, ValueError):
        pass

    os.makedirs(args.out, exist_ok=True)
    if args.kind == "paint":
        manifest = gen_paint(args.out, args.seed)
    elif args.kind == "large":
        manifest = gen_large(args.out, args.seed, args.items, args.documents)
    elif args.kind == "textures":
        manifest = gen_textures(args.out, args.seed, args.count)
    elif args.kind == "archive":
        manifest = gen_archive(args.out, args.seed, args.megabytes)
    elif args.kind == "entries":
        manifest = gen_entries(args.out, args.count)
    elif args.kind == "views":
        manifest = gen_views(args.out, args.seed)
    else:
        manifest = gen_peer(args.out, args.seed)
    manifest["request"] = request
    finish(args.out, manifest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
