#!/usr/bin/env python3
"""Build-time tool: makes the module's parameter record (PARM 16, 8296 bytes)
and property list (PIPL 16, 286 bytes) from resources/default_filter.txt.

    gen_parm.py DESCRIPTION PARM_OUT PIPL_OUT

Fails with one line naming the file and line for anything it cannot use."""
import struct
import sys

RECORD_SIZE = 8296
TEXT_FIELD = 256
FORMULA_FIELD = 1024
PLANES = "RGBA"
# Longest texts the Build dialog would accept, so the module's own record is
# one a made filter could also carry.
LIMITS = {"category": 32, "title": 31, "copyright": 128, "author": 128}

VENDOR = "ZVQK"
NAME_AREA = 36
# The property list's layout as the filter maker and the host read it: the
# offset of each property (its vendor code; the key follows it), the size.
PROPERTY_OFFSETS = [10, 30, 82, 134, 154, 174, 194, 214, 242]
CATEGORY_PROPERTY = 2
KEY_OFFSET = 4
LIST_SIZE = 286
RECORD_SEARCH_FROM = 45  # bytes behind the category key
LIST_VERSION = 1
LARGEST_IMAGE = 32767  # pixels on either side


def fail(message):
    sys.exit("gen_parm.py: " + message)


def read_description(path):
    fields = {}
    with open(path, encoding="ascii") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\r\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            key, sep, value = line.partition("=")
            key, value = key.strip(), value.strip()
            if not sep or not key:
                fail(f"{path}:{number}: expected 'key = value'")
            if key in fields:
                fail(f"{path}:{number}: '{key}' given twice")
            fields[key] = (value, number)
    wanted = set(LIMITS) | {"sliders"} | set(PLANES)
    for key, (_, number) in fields.items():
        if key not in wanted:
            fail(f"{path}:{number}: unknown key '{key}'")
    for key in sorted(wanted - set(fields)):
        fail(f"{path}: '{key}' is missing")
    for key, limit in LIMITS.items():
        value, number = fields[key]
        if len(value) > limit:
            fail(f"{path}:{number}: {key} is longer than {limit} characters")
    for plane in PLANES:
        value, number = fields[plane]
        if len(value) > FORMULA_FIELD - 1:
            fail(f"{path}:{number}: formula {plane} is longer than {FORMULA_FIELD - 1} characters")
    value, number = fields["sliders"]
    try:
        sliders = [int(v) for v in value.split()]
    except ValueError:
        fail(f"{path}:{number}: sliders must be eight whole numbers")
    if len(sliders) != 8 or not all(0 <= v <= 255 for v in sliders):
        fail(f"{path}:{number}: sliders must be eight numbers from 0 to 255")
    return {key: value for key, (value, _) in fields.items()}, sliders


def text(value, size):
    data = value.encode("ascii")
    return data + bytes(size - len(data))


def parm_record(fields, sliders):
    record = struct.pack("<ii8ii3i4i8i", RECORD_SIZE, 0, *sliders, 0, 0, 0, 0, *([0] * 4), *([0] * 8))
    for key in ("category", "title", "copyright", "author"):
        record += text(fields[key], TEXT_FIELD)
    record += bytes(TEXT_FIELD * 4)  # map labels
    record += bytes(TEXT_FIELD * 8)  # control labels
    for plane in PLANES:
        record += text(fields[plane], FORMULA_FIELD)
    assert len(record) == RECORD_SIZE
    return record


def code(four):
    """A four-character code as the host stores it: a little-endian 32-bit
    value with the first character in the top byte."""
    return struct.pack("<I", int.from_bytes(four.encode("ascii"), "big"))


def text_area(value):
    data = value.encode("ascii")
    return bytes([len(data)]) + data + bytes(NAME_AREA - 1 - len(data))


def property_list(fields, arch):
    # (key, data); "name" and "catg" are patched by the filter maker in made
    # filters, "entr" names the entry point, the rest is for the host.
    properties = [
        ("kind", code("FLTR")),                        # the module is a filter
        ("name", text_area(fields["title"])),
        ("catg", text_area(fields["category"])),
        ("vers", struct.pack("<I", 0x00010000)),      # host protocol 1.0
        ("arch", code(arch)),                          # the width: i386 or 8664 (x86-64)
        ("plan", struct.pack("<I", 1 << 3 | 1 << 4)), # three or four planes
        ("flag", struct.pack("<I", 0)),
        ("entr", b"ENTRYPOINT1\0"),
        ("size", struct.pack("<7i", LARGEST_IMAGE, LARGEST_IMAGE, 0, 0, 0, 0, 0)),
    ]
    data = struct.pack("<hiI", LIST_VERSION, 0, len(properties))
    offsets = []
    for key, value in properties:
        offsets.append(len(data))
        data += code(VENDOR) + code(key) + struct.pack("<II", 0, len(value)) + value
    assert offsets == PROPERTY_OFFSETS, offsets
    assert len(data) == LIST_SIZE
    # The record search runs from behind the category key to the record: the
    # size value must not stand anywhere in that stretch.
    search_from = PROPERTY_OFFSETS[CATEGORY_PROPERTY] + KEY_OFFSET + RECORD_SEARCH_FROM
    assert struct.pack("<I", RECORD_SIZE) not in data[search_from:]
    return data


def main():
    if len(sys.argv) not in (4, 5) or sys.argv[4:] not in ([], ["i386"], ["8664"]):
        fail("usage: gen_parm.py DESCRIPTION PARM_OUT PIPL_OUT [i386|8664]")
    arch = sys.argv[4] if len(sys.argv) == 5 else "i386"
    fields, sliders = read_description(sys.argv[1])
    with open(sys.argv[2], "wb") as out:
        out.write(parm_record(fields, sliders))
    with open(sys.argv[3], "wb") as out:
        out.write(property_list(fields, arch))


if __name__ == "__main__":
    main()
