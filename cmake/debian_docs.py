#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The files of /usr/share/doc/<package>/ in every Debian package, made from the project's own
files at build time, so that the packages say what LICENSE and CHANGELOG.md say:

    debian_docs.py changelog CHANGELOG.md VERSION SOURCE MAINTAINER OUT.gz
    debian_docs.py copyright LICENSE NAME OUT

changelog writes CHANGELOG.md (Keep a Changelog) as a Debian changelog, newest first, gzipped
as Debian wants it (-9, no name or time in the header). Each "## [X.Y.Z] - DATE" section is one
entry; when VERSION is none of them, the "## [Unreleased]" section becomes its entry, dated
SOURCE_DATE_EPOCH or now and meant for no distribution yet (UNRELEASED).
copyright writes a machine-readable copyright file (DEP-5) with the MIT licence text, which
Debian calls Expat.
"""

import datetime
import email.utils
import gzip
import os
import re
import sys
import textwrap

WIDTH = 78  # Debian changelog lines stay within 80 columns


def plain(text):
    """Markdown inline syntax as plain text: links keep their words, code its letters."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"\1", text)
    return text


def sections(markdown):
    """(version or None for Unreleased, date or None, body lines) per "## [...]" heading."""
    found = []
    for line in markdown.splitlines():
        heading = re.match(r"^## \[([^\]]+)\](?:\s*-\s*(\d{4}-\d{2}-\d{2}))?", line)
        if heading:
            name = heading.group(1)
            found.append((None if name.lower() == "unreleased" else name, heading.group(2), []))
        elif line.startswith("# "):
            continue
        elif found:
            found[-1][2].append(line)
    return found


def entry_body(lines):
    """The change lines of one entry: paragraphs and "### Heading" lines indented by two,
    list items as "  * ", continuation lines by four, all wrapped."""
    blocks = []  # (kind, text)
    for line in lines:
        stripped = line.strip()
        if not stripped:
            blocks.append(("gap", ""))
        elif stripped.startswith("### "):
            blocks.append(("heading", stripped[4:].strip() + ":"))
        elif re.match(r"^[-*] ", stripped) and not line.startswith("    "):
            blocks.append(("item", stripped[2:]))
        elif blocks and blocks[-1][0] in ("item", "text"):
            blocks[-1] = (blocks[-1][0], blocks[-1][1] + " " + stripped)
        else:
            blocks.append(("text", stripped))
    out = []
    for kind, text in blocks:
        if kind == "gap":
            if out and out[-1] != "":
                out.append("")
            continue
        text = plain(text)
        if kind == "item":
            out.extend(textwrap.wrap(text, WIDTH, initial_indent="  * ", subsequent_indent="    ",
                                     break_long_words=False, break_on_hyphens=False))
        else:
            out.extend(textwrap.wrap(text, WIDTH, initial_indent="  ", subsequent_indent="  ",
                                     break_long_words=False, break_on_hyphens=False))
    while out and out[-1] == "":
        out.pop()
    while out and out[0] == "":
        out.pop(0)
    return out or ["  * No changes written down."]


def changelog(markdown, version, source, maintainer):
    entries = sections(markdown)
    released = [e for e in entries if e[0] is not None]
    chosen = []
    if version not in [e[0] for e in released]:
        unreleased = next((e for e in entries if e[0] is None), (None, None, []))
        epoch = os.environ.get("SOURCE_DATE_EPOCH")
        when = (datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc) if epoch
                else datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0))
        chosen.append((version, when, "UNRELEASED", unreleased[2]))
    for name, date, body in released:
        if chosen or name == version:
            when = datetime.datetime.strptime(date or "1970-01-01", "%Y-%m-%d").replace(
                tzinfo=datetime.timezone.utc)
            chosen.append((name, when, "unstable", body))
    text = []
    for name, when, distribution, body in chosen:
        text.append(f"{source} ({name}) {distribution}; urgency=medium")
        text.append("")
        text.extend(entry_body(body))
        text.append("")
        text.append(f" -- {maintainer}  {email.utils.format_datetime(when)}")
        text.append("")
    return "\n".join(text[:-1]) + "\n"


def copyright_file(license_text, name):
    lines = license_text.splitlines()
    notice = next(line for line in lines if line.startswith("Copyright"))
    holder = re.sub(r"^Copyright\s*(\(c\)\s*)?", "", notice, flags=re.IGNORECASE).strip()
    terms = lines[lines.index(notice) + 1:]
    while terms and not terms[0].strip():
        terms.pop(0)
    body = [(" " + line.rstrip()) if line.strip() else " ." for line in terms]
    while body and body[-1] == " .":
        body.pop()
    return "\n".join([
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
        f"Upstream-Name: {name}",
        "",
        "Files: *",
        f"Copyright: {holder}",
        "License: Expat",
    ] + body) + "\n"


def write_gzip(path, data):
    with open(path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as out:
            out.write(data)


def main(argv):
    if len(argv) == 7 and argv[1] == "changelog":
        with open(argv[2], encoding="utf-8") as f:
            text = changelog(f.read(), argv[3], argv[4], argv[5])
        write_gzip(argv[6], text.encode("utf-8"))
    elif len(argv) == 5 and argv[1] == "copyright":
        with open(argv[2], encoding="utf-8") as f:
            text = copyright_file(f.read(), argv[3])
        with open(argv[4], "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
