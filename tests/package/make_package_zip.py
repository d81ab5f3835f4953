#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds a package archive: make_package_zip.py OUT.zip ENTRY...

ENTRY is "name=text" (a deflated file holding text), "name@path" (a file holding the bytes
of path) or "name/" (a directory entry).
"""
import sys
import zipfile


def main():
    out, entries = sys.argv[1], sys.argv[2:]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            if "=" in entry:
                name, text = entry.split("=", 1)
                archive.writestr(name, text.encode("utf-8"))
            elif "@" in entry:
                name, path = entry.split("@", 1)
                with open(path, "rb") as f:
                    archive.writestr(name, f.read())
            elif entry.endswith("/"):
                archive.writestr(zipfile.ZipInfo(entry), b"")
            else:
                raise SystemExit("bad entry: " + entry)


if __name__ == "__main__":
    main()
