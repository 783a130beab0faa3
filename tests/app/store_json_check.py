#!/usr/bin/env python3
"""Reads the JSON dumps of many stores with tools outside the build.

--check schema: every line validates against docs/store-json.schema.json (python3-jsonschema),
    and the lines together show every block and token kind, both formats and base64 bytes.
--check python: every line parses with Python's json (NaN and Infinity refused), every string
    is text, and the bytes of the strings are those the text dump shows.
--check jq: jq reads every dump and writes back the same values.
A missing module or tool skips the check (exit 77) with a message.
"""
import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def stores(args, scratch):
    """Every store to dump: the samples, the example in both formats, the corpus seeds."""
    subprocess.run([args.samples, scratch], check=True)
    paths = [os.path.join(scratch, name) for name in sorted(os.listdir(scratch))]
    every_byte = os.path.join(scratch, "bytes.lst")
    with open(every_byte, "wb") as out:
        out.write(b'BYTES "' + bytes(b for b in range(1, 256) if b not in b'"\r\n') + b' 4 x"\r\n')
    for source in (args.example, every_byte):
        for binary in (False, True):
            target = os.path.join(scratch, os.path.basename(source) + (".bin" if binary else ".txt"))
            command = [args.autolabel, "-i", source, "-o", target] + (["--binary"] if binary else [])
            subprocess.run(command, check=True)
            paths.append(target)
    for name in sorted(os.listdir(args.corpus)):
        paths.append(os.path.join(args.corpus, name))
    return paths


def dump(args, path, json_form=True):
    command = [args.tool, "dump"] + (["--json"] if json_form else []) + [path]
    result = subprocess.run(command, capture_output=True)
    if result.returncode != 0:
        return None
    return result.stdout


def refuse_constant(name):
    raise ValueError("not JSON: " + name)


def field_walk(fields):
    for field in fields:
        yield field
        yield from field_walk(field.get("items", []))


def bytes_of(value):
    if isinstance(value, str):
        return value.encode("utf-8")
    assert set(value) == {"base64"}, value
    raw = base64.b64decode(value["base64"], validate=True)
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw
    raise AssertionError("base64 of text: %r" % value)


def unquoted(text):
    """The bytes of a quoted string of the text dump."""
    out = bytearray()
    i = 1
    escapes = {"\\": 0x5C, '"': 0x22, "'": 0x27, "t": 9, "n": 10, "r": 13}
    while text[i] != '"':
        c = text[i]
        if c == "\\":
            if text[i + 1] == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out.append(escapes[text[i + 1]])
            i += 2
            continue
        out.append(ord(c))
        i += 1
    return bytes(out)


def check_schema(args, paths):
    try:
        import jsonschema
    except ImportError:
        print("python3-jsonschema is not installed: the schema check is skipped")
        return SKIP
    with open(args.schema, encoding="utf-8") as source:
        schema = json.load(source)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    seen = set()
    dumped = 0
    for path in paths:
        output = dump(args, path)
        if output is None:
            continue
        dumped += 1
        for number, line in enumerate(output.decode("utf-8").splitlines(), 1):
            value = json.loads(line)
            errors = sorted(validator.iter_errors(value), key=lambda e: e.path)
            if errors:
                print("%s:%d: %s" % (path, number, errors[0].message[:400]))
                return 1
            seen.add("block " + value["block"])
            if "format" in value:
                seen.add("format " + value["format"])
            for field in field_walk(value.get("fields", [])):
                seen.add(field["kind"])
                if isinstance(field.get("value"), dict):
                    seen.add("base64")
    # Several files and a selection: file lines, and the layout on a first line that is no header.
    compiled = [path for path in paths if path.endswith((".dat.txt", ".dat.bin"))]
    for command in (["dump", "--json"] + compiled, ["dump", "--json", "--class", "ALF"] + compiled):
        result = subprocess.run([args.tool] + command, capture_output=True, check=True)
        lines = result.stdout.decode("utf-8").splitlines()
        if "layout" not in json.loads(lines[0]):
            print("%s: the first line names no layout" % " ".join(command))
            return 1
        for number, line in enumerate(lines, 1):
            value = json.loads(line)
            errors = list(validator.iter_errors(value))
            if errors:
                print("%s:%d: %s" % (" ".join(command), number, errors[0].message[:400]))
                return 1
            seen.add("block " + value["block"])
    wanted = {"block file", "block header", "block record", "block end", "format text", "format binary",
              "base64", "integer", "real", "string", "character", "reference", "reference array",
              "value array", "collection", "hash collection", "map collection", "empty container",
              "collection item", "hash item", "map item"}
    if not wanted <= seen:
        print("never seen: %s" % sorted(wanted - seen))
        return 1
    print("%d dumps valid against the schema" % dumped)
    return 0


def check_python(args, paths):
    dumped = 0
    for path in paths:
        output = dump(args, path)
        if output is None:
            continue
        dumped += 1
        strings = []
        for line in output.decode("utf-8").splitlines():
            value = json.loads(line, parse_constant=refuse_constant)
            # A lone surrogate would parse into a str that is no text.
            json.dumps(value, ensure_ascii=False).encode("utf-8")
            for field in field_walk(value.get("fields", [])):
                if field["kind"] == "string":
                    strings.append(bytes_of(field["value"]))
        # The fields are ASCII; a record line shows a class's namespace as it is.
        text = dump(args, path, False).decode("latin-1")
        shown = [unquoted(m.group(1))
                 for m in re.finditer(r'^ +string ("(?:[^"\\]|\\.)*")$', text, re.M)]
        if strings != shown:
            print("%s: the JSON strings differ from the dump's" % path)
            return 1
    print("%d dumps read by Python's json" % dumped)
    return 0


def check_jq(args, paths):
    jq = shutil.which("jq")
    if jq is None:
        print("jq is not installed: the jq check is skipped")
        return SKIP
    dumped = 0
    for path in paths:
        output = dump(args, path)
        if output is None:
            continue
        dumped += 1
        result = subprocess.run([jq, "-c", "."], input=output, capture_output=True)
        if result.returncode != 0:
            print("%s: jq: %s" % (path, result.stderr.decode(errors="replace")))
            return 1
        # jq prints a large real with all its digits and no exponent: compared as doubles.
        ours = [json.loads(line, parse_int=float) for line in output.decode("utf-8").splitlines()]
        theirs = [json.loads(line, parse_int=float)
                  for line in result.stdout.decode("utf-8").splitlines()]
        if ours != theirs:
            print("%s: jq reads other values" % path)
            return 1
    print("%d dumps read by jq" % dumped)
    return 0


def main():
    parser = argparse.ArgumentParser()
    for name in ("tool", "autolabel", "samples", "schema", "corpus", "example"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--check", choices=("schema", "python", "jq"), required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        paths = stores(args, scratch)
        check = {"schema": check_schema, "python": check_python, "jq": check_jq}[args.check]
        return check(args, paths)


if __name__ == "__main__":
    sys.exit(main())
