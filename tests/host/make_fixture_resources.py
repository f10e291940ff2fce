#!/usr/bin/env python3
"""Build-time tool for the host tests: writes the property list (PIPL 16,
286 bytes, nine properties) and the parameter record (PARM 16, 8296 bytes)
of the fixture filter module.

    make_fixture_resources.py PIPL_OUT PARM_OUT"""
import struct
import sys

VENDOR = b"KQVZ"          # "ZVQK" stored little-endian
RECORD_SIZE = 8296
TITLE = "Invert Fixture"
CATEGORY = "Fixtures"
# R, G, B inverted, A kept: the fixture reads a plain number as that value,
# "ctl(K)" as slider K, its own plane's letter as the input and anything
# else as the inverted input.
FORMULAS = ["255-r", "255-g", "255-b", "a"]
SLIDERS = [10, 20, 30, 40, 50, 60, 70, 80]


def key(code):
    return code[::-1].encode("ascii")


def prop(code, data):
    return VENDOR + key(code) + struct.pack("<II", 0, len(data)) + data


def text_area(text):
    raw = text.encode("ascii")
    return (bytes([len(raw)]) + raw + b"\0").ljust(36, b"\0")


def property_list():
    props = [
        prop("kind", b"QFLT"),
        prop("name", text_area(TITLE)),
        prop("catg", text_area(CATEGORY)),
        prop("vers", struct.pack("<I", 0x00040000)),
        prop("mode", struct.pack("<I", 0x80000000)),
        prop("hst1", b"\0\0\0\0"),
        prop("hst2", b"\0\0\0\0"),
        prop("entr", b"ENTRYPOINT1\0"),
        prop("hst3", bytes(28)),
    ]
    data = struct.pack("<HII", 1, 0, len(props)) + b"".join(props)
    assert len(data) == 286, len(data)
    return data


def field(text, size):
    return text.encode("ascii").ljust(size, b"\0")


def parameter_record():
    data = struct.pack("<ii", RECORD_SIZE, 0) + struct.pack("<8i", *SLIDERS)
    data += struct.pack("<i", 0) + bytes(12) + bytes(16) + bytes(32)
    data += field(CATEGORY, 256) + field(TITLE, 256)
    data += field("(c) the fixture", 256) + field("the host tests", 256)
    data += b"".join(field(f"map {i}", 256) for i in range(4))
    data += b"".join(field(f"control {j}", 256) for j in range(8))
    data += b"".join(field(f, 1024) for f in FORMULAS)
    assert len(data) == RECORD_SIZE, len(data)
    return data


def main():
    with open(sys.argv[1], "wb") as out:
        out.write(property_list())
    with open(sys.argv[2], "wb") as out:
        out.write(parameter_record())


if __name__ == "__main__":
    main()
