#!/usr/bin/env python3
# Build-time tool, run on the build machine (never shipped): cuts the code templates out of the
# assembled template objects and writes the OPER, FUNC and SYNM resource data and a listing.
#
#   gen_tables.py generate --vocabulary compiler/vocabulary.def --out DIR
#                 --nm NM --objcopy OBJCOPY --objdump OBJDUMP OBJ...
#   gen_tables.py compare GENERATED CHECKED_IN
#
# "generate" writes DIR/oper.bin, func.bin, synm.bin, templates.lst (the templates and the
# translation forms with their facts), and the translator's tables: stored_oper.inc (the stored
# OPER table) and forms_x86_32.inc (the 32-bit form of each template that the translation of a
# routine runs: the template itself, or its x_<label> block where one exists) and, with --forms64,
# forms_x86_64.inc (the 64-bit translation's: the x64_<label> blocks, and the 32-bit forms that mean
# the same in 64-bit code, which it checks by disassembling them both ways); it fails with a message
# naming the entry when a label is missing, a name is too long, a template whose bytes are fixed
# (the ones the compiler and engine rely on) came out differently, or a template breaks the
# rules that let its bytes be copied anywhere (a relocation, a call, a jump leaving it, a return
# other than in "error" and "epilog"). "compare" checks the
# generated listing against the checked-in one and says how to refresh it.
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
from typing import NamedTuple

kNameField = 8  # names are NUL-padded to 8 bytes, so at most 7 characters
kOperHeaderSize = kNameField + 2  # name, then the code length as a signed 16-bit number
kFuncEntrySize = kNameField + 2  # name, then the argument count as a signed 16-bit number
kSynonymEntrySize = 2 * kNameField  # alias, then replacement
kMaxTemplateLength = 0x7FFF  # what the signed 16-bit length holds
# Each table ends in an entry of zero bytes.

# Templates the translator writes itself, without a translation form's facts.
kWrittenByTranslator = ("prolog", "epilog", "number", "error")

# Templates whose exact bytes are fixed.
kFixedBytes = {
    "prolog": "55 56 57 54 8B 7C 24 14",
    "epilog": "58 5C 5F 5E 5D C3",
    "number": "68",
    ",": "58",
    "error": "2B C0 C3",
    "r": "8B 07 50",
    "/": "5B 58 0B DB 75 04 2B C0 EB 03 99 F7 FB 50",
    "?": "58 5B 59 83 F9 00 74 02 8B C3 50",
    "<": "58 5B 3B C3 B8 00 00 00 00 0F 9F C0 50",
    ">>": "59 58 D3 E8 50",
    "ctl": "5B 2B C0 0B DB 7C 09 83 FB 07 7F 04 8B 44 9F 64 50",
    "get": "58 0B C0 7C 0E 3D FF 00 00 00 7F 07 8B 84 87 78 35 00 00 50",
    "put": "58 5B 0B C0 7C 0E 3D FF 00 00 00 7F 07 89 9C 87 78 35 00 00 53",
    "rst": "58 89 87 78 45 00 00 2B C0 50",
    "sqr": "5B 83 FB 01 7E 18 8B CB D1 EB B8 02 00 00 00 3B D8 7E 0B 8B C1 99 F7 F3 03 D8 D1 EB EB F1 53",
}


def Fail(message):
    sys.exit("gen_tables: error: " + message)


def ReadVocabulary(path):
    """Rows of vocabulary.def: lists of (name, label), (name, count), (alias, replacement)."""
    oper, func, synm = [], [], []
    patterns = {
        "OPER": re.compile(r'^OPER\("([^"]*)",\s*(\w+)\)\s*$'),
        "FUNC": re.compile(r'^FUNC\("([^"]*)",\s*(-?\d+)\)\s*$'),
        "SYNM": re.compile(r'^SYNM\("([^"]*)",\s*"([^"]*)"\)\s*$'),
    }
    with open(path, encoding="ascii") as source:
        for number, line in enumerate(source, 1):
            line = line.strip()
            kind = line[:4]
            if kind not in patterns or line[4:5] != "(":
                continue
            match = patterns[kind].match(line)
            if not match:
                Fail(f"{path}:{number}: cannot read row: {line}")
            first, second = match.groups()
            if kind == "OPER":
                oper.append((first, second))
            elif kind == "FUNC":
                func.append((first, int(second)))
            else:
                synm.append((first, second))
    for kind, rows in (("OPER", oper), ("FUNC", func), ("SYNM", synm)):
        seen = set()
        for row in rows:
            for name in row[:2] if kind == "SYNM" else row[:1]:
                if not name:
                    Fail(f"{kind}: empty name")
                if len(name) >= kNameField:
                    Fail(f'{kind}: name "{name}" is longer than {kNameField - 1} characters')
                if not all(32 < ord(ch) < 127 for ch in name):
                    Fail(f'{kind}: name "{name}" holds a character outside printable ASCII')
            if row[0] in seen:
                Fail(f'{kind}: "{row[0]}" appears twice')
            seen.add(row[0])
    templates = {name for name, _ in oper}
    for name, _ in func:
        if name not in templates:
            Fail(f'FUNC: "{name}" has no OPER template')
    names = {name for name, _ in func}
    for alias, target in synm:
        if target not in names:
            Fail(f'SYNM: "{alias}" stands for "{target}", which is no FUNC name')
    return oper, func, synm


def Run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        Fail(f"{' '.join(command)} failed:\n{result.stderr}")
    return result.stdout


def TextSymbols(nm, obj, prefixes):
    """Symbol name -> offset in .text, for the labels of one object that begin with one of prefixes."""
    symbols = {}
    for line in Run([nm, "--defined-only", obj]).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2].startswith(prefixes):
            if parts[1] not in "tT":
                Fail(f"{obj}: label {parts[2]} is not in .text")
            symbols[parts[2]] = int(parts[0], 16)
    return symbols


def TextRelocations(objdump, obj):
    """Offsets in .text that carry a relocation (an absolute address or a call out), which objdump
    prints in 8 hex digits for a 32-bit object and in 16 for a 64-bit one."""
    offsets = []
    section = None
    for line in Run([objdump, "-r", obj]).splitlines():
        header = re.match(r"RELOCATION RECORDS FOR \[(.*)\]:", line)
        if header:
            section = header.group(1)
            continue
        entry = re.match(r"^([0-9a-fA-F]{8}(?:[0-9a-fA-F]{8})?)\s+(\S+)\s+(\S+)", line)
        if entry and section == ".text":
            offsets.append(int(entry.group(1), 16))
    return offsets


def TextBytes(objcopy, obj):
    with tempfile.TemporaryDirectory() as scratch:
        raw = os.path.join(scratch, "text.bin")
        Run([objcopy, "-O", "binary", "-j", ".text", obj, raw])
        with open(raw, "rb") as stream:
            return stream.read()


def CutTemplates(tools, objects, oper):
    """name -> code bytes, for every OPER row."""
    found = {}  # label -> (object, start, end)
    for obj in objects:
        symbols = TextSymbols(tools.nm, obj, ("t_", "x_"))
        text = TextBytes(tools.objcopy, obj)
        relocations = TextRelocations(tools.objdump, obj)
        for name, offset in symbols.items():
            if name.endswith("_end"):
                continue
            label = name if name.startswith("x_") else name[2:]
            end = symbols.get(name + "_end")
            if end is None:
                Fail(f"{obj}: label {name} has no {name}_end")
            if label in found:
                Fail(f"label {name} is defined in {found[label][0]} and in {obj}")
            if end < offset or end > len(text):
                Fail(f"{obj}: {name}_end lies before {name} or outside .text")
            for at in relocations:
                if offset <= at < end:
                    Fail(f"{obj}: template {name} holds a relocation at +{at - offset}: "
                         "templates must not contain absolute addresses or calls")
            found[label] = (obj, text[offset:end])
    code, forms = {}, {}
    for name, label in oper:
        if label not in found:
            Fail(f'template "{name}": label t_{label} (and t_{label}_end) not found in '
                 + (", ".join(os.path.basename(o) for o in objects) or "no objects"))
        code[name] = found[label][1]
        if len(code[name]) > kMaxTemplateLength:
            Fail(f'template "{name}" is {len(code[name])} bytes, more than a 16-bit length holds')
        forms[name] = found["x_" + label][1] if "x_" + label in found else code[name]
    for name, expected in kFixedBytes.items():
        got = code.get(name)
        if got is None:
            Fail(f'template "{name}" with fixed bytes is missing from the vocabulary')
        if got != bytes.fromhex(expected):
            Fail(f'template "{name}" assembled to {got.hex(" ").upper()}, '
                 f"but its bytes must be {expected}")
    return code, forms, set(found)


def Name(text):
    return text.encode("ascii").ljust(kNameField, b"\0")


def OperTable(oper, code):
    out = bytearray()
    for name, _ in oper:
        out += Name(name) + struct.pack("<h", len(code[name])) + code[name]
    return bytes(out + bytes(kOperHeaderSize))


def FuncTable(func):
    return b"".join(Name(name) + struct.pack("<h", count) for name, count in func) + bytes(kFuncEntrySize)


def SynmTable(synm):
    return b"".join(Name(alias) + Name(target) for alias, target in synm) + bytes(kSynonymEntrySize)


def ObjdumpRows(tools, data, machine="i386"):
    """(offset text, hex bytes, instruction or None) of each line objdump prints for data."""
    with tempfile.TemporaryDirectory() as scratch:
        raw = os.path.join(scratch, "template.bin")
        with open(raw, "wb") as stream:
            stream.write(data)
        objdump = tools.objdump64 if machine != "i386" else tools.objdump
        out = Run([objdump, "-D", "-b", "binary", "-m", machine, "-M", "intel", raw])
    for line in out.splitlines():
        match = re.match(r"^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*(?:\t(.*))?$", line)
        if match:
            yield match.groups()


def Instructions(tools, data, machine="i386"):
    """(offset, hex bytes, instruction) of each instruction in data, by objdump."""
    if not data:
        return []
    found = []
    for offset, hexes, instruction in ObjdumpRows(tools, data, machine):
        if instruction is None and found:  # the rest of a long instruction's bytes
            found[-1] = (found[-1][0], found[-1][1] + " " + hexes, found[-1][2])
        else:
            found.append((int(offset, 16), hexes, " ".join((instruction or "").split())))
    return found


class FormWidth(NamedTuple):
    """What FormFacts reads of a form in one width's code."""
    machine: str  # objdump's architecture
    registers: tuple  # by number, as the translator counts them
    saved: dict  # callee-saved register of the translated routine -> (bit of the mask, its parts' names)
    kept: tuple  # the names of the registers (and parts) that no form may change
    kind: str  # what a failure calls the form
    changes_kept: str  # what a failure says of an instruction that changes a kept register
    exits_checked: bool  # whether a call, return or jump out of the form fails here


kWidth32 = FormWidth(
    machine="i386",
    registers=("eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"),
    saved={"ebx": (1, ("ebx", "bx", "bl", "bh")), "esi": (2, ("esi", "si")), "ebp": (4, ("ebp", "bp"))},
    kept=("edi", "di"),
    kind="translation form",
    changes_kept="changes EDI, which the translation keeps",
    exits_checked=False)  # the 32-bit forms are templates or x_ blocks, checked as the listing is written

# The 64-bit translation keeps the state (RDI) and the row routine's own registers (R12 to R15),
# whose parts need REX prefixes that no 32-bit template holds.
kWidth64 = FormWidth(
    machine="i386:x86-64",
    registers=("rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"),
    saved={"rbx": (1, ("rbx", "ebx", "bx", "bl", "bh")), "rsi": (2, ("rsi", "esi", "si", "sil")),
           "rbp": (4, ("rbp", "ebp", "bp", "bpl"))},
    kept=("rdi", "edi", "di", "dil") + tuple(f"r{n}{part}" for n in range(12, 16) for part in ("", "d", "w", "b")),
    kind="x86-64 form",
    changes_kept="changes a register the translation keeps",
    exits_checked=True)


def FormFacts(tools, name, data, width=kWidth32):
    """What the translator needs of one translation form: the register its first instruction
    pops when that pop can be left out (no jump inside comes back to it), else -1; the register
    its last instruction pushes, else -1; the mask of the callee-saved registers it uses."""
    instructions = Instructions(tools, data, width.machine)
    targets = set()
    used = 0
    for offset, _, instruction in instructions:
        mnemonic, _, operands = instruction.partition(" ")
        target = re.match(r"^0x([0-9a-f]+)$", operands)
        if (mnemonic.startswith("j") or mnemonic.startswith("loop")) and target:
            targets.add(int(target.group(1), 16))
        if width.exits_checked and (mnemonic in ("call", "ret", "int", "int3", "syscall") or (
                (mnemonic.startswith("j") or mnemonic.startswith("loop"))
                and not (target and 0 <= int(target.group(1), 16) <= len(data)))):
            Fail(f'{width.kind} "{name}": "{instruction}" leaves the form')
        outside = re.sub(r"\[[^]]*\]", "", operands)
        for bit, parts in width.saved.values():
            if any(re.search(rf"\b{part}\b", operands) for part in parts):
                used |= bit
        if any(re.search(rf"\b{part}\b", outside) for part in width.kept):
            Fail(f'{width.kind} "{name}": "{instruction}" {width.changes_kept}')
    first = last = -1
    if instructions:
        mnemonic, _, operand = instructions[0][2].partition(" ")
        if mnemonic == "pop" and operand in width.registers and 0 not in targets:
            first = width.registers.index(operand)
        mnemonic, _, operand = instructions[-1][2].partition(" ")
        if mnemonic == "push" and operand in width.registers and instructions[-1][1].count(" ") == 0:
            last = width.registers.index(operand)
    return first, last, used


kWider = {"eax": "rax", "ebx": "rbx", "ecx": "rcx", "edx": "rdx", "esi": "rsi", "edi": "rdi", "ebp": "rbp",
          "esp": "rsp", "eiz": "riz"}


def As64(instruction):
    """How a 32-bit instruction reads when the same bytes mean the same in 64-bit code: pushes and
    pops of whole registers, and addresses, take the 64-bit registers."""
    push = re.fullmatch(r"(push|pop) (e\w\w)", instruction)
    if push:
        return f"{push.group(1)} {kWider[push.group(2)]}"
    widened = re.sub(r"\[([^]]*)\]", lambda m: "[" + re.sub(
        r"\be\w\w\b", lambda r: kWider.get(r.group(0), r.group(0)), m.group(1)) + "]", instruction)
    return widened.replace("jecxz", "jrcxz")


def Check64(tools, name, data):
    """Fails unless a 32-bit form's bytes do the same in 64-bit code, with the state's 64-bit address
    in RDI: each instruction decodes alike but for its width (see As64), none reads or moves the stack
    pointer but by a push or pop (their slots are 8 bytes there), none uses XMM6 or XMM7 (kept by the
    caller in 64-bit code). A pushed value is then the 32-bit one, zero- or sign-extended, and an
    index a form has checked to lie within its table addresses the same byte."""
    narrow = Instructions(tools, data)
    wide = {offset: instruction for offset, _, instruction in Instructions(tools, data, "i386:x86-64")}
    for offset, _, instruction in narrow:
        stack = re.search(r"\b(esp|sp)\b", instruction) and not re.fullmatch(r"(push|pop) \w+", instruction)
        if wide.get(offset) != As64(instruction) or stack or re.search(r"\bxmm[67]\b", instruction):
            Fail(f'translation form "{name}": "{instruction}" at +{offset} does not do the same in 64-bit '
                 'code; give the template an x86-64 form in x86_64/translation.S')


def IsNop(instruction):
    return "nop" in instruction or instruction == "xchg ax,ax" or re.fullmatch(
        r"lea (esi|edi),\[(esi|edi)(\+eiz\*1)?\+0x0\]", instruction) is not None


def WithoutTrailingNops(tools, data):
    """The form without the no-ops that pad it at its end (and a jump over them), where no
    jump inside lands beyond what is left."""
    instructions = Instructions(tools, data)
    count = len(instructions)
    while count and IsNop(instructions[count - 1][2]):
        count -= 1
    if count < len(instructions) and count and instructions[count - 1][2] == f"jmp 0x{len(data):x}":
        count -= 1
    end = instructions[count][0] if count < len(instructions) else len(data)
    for _, _, instruction in instructions[:count]:
        mnemonic, _, operands = instruction.partition(" ")
        target = re.match(r"^0x([0-9a-f]+)$", operands)
        if (mnemonic.startswith("j") or mnemonic.startswith("loop")) and target and int(target.group(1), 16) > end:
            return data
    return data[:end]


def ByteRows(name, data):
    rows = [f"inline constexpr uint8_t {name}[{len(data)}] = {{"]
    for at in range(0, len(data), 16):
        rows.append("    " + " ".join(f"0x{b:02X}," for b in data[at:at + 16]))
    return rows + ["};"]


def StoredOper(oper, code):
    """C++ data for the translators: the stored OPER table, whose offsets the compiler records."""
    stored = OperTable(oper, code)
    out = ["// The stored OPER table. Written by scripts/gen_tables.py; do not edit.", ""]
    out.append(f"inline constexpr int32_t kStoredOperSize = {len(stored)};")
    out += ByteRows("kStoredOper", stored)
    return "\n".join(out) + "\n"


def CutForms64(tools, obj):
    """label -> bytes of the x64_<label> blocks of the x86-64 forms' object."""
    symbols = TextSymbols(tools.nm64, obj, "x64_")
    text = TextBytes(tools.objcopy64, obj)
    relocations = TextRelocations(tools.objdump64, obj)
    found = {}
    for name, offset in symbols.items():
        if name.endswith("_end"):
            continue
        end = symbols.get(name + "_end")
        if end is None or end < offset:
            Fail(f"{obj}: label {name} has no {name}_end after it")
        if any(offset <= at < end for at in relocations):
            Fail(f"{obj}: form {name} holds a relocation")
        found[name[4:]] = text[offset:end]
    return found


def FormRows(tools, oper, forms, forms64=None):
    """(name, label, form bytes, first pop, last push, saved registers) of every template: the form
    the translation of a routine runs (its x_ block or its own bytes, trailing no-ops left out).
    With forms64, for the 64-bit translation: an x64_<label> block where one exists, else the 32-bit
    form, which must then do the same in 64-bit code (Check64)."""
    labels = {label for _, label in oper}
    for label in forms64 or {}:
        if label not in labels:
            Fail(f"x86-64 form x64_{label} names no template")
    rows = []
    for name, label in oper:
        if name in kWrittenByTranslator:
            rows.append((name, label, forms[name], -1, -1, 0))
        elif forms64 is not None and label in forms64:
            rows.append((name, label, forms64[label]) + FormFacts(tools, name, forms64[label], kWidth64))
        else:
            form = WithoutTrailingNops(tools, forms[name])
            if forms64 is not None:
                Check64(tools, name, form)
            rows.append((name, label, form) + FormFacts(tools, name, form))
    return rows


def FormTable(rows, width=32):
    """C++ data for a translator: each template's translation form, in table order."""
    out = [f"// The {width}-bit translation form of every template, in table order.",
           "// Written by scripts/gen_tables.py; do not edit.", ""]
    blob = bytearray()
    entries = []
    for name, _, form, first, last, used in rows:
        entries.append((name, len(blob), len(form), first, last, used))
        blob += form
    out += ByteRows("kFormBytes", blob)
    out.append("")
    out.append(f"inline constexpr TranslationForm kForms[{len(entries)}] = {{")
    out.append("    // offset, length, first pop, last push, callee-saved registers used")
    for name, offset, length, first, last, used in entries:
        quoted = name.replace("\\", "\\\\")
        out.append(f"    {{{offset}, {length}, {first}, {last}, {used}}},  // \"{quoted}\"")
    out.append("};")
    return "\n".join(out) + "\n"


def Disassembly(tools, name, data):
    """objdump's Intel-syntax lines for one template's bytes: '  off: bytes   instruction'.
    Fails when the code calls out, returns where it must not, or jumps outside itself."""
    if not data:
        return []
    lines = []
    for offset, hexes, instruction in ObjdumpRows(tools, data):
        instruction = " ".join((instruction or "").split())
        lines.append(f"{int(offset, 16):4x}:  {hexes.upper():<24} {instruction}".rstrip())
        mnemonic = instruction.split(" ")[0]
        if mnemonic in ("call", "lcall", "int", "int3", "ljmp") or (
                mnemonic in ("ret", "retf", "iret") and name not in ("error", "epilog")):
            Fail(f'template "{name}": "{instruction}" at +{int(offset, 16)} breaks the template rules')
        if mnemonic.startswith("j") or mnemonic.startswith("loop"):
            target = re.match(r"^\S+ 0x([0-9a-f]+)$", instruction)
            if not target or not 0 <= int(target.group(1), 16) <= len(data):
                Fail(f'template "{name}": "{instruction}" at +{int(offset, 16)} leaves the template')
    return lines


def RegisterName(number):
    return kWidth32.registers[number] if number >= 0 else "-"


def SavedNames(used):
    return " ".join(register for register, (bit, _) in kWidth32.saved.items() if used & bit) or "-"


def Listing(tools, oper, code, rows, labels):
    out = ["# Code templates of the OPER table in stored order: name, label, length, then the",
           "# bytes with their disassembly. Written by scripts/gen_tables.py; do not edit.", ""]
    offset = 0
    for name, label in oper:
        data = code[name]
        out.append(f'"{name}"  t_{label}  {len(data)} bytes  at {offset}')
        out += ["  " + line for line in Disassembly(tools, name, data)]
        out.append("")
        offset += kOperHeaderSize + len(data)
    out.append(f"{len(oper)} templates, {offset} bytes before the terminator")
    out += ["", "# The 32-bit translation forms: what the translation of a routine runs for each template,",
            "# with the facts the translator takes of it: the register its first pop fills (one the",
            "# translator may hand over instead), the register its last push holds (one it may keep",
            "# there), and the callee-saved registers it uses. A template without an x_ block runs as",
            "# listed above, without the no-ops at its end.", ""]
    for name, label, form, first, last, used in rows:
        if name in kWrittenByTranslator:
            continue
        source = "x_" + label if "x_" + label in labels else "t_" + label
        out.append(f'"{name}"  {source}  {len(form)} bytes  first pop {RegisterName(first)}  '
                   f"last push {RegisterName(last)}  saves {SavedNames(used)}")
        if source.startswith("x_"):
            out += ["  " + line for line in Disassembly(tools, name, form)]
            out.append("")
    return "\n".join(out) + "\n"


def Write(path, data):
    with open(path, "wb") as stream:
        stream.write(data)


def Generate(args):
    oper, func, synm = ReadVocabulary(args.vocabulary)
    code, forms, labels = CutTemplates(args, args.objects, oper)
    rows = FormRows(args, oper, forms)
    os.makedirs(args.out, exist_ok=True)
    Write(os.path.join(args.out, "oper.bin"), OperTable(oper, code))
    Write(os.path.join(args.out, "func.bin"), FuncTable(func))
    Write(os.path.join(args.out, "synm.bin"), SynmTable(synm))
    Write(os.path.join(args.out, "templates.lst"),
          Listing(args, oper, code, rows, labels).encode("ascii"))
    Write(os.path.join(args.out, "stored_oper.inc"), StoredOper(oper, code).encode("ascii"))
    Write(os.path.join(args.out, "forms_x86_32.inc"), FormTable(rows).encode("ascii"))
    if args.forms64:
        rows64 = FormRows(args, oper, forms, CutForms64(args, args.forms64))
        Write(os.path.join(args.out, "forms_x86_64.inc"), FormTable(rows64, 64).encode("ascii"))


def Compare(args):
    with open(args.generated, "rb") as a, open(args.checked, "rb") as b:
        if a.read() == b.read():
            return
    subprocess.run(["diff", "-u", args.checked, args.generated])
    sys.exit(f"The template listing changed. If the change is intended, refresh it with:\n"
             f"  cp {args.generated} {args.checked}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    generate = commands.add_parser("generate")
    generate.add_argument("--vocabulary", required=True)
    generate.add_argument("--out", required=True)
    generate.add_argument("--nm", default="i686-w64-mingw32-nm")
    generate.add_argument("--objcopy", default="i686-w64-mingw32-objcopy")
    generate.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    generate.add_argument("--forms64", help="the x86-64 forms' object: also write forms_x86_64.inc")
    generate.add_argument("--nm64", default="x86_64-w64-mingw32-nm")
    generate.add_argument("--objcopy64", default="x86_64-w64-mingw32-objcopy")
    generate.add_argument("--objdump64", default="x86_64-w64-mingw32-objdump")
    generate.add_argument("objects", nargs="*")
    compare = commands.add_parser("compare")
    compare.add_argument("generated")
    compare.add_argument("checked")
    args = parser.parse_args()
    Generate(args) if args.command == "generate" else Compare(args)


if __name__ == "__main__":
    main()
