#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds the archives of the install tests: make_install_cases.py OUTDIR

Each case is OUTDIR/<case>.zip, a package of the document "star" unless its name says
otherwise, written byte by byte with the builders of make_zip_cases.py. A damaged entry
carries a CRC that does not match its bytes.
"""
import sys
import zlib

sys.dont_write_bytecode = True  # no cache beside the sources
from make_zip_cases import DEFLATED, entry, plain_zip


def damaged(name, plain):
    return entry(name, plain, crc=zlib.crc32(plain) ^ 1)


def cases():
    texture = entry("star/t.png", b"star texture")
    return {
        "good": plain_zip([entry("__star.flajson", b"star document"), texture]),
        "final_name": plain_zip([entry("star.flajson", b"final document"), texture]),
        "both_names": plain_zip(
            [entry("__star.flajson", b"delivered"), entry("star.flajson", b"final"), texture]
        ),
        "nested_dirs": plain_zip(
            [entry("star/", b""), entry("star/img/", b""), entry("star/img/a.png", b"deep", DEFLATED),
             entry("__star.flajson", b"star document")]
        ),
        "damages_another_package": plain_zip(
            [entry("__star.flajson", b"star document"), texture, damaged("good/a.png", b"damaged")]
        ),
        "document_first_then_damage": plain_zip(
            [entry("star.flajson", b"final document"), damaged("star/t.png", b"star texture")]
        ),
        "wrong_name": plain_zip([entry("__moon.flajson", b"moon document"), entry("moon/t.png", b"moon")]),
        "declares_gib": plain_zip(
            [entry("__star.flajson", b"star document"), texture]
            + [entry("star/bomb%d.bin" % i, b"\0" * 1000, DEFLATED, declared=1 << 30) for i in range(6)]
        ),
    }


def main():
    for name, raw in cases().items():
        with open("%s/%s.zip" % (sys.argv[1], name), "wb") as f:
            f.write(bytes(raw))


if __name__ == "__main__":
    main()
