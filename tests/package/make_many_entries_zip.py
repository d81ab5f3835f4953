#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds a package archive of many small stored entries: make_many_entries_zip.py OUT.zip NAME COUNT

The document NAME as __NAME.flajson, then COUNT files NAME/tNNNNNN.png of 16 bytes each, stored
(not deflated), so that the time of an install goes to the entries, not to inflating them.
"""
import sys
import zipfile


def main():
    out, name, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("__%s.flajson" % name, b"many entries")
        for i in range(count):
            archive.writestr("%s/t%06d.png" % (name, i), b"%016d" % i)


if __name__ == "__main__":
    main()
