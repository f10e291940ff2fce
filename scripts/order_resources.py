#!/usr/bin/env python3
"""Build-time tool: puts the data of resource PARM 16 directly behind that of
PIPL 16 in a linked module, as the filter maker expects (it searches forward
from the property list for the record). A linked module holds resource data
in the order of its resource directory, which sorts the types, so PARM comes
first whatever the order in the resource script; this swaps the two adjacent
blocks, fixes their two directory entries and the PE checksum.

    order_resources.py MODULE

Idempotent: a module already in order is left as it is."""
import struct
import sys

ALIGN = 8


def fail(message):
    sys.exit("order_resources.py: " + message)


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


class Module:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            fail("not a PE file")
        self.pe = u32(data, 0x3C)
        magic = u16(data, self.pe + 24)
        if data[self.pe:self.pe + 4] != b"PE\0\0" or magic not in (0x10B, 0x20B):
            fail("not a PE32 or PE32+ file")
        count = u16(data, self.pe + 6)
        optional = u16(data, self.pe + 20)
        table = self.pe + 24 + optional
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(count)]
        directories = 96 if magic == 0x10B else 112  # where the optional header's data directories start
        resource_rva = u32(data, self.pe + 24 + directories + 2 * 8)
        if resource_rva == 0:
            fail("the module has no resources")
        self.base = self.offset(resource_rva)

    def offset(self, rva):
        for virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return rva - address + raw_offset
        fail(f"address {rva:#x} lies in no section")

    def name(self, field):
        if not field & 0x80000000:
            return field
        at = self.base + (field & 0x7FFFFFFF)
        return self.data[at + 2:at + 2 + 2 * u16(self.data, at)].decode("utf-16-le")

    def entries(self, directory):
        named, numbered = struct.unpack_from("<HH", self.data, self.base + directory + 12)
        for i in range(named + numbered):
            key, target = struct.unpack_from("<II", self.data, self.base + directory + 16 + 8 * i)
            yield self.name(key), target

    def leaf(self, type_name, resource_id):
        """File offset of the data entry of the resource (its first language)."""
        for name, target in self.entries(0):
            if name != type_name:
                continue
            for rid, sub in self.entries(target & 0x7FFFFFFF):
                if rid != resource_id:
                    continue
                for _, entry in self.entries(sub & 0x7FFFFFFF):
                    return self.base + entry
        fail(f"resource {type_name} {resource_id} not found")


def padded(size):
    return (size + ALIGN - 1) // ALIGN * ALIGN


def checksum(data, field):
    total = 0
    for i in range(0, len(data) - len(data) % 2, 2):
        if field <= i < field + 4:
            continue
        total += u16(data, i)
        total = (total & 0xFFFF) + (total >> 16)
    if len(data) % 2:
        total += data[-1]
    total = (total & 0xFFFF) + (total >> 16)
    return (total + (total >> 16) & 0xFFFF) + len(data)


def main():
    if len(sys.argv) != 2:
        fail("usage: order_resources.py MODULE")
    path = sys.argv[1]
    data = bytearray(open(path, "rb").read())
    module = Module(data)
    parm_entry, pipl_entry = module.leaf("PARM", 16), module.leaf("PIPL", 16)
    parm_rva, parm_size = struct.unpack_from("<II", data, parm_entry)
    pipl_rva, pipl_size = struct.unpack_from("<II", data, pipl_entry)
    if parm_rva == pipl_rva + padded(pipl_size):
        return
    if pipl_rva != parm_rva + padded(parm_size):
        fail("the PARM and PIPL data are not adjacent; cannot put them in order")
    start = module.offset(parm_rva)
    parm = bytes(data[start:start + padded(parm_size)])
    pipl = bytes(data[start + padded(parm_size):start + padded(parm_size) + padded(pipl_size)])
    data[start:start + len(pipl)] = pipl
    data[start + len(pipl):start + len(pipl) + len(parm)] = parm
    struct.pack_into("<I", data, pipl_entry, parm_rva)
    struct.pack_into("<I", data, parm_entry, parm_rva + len(pipl))
    field = module.pe + 24 + 64
    if u32(data, field):
        struct.pack_into("<I", data, field, checksum(data, field))
    with open(path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
