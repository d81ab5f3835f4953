#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/. Run it again after a change;
the outputs are committed so that a fuzz run needs nothing but the build."""
import io
import json
import os
import random
import shutil
import struct
import zipfile
import warnings
import zlib

warnings.simplefilter("ignore")  # duplicate names are wanted in some seeds

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")


def reset(name):
    path = os.path.join(corpus, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def keyframe(**members):
    return members


def document_seeds():
    out = reset("document")
    docs = {
        "tween_and_still.flajson": {
            "frameRate": 24,
            "textures": ["a.png", "b.png"],
            "anims": [{
                "animName": "walk", "frameMaxNum": 12,
                "layers": [
                    {"frames": [
                        keyframe(frameIndex=0, duration=4, isTween=True, texName="a.png", x=0, y=0,
                                 scaleX=1, scaleY=1, skewX=170, skewY=0, alpha=255,
                                 color={"r": 0, "g": 10, "b": 20, "a": 0}, mark="step"),
                        keyframe(frameIndex=4, duration=4, isTween=True, texName="a.png", x=40, y=-8,
                                 scaleX=2, scaleY=0.5, skewX=-170, skewY=45, alpha=0),
                        keyframe(frameIndex=8, duration=4, texName="b.png", x=5, y=5, scaleX=1,
                                 scaleY=1, alpha=127.9, r=255, g=0, b=0, a=128, mark="end"),
                    ]},
                    {"frames": [keyframe(isEmpty=True, frameIndex=0, duration=12)]},
                ],
            }],
        },
        "two_anims_shared_frames.flajson": {
            "frameRate": 60,
            "textures": ["a.png", "c.png", "missing.png"],
            "anims": [
                {"animName": "idle", "frameMaxNum": 3, "layers": [{"frames": [
                    keyframe(frameIndex=0, duration=3, texName="c.png", scaleX=1, scaleY=1, alpha=255)]}]},
                {"animName": "idle", "frameMaxNum": 2, "layers": [{"frames": [
                    keyframe(frameIndex=1, duration=1, isTween=True, texName="a.png")]}]},
                {"frameMaxNum": 0, "layers": []},
            ],
        },
        "lone_tween.flajson": {
            "frameRate": 0,
            "anims": [{"animName": "x", "frameMaxNum": 5, "layers": [{"frames": [
                keyframe(frameIndex=-2, duration=5, isTween=True, texName="b.png", x=10, scaleX=1)]}]}],
        },
        "empty_object.flajson": {},
        "frame_rate_only.flajson": {"frameRate": 30, "textures": []},
    }
    for name, doc in docs.items():
        with open(os.path.join(out, name), "w") as f:
            json.dump(doc, f, indent=1)
    with open(os.path.join(out, "comments.flajson"), "w") as f:
        f.write('// exported\n{"frameRate": 12, /* one */ "anims": [{"animName": "c", "frameMaxNum": 2,\n'
                ' "layers": [{"frames": [{"frameIndex": 0, "duration": 2, "texName": "a.png", "alpha": 255}]}]}]}\n')
    with open(os.path.join(out, "not_an_object.flajson"), "w") as f:
        f.write('[{"frameRate": 1}]')
    # The documents that once broke the library stay in the corpus.
    data = os.path.join(here, "..", "tests", "data")
    for name in sorted(os.listdir(data)):
        if name.startswith("document_") and name.endswith(".flajson"):
            shutil.copyfile(os.path.join(data, name), os.path.join(out, "regression_" + name))


def zip_bytes(entries, method=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = method
            archive.writestr(info, data)
    return buffer.getvalue()


def png_bytes(width, height):
    raw = b"".join(b"\x00" + bytes([200, 30, 30, 255]) * width for _ in range(height))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def zip_seeds():
    out = reset("zip")
    doc = json.dumps({"frameRate": 24, "textures": ["a.png"], "anims": []}).encode()
    seeds = {
        "package_deflated.zip": zip_bytes([("__star.flajson", doc), ("star/", b""), ("star/a.png", png_bytes(2, 2))]),
        "package_stored.zip": zip_bytes([("star.flajson", doc), ("star/img/a.png", png_bytes(1, 1))],
                                        zipfile.ZIP_STORED),
        "nested_dirs.zip": zip_bytes([("a/", b""), ("a/b/", b""), ("a/b/c", b"c"), ("a/b/", b"")]),
        "dotdot.zip": zip_bytes([("ok.txt", b"ok"), ("../escape.txt", b"no")]),
        "absolute.zip": zip_bytes([("/tmp/rezuv-fuzz-absolute.txt", b"no")]),
        "backslash.zip": zip_bytes([("dir\\..\\..\\x.txt", b"no"), ("C:/x.txt", b"no")]),
        "same_name_twice.zip": zip_bytes([("f", b"one"), ("f", b"two"), ("f/", b"")]),
        "long_name.zip": zip_bytes([("d/" + "n" * 600, b"long")]),
    }
    seeds["empty.zip"] = zip_bytes([])
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    # A damaged copy: the first entry's compressed bytes flipped.
    damaged = bytearray(seeds["package_deflated.zip"])
    damaged[40] ^= 0xFF
    with open(os.path.join(out, "package_damaged.zip"), "wb") as f:
        f.write(bytes(damaged))


def keyframe_seeds():
    out = reset("keyframe")
    rng = random.Random(7)
    for i in range(8):
        with open(os.path.join(out, "random_%d.bin" % i), "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(64 + 32 * i)))


if __name__ == "__main__":
    document_seeds()
    zip_seeds()
    keyframe_seeds()
