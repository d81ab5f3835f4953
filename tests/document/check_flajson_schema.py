#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""check_flajson_schema.py SOURCE_DIR

Validates the sample's documents and the .flajson fixtures of tests/ and fuzz/corpus/ against
docs/flajson.schema.json, and checks that the fixtures known to be broken or odd are refused.
Comments, which the loader reads and JSON does not know, are removed first. Exits 77 (a skip
for ctest) when python3-jsonschema is not installed.
"""

import glob
import json
import os
import re
import sys

SKIP = 77

# Fixtures that are not valid documents on purpose, each with why; the schema must refuse them.
REFUSED = {
    "fuzz/corpus/document/not_an_object.flajson": "its top level is an array",
    "fuzz/corpus/document/empty_object.flajson": "it has no frameRate",
    "fuzz/corpus/document/lone_tween.flajson": "its frameRate is 0, which never advances",
}

# Texture names, as the loader's rule for names inside their folder takes them.
NAMES = {
    "../outside.png": False, "sub/../../outside.png": False, "sub\\..\\..\\outside.png": False,
    "..": False, "sub/..": False, "/outside.png": False, "\\outside.png": False,
    "C:outside.png": False, "d:/outside.png": False,
    "..a..png": True, "sub/inside.png": True, "./inside.png": True, ".../inside.png": True, "": True,
}


def without_comments(text):
    """The JSON text with // and /* */ comments outside strings replaced by blanks."""
    token = re.compile(r'"(?:\\.|[^"\\])*"|//[^\n]*|/\*.*?\*/', re.S)
    return token.sub(lambda m: m.group(0) if m.group(0).startswith('"') else " ", text)


def main(source):
    try:
        import jsonschema
    except ImportError:
        print("skipped: the Python module jsonschema is missing (Debian: python3-jsonschema)")
        return SKIP
    with open(os.path.join(source, "docs", "flajson.schema.json"), encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    documents = sorted(glob.glob(os.path.join(source, "examples", "sample", "*.flajson")))
    for folder in ("tests", "fuzz/corpus"):
        documents += sorted(glob.glob(os.path.join(source, folder, "**", "*.flajson"), recursive=True))
    failures = []
    valid = refused = 0
    for path in documents:
        name = os.path.relpath(path, source)
        with open(path, encoding="utf-8") as f:
            document = json.loads(without_comments(f.read()))
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
        if name in REFUSED:
            if errors:
                refused += 1
            else:
                failures.append(f"{name}: valid, but it should be refused: {REFUSED[name]}")
        elif errors:
            for e in errors:
                failures.append(f"{name}: {'/'.join(map(str, e.absolute_path)) or '(top)'}: {e.message}")
        else:
            valid += 1
    missing = [name for name in REFUSED if not os.path.isfile(os.path.join(source, name))]
    failures += [f"{name}: listed as refused, but there is no such file" for name in missing]

    for texture, inside in NAMES.items():
        ok = validator.is_valid({"frameRate": 1, "textures": [texture]})
        if ok != inside:
            failures.append(f"texture name {texture!r}: {'accepted' if ok else 'refused'}, should be "
                            f"{'accepted' if inside else 'refused'}")

    for line in failures:
        print("FAIL:", line)
    print(f"{valid} documents valid, {refused} refused as they should be, "
          f"{len(NAMES)} texture names checked")
    return 1 if failures or valid < 2 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
