#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds the archives of the extraction tests: make_zip_cases.py OUTDIR ABSDIR

Each case is OUTDIR/<case>.zip. ABSDIR is a directory of the test's own, used for the
absolute entry name, so that an extraction that wrongly follows it still stays in the test.
Damaged cases are written with zipfile and then patched byte for byte.
"""
import io
import struct
import sys
import zipfile
import zlib

LOCAL_SIG = b"PK\x03\x04"
CENTRAL_SIG = b"PK\x01\x02"


def build(entries):
    """entries: (name, data, method) or (ZipInfo, data); data None makes a directory entry."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for entry in entries:
            if isinstance(entry[0], zipfile.ZipInfo):
                info, data = entry
            else:
                name, data, method = entry
                info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
                info.compress_type = method
                if data is None:
                    info.external_attr = 0o40755 << 16 | 0x10
            archive.writestr(info, b"" if data is None else data)
    return bytearray(buffer.getvalue())


def headers(raw):
    """Offsets of the first local header and the first central directory header."""
    return raw.index(LOCAL_SIG), raw.index(CENTRAL_SIG)


def patch_u16(raw, offset, value):
    raw[offset : offset + 2] = struct.pack("<H", value)


def patch_u32(raw, offset, value):
    raw[offset : offset + 4] = struct.pack("<I", value)


STORED = zipfile.ZIP_STORED
DEFLATED = zipfile.ZIP_DEFLATED
DOS_DATE = 0x5021  # 2020-01-01


def deflate(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def entry(name, plain, method=STORED, declared=None, crc=None):
    """One entry for the byte-by-byte builders; declared and crc replace the true values."""
    return {
        "name": name.encode("utf-8"),
        "data": deflate(plain) if method == DEFLATED else plain,
        "method": method,
        "crc": zlib.crc32(plain) if crc is None else crc,
        "size": len(plain) if declared is None else declared,
    }


def local_header(e):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, e["method"], 0, DOS_DATE, e["crc"], len(e["data"]),
                       e["size"], len(e["name"]), 0) + e["name"]


def central_header(e, offset, name=None):
    name = e["name"] if name is None else name
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, e["method"], 0, DOS_DATE, e["crc"],
                       len(e["data"]), e["size"], len(name), 0, 0, 0, 0, 0, offset) + name


def raw_zip(body, directory):
    """The local part as given, then the central directory headers and the end record."""
    central = b"".join(directory)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(directory), len(directory), len(central), len(body), 0)
    return bytearray(body + central + end)


def plain_zip(entries):
    """The entries one after the other, each named once by the central directory."""
    body = b""
    directory = []
    for e in entries:
        directory.append(central_header(e, len(body)))
        body += local_header(e) + e["data"]
    return raw_zip(body, directory)


def cases(absdir):
    out = {}
    out["empty"] = build([])
    out["stored_and_deflated"] = build(
        [("stored.txt", b"stored text", STORED), ("deflated.txt", b"deflated text " * 20, DEFLATED)]
    )
    out["implicit_dirs"] = build([("star/img/a.png", b"png", STORED)])
    out["explicit_dirs"] = build(
        [("star/", None, STORED), ("star/img/", None, STORED), ("star/img/a.png", b"png", DEFLATED)]
    )
    out["overwrite"] = build([("star/", None, STORED), ("star/a.txt", b"new", STORED)])
    out["backslash_name"] = build([("a\\b.txt", b"back", STORED)])
    out["dotdot_slash"] = build([("../x.txt", b"escape", STORED)])
    out["dotdot_nested"] = build([("a/../../x.txt", b"escape", STORED)])
    out["dotdot_backslash"] = build([("..\\x.txt", b"escape", STORED)])
    out["dotdot_dir"] = build([("a/../../", None, STORED)])
    out["absolute_slash"] = build([(absdir + "/escape.txt", b"escape", STORED)])
    out["absolute_backslash"] = build([("\\escape.txt", b"escape", STORED)])
    out["absolute_drive"] = build([("C:/escape.txt", b"escape", STORED)])
    out["dotdot_stops_later_entries"] = build(
        [("ok.txt", b"ok", STORED), ("../bad.txt", b"escape", STORED), ("after.txt", b"after", STORED)]
    )
    out["dots_in_names"] = build([("a..b/..c.txt", b"dots", STORED), ("./d.txt", b"dot", STORED)])
    out["utf8_name"] = build([("\u4e16\u754c.txt", b"utf8", STORED)])

    # The stored bytes no longer match the CRC of both headers.
    raw = build([("a.txt", b"hello world", STORED)])
    local, _ = headers(raw)
    data = local + 30 + len("a.txt")
    raw[data] ^= 0x20
    out["crc_mismatch"] = raw

    # A deflated entry whose headers declare ten bytes more than its stream holds. The CRC is
    # right, and minizip checks it only once the declared size has been read: only a byte
    # count finds this.
    raw = build([("a.txt", b"short stream " * 4, DEFLATED)])
    local, central = headers(raw)
    size = struct.unpack_from("<I", raw, local + 22)[0]
    patch_u32(raw, local + 22, size + 10)
    patch_u32(raw, central + 24, size + 10)
    out["size_larger_than_stream"] = raw

    # Flag bit 0, traditional encryption, in both headers; the bytes themselves are plain.
    raw = build([("secret.txt", b"secret", STORED)])
    local, central = headers(raw)
    raw[local + 6] |= 1
    raw[central + 8] |= 1
    out["encrypted_flag"] = raw

    # Names around the 512-byte buffer: components stay below the 255-byte file name limit.
    def long_name(length):
        name = ""
        while len(name) + 9 < length:
            name += "abcdefgh/"
        return name + "x" * (length - len(name))

    out["name_511_bytes"] = build([(long_name(511), b"fits", STORED)])
    out["name_512_bytes"] = build([("before.txt", b"before", STORED), (long_name(512), b"long", STORED)])
    out["name_600_bytes"] = build([(long_name(600), b"long", STORED)])

    raw = build([("aXb.txt", b"nul", STORED)])
    raw = raw.replace(b"aXb.txt", b"a\x00b.txt")
    out["name_with_nul"] = raw

    out["name_empty"] = build([(zipfile.ZipInfo(""), b"nameless")])

    raw = build([("a.txt", b"truncated archive " * 10, DEFLATED), ("b.txt", b"second", STORED)])
    out["truncated"] = raw[: len(raw) // 2]
    out["not_a_zip"] = bytearray(b"<!DOCTYPE html><html><body>502 Bad Gateway</body></html>\n")
    out["zero_bytes"] = bytearray()

    out["file_then_dir_conflict"] = build([("a", b"file", STORED), ("a/b.txt", b"under", STORED)])
    out["output_is_directory"] = build([("d", b"data", STORED)])
    out["disk_full"] = build([("full.txt", b"no room for this", STORED)])
    out["unsupported_method"] = build(
        [("ok.txt", b"ok", STORED), ("bz.txt", b"bzip2 data " * 10, zipfile.ZIP_BZIP2)]
    )

    link = zipfile.ZipInfo("link", date_time=(2020, 1, 1, 0, 0, 0))
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    out["symlink_entry"] = build([(link, b"../target")])

    # Zip bombs, small: what they declare matters, not what they hold. One deflated entry
    # that the central directory names eight times.
    zeros = entry("a0.bin", b"\0" * 100000, DEFLATED)
    out["bomb_one_entry_eight_times"] = raw_zip(
        local_header(zeros) + zeros["data"], [central_header(zeros, 0, b"a%d.bin" % i) for i in range(8)]
    )
    # The stored data of a.txt is the whole of b.txt, header and data.
    inner = entry("b.txt", b"inner")
    outer = entry("a.txt", local_header(inner) + inner["data"])
    out["bomb_overlapping_headers"] = raw_zip(
        local_header(outer) + outer["data"], [central_header(outer, 0), central_header(inner, 30 + len(b"a.txt"))]
    )
    # A valid package, then six entries that declare 1 GiB each and hold 1000 bytes.
    package = [entry("__pkg.flajson", b"{}"), entry("pkg/t.png", b"png")]
    bombs = [entry("bomb%d.bin" % i, b"\0" * 1000, DEFLATED, declared=1 << 30) for i in range(6)]
    out["bomb_six_gib_behind_package"] = plain_zip(package + bombs)
    return out


def main():
    outdir, absdir = sys.argv[1], sys.argv[2]
    for name, raw in cases(absdir).items():
        with open("%s/%s.zip" % (outdir, name), "wb") as f:
            f.write(bytes(raw))


if __name__ == "__main__":
    main()
