#!/usr/bin/env python3
"""The shape of translations: for each formula of the table, what its translated
code must contain and must not, instruction by instruction (objdump's Intel
syntax), so that a fold or an elision that stops happening fails here even
though every result stays the same.

    translation_shape_test.py --build BUILD_DIR --objdump OBJDUMP

ROUTINE is the routine of its own; BODY is plane 0's body in a row routine
whose three planes all run the formula (the row keeps the input cursor in
EBX, and ESI and EBP for x and the output when the forms leave them free);
ROW is that row routine whole, with what its planes share (SHARED_CASES).
Patterns are regular expressions, searched in each instruction. The 64-bit
build's translations are held to the same table, disassembled as x86-64
code, with the registers of that width (WIDE_PATTERNS): the state in RDI,
the row's input cursor in R13, x in a callee-saved register the forms leave free."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")  # CORVELLA_WINEARCH says the prefix's width

ROUTINE, BODY, ROW = "routine", "body", "row"
SATURATION = r"^sar eax,0x1f$"  # the clamp of a body's value into 0..255
INPUT_BYTE = r"^movzx eax,BYTE PTR \[ebx\+0x0\]$"  # the pixel's byte 0, read from the input row

# The patterns that name a register of the 32-bit layout, as the 64-bit one has them.
# (x is in whichever of EBX, ESI and EBP the planes' forms leave free.)
WIDE_PATTERNS = [
    (r"\[edi\+eax\*1\+", r"\[rdi\+rax\*1\+"),
    (r"\[edi", r"\[rdi"),
    (r"\[eax\+", r"\[rax\+"),
    (r"\[ebx\+", r"\[r13\+"),
    (r"\[esi\+eax\*1\+", r"\[r13\+rax\*1\+"),  # the input cursor, with an offset
    (r"^mov eax,esi$", r"^mov eax,e(bx|si|bp)$"),
    (r"^mov eax,ebx$", r"^mov eax,e(bx|si|bp)$"),
    (r"^sub eax,ebp$", r"^sub eax,e(bx|si|bp)$"),
    (r"^lea ebp,\[ebp\+eax\*2\+0x0\]$", r"^lea r8d,\[r8\+rax\*2\]$"),  # the constant cnv's sum in R8D
    (r"^lea ebp,\[ebp\+eax\*4\+0x0\]$", r"^lea r8d,\[r8\+rax\*4\]$"),
    (r"^lea ebp,\[ebp\+eax\*8\+0x0\]$", r"^lea r8d,\[r8\+rax\*8\]$"),
    (r"^push eax$", r"^push rax$"),
    (r"^pop eax$", r"^pop rax$"),
]


def widen(pattern):
    for narrow, wide in WIDE_PATTERNS:
        pattern = pattern.replace(narrow, wide)
    return pattern


# formula, translation, must contain, must not contain
CASES = [
    # Division and remainder by a constant: a multiply by the reciprocal, no idiv.
    ("x / 7", ROUTINE, [r"^imul ecx$", r"^sar edx,0x"], [r"idiv", r"^push 0x7$"]),
    ("x % 7", ROUTINE, [r"^imul eax,eax,0x7$"], [r"idiv"]),
    ("x / 1000", ROUTINE, [r"^imul ecx$"], [r"idiv"]),
    ("x / 8", ROUTINE, [r"^sar eax,0x3$"], [r"idiv", r"imul"]),
    ("x / 0", ROUTINE, [r"^xor eax,eax$"], [r"idiv"]),
    ("x / y", ROUTINE, [r"idiv"], []),  # no constant: the form itself
    # A constant operand is folded into the instruction, right or left.
    ("x + 5", ROUTINE, [r"^add eax,0x5$"], [r"^push 0x5$"]),
    ("x * 5", ROUTINE, [r"^imul eax,eax,0x5$"], [r"^push 0x5$"]),
    ("x << 3", ROUTINE, [r"^shl eax,0x3$"], [r"^push 0x3$", r"cl"]),
    ("x >= 9", ROUTINE, [r"^cmp eax,0x9$", r"^setge al$"], [r"^push 0x9$"]),
    ("5 + c", BODY, [r"^add eax,0x5$"], [r"^push"]),  # a constant left operand, under a value held
    ("5 - c", BODY, [r"^neg eax$", r"^add eax,0x5$"], [r"^push"]),
    ("5 < c", BODY, [r"^cmp eax,0x5$", r"^setg al$"], [r"^push"]),
    ("z + 7", BODY, [r"^add eax,0x7$"], [r"\[edi"]),
    # A form's last push is held in its register for the next form's first pop.
    ("-x", ROUTINE, [r"^neg eax$"], [r"^push eax$", r"^pop eax$"]),
    # A byte-valued result skips the saturation; any other gets it.
    ("c < 100", BODY, [r"^setl al$"], [SATURATION]),
    ("!c", BODY, [], [SATURATION]),
    ("map(0, c)", BODY, [], [SATURATION]),
    ("src(x, y, 0)", BODY, [], [SATURATION]),
    ("c", BODY, [], [SATURATION]),
    ("c * 2", BODY, [SATURATION], []),
    ("c + 1", BODY, [SATURATION], []),
    # A row body reads c, r, g and b straight from the input row, z and the
    # area's origin as constants.
    ("c", BODY, [INPUT_BYTE], [r"\[edi"]),
    ("r", BODY, [INPUT_BYTE], [r"\[edi"]),
    ("b", BODY, [r"^movzx eax,BYTE PTR \[ebx\+0x2\]$"], [r"\[edi"]),
    ("xmin + ymin + zmin", BODY, [r"^add eax,0x0$"], [r"\[edi"]),
    ("x", BODY, [r"^mov eax,esi$"], [r"\[edi"]),
    # The routine of its own reads them from the state.
    ("c", ROUTINE, [r"\[edi"], [r"ebx"]),
    # "cnv" with constant operands in a row: straight-line code, the weights as
    # immediates or shifts, the divisor as a multiply; otherwise its form.
    ("cnv(1, 2, 1, 2, 4, 2, 1, 2, 1, 16)", BODY,
     [r"^lea ebp,\[ebp\+eax\*4\+0x0\]$", r"^lea ebp,\[ebp\+eax\*2\+0x0\]$", r"^shr eax,0x4$"],
     [r"idiv", r"^push", r"cdq", r"^shl"]),
    ("cnv(8, 16, 1, 1, 1, 1, 1, 1, 1, 32)", BODY, [r"^lea ebp,\[ebp\+eax\*8\+0x0\]$", r"^shl eax,0x4$"], [r"idiv"]),
    # A sum that can be negative (a negative weight, or one so large that it wraps) is rounded toward zero.
    ("cnv(1, 2, 1, 2, 4, 2, 1, 2, 0xFFFFFFFF, 16)", BODY, [r"^cdq$", r"^sar eax,0x4$"], [r"idiv"]),
    ("cnv(1, 2, 1, 2, 8421504, 2, 1, 2, 1, 16)", BODY, [r"^cdq$", r"^sar eax,0x4$"], [r"idiv"]),
    ("cnv(1, 1, 1, 1, 5, 1, 1, 1, 1, 13)", BODY, [r"^imul eax,eax,0x5$", r"^imul ecx$"], [r"idiv", r"^push"]),
    ("cnv(1, 1, 1, 1, x, 1, 1, 1, 1, 9)", BODY, [r"idiv"], []),
    ("cnv(1, 2, 1, 2, 4, 2, 1, 2, 1, 16)", ROUTINE, [r"idiv"], []),
    # What the translation knows of values: a byte and a constant table make
    # "map" one load; a column and a row inside the area for every pixel make
    # "src" a read without tests; a value known to lie in 0..255 is stored
    # unsaturated. Where a fact is missing, the form and its tests stay.
    ("map(0, c)", BODY, [r"^movzx eax,BYTE PTR \[edi\+eax\*1\+0x178\]$"], [r"cmov", r"^cmp ecx,0x3$"]),
    ("map(3, c / 2)", BODY, [r"^movzx eax,BYTE PTR \[edi\+eax\*1\+0x478\]$"], [r"cmov", r"^cmp ecx,0x3$"]),
    ("map(4, c)", BODY, [r"^cmp ecx,0x3$"], []),
    ("map(1, c * 2)", BODY, [r"^cmovg"], []),
    ("src(X - 1 - x, y, z)", BODY, [r"^imul eax,DWORD PTR \[edi\+0x60\]$"], [r"^j", r"^cmp"]),
    ("src(x, Y - 1 - y, 2)", BODY, [r"^movzx eax,BYTE PTR \[eax\+0x2\]$"], [r"^j", r"^cmp"]),
    # In the loop's own row, the byte is read at a step from the input cursor.
    ("src(X - 1 - x, y, z)", BODY, [r"^movzx eax,BYTE PTR \[esi\+eax\*1\+0x0\]$"], [r"0x45a0\]", r"0x45a8\]"]),
    ("src(X - 1 - x, y, z)", ROUTINE, [r"^jge"], []),
    ("src(x + 1, y, z)", BODY, [r"^jge"], []),
    ("src(X - 1 - x, y, 3)", BODY, [r"^jae"], []),
    ("c * 3 / 4 + 32", BODY, [], [SATURATION]),
    ("(c & 127) + 128", BODY, [], [SATURATION]),
    ("c * 3 / 2", BODY, [SATURATION], []),
    # A dividend known to be 0 or more needs no rounding toward zero.
    ("c / 4", BODY, [r"^shr eax,0x2$"], [r"cdq"]),
    ("(c - 1) / 4", BODY, [r"^cdq$"], []),
    ("c / 7", BODY, [r"^imul ecx$"], [r"^shr eax,0x1f$"]),
    ("(c - 1) / 7", BODY, [r"^shr eax,0x1f$"], []),
    # x in the loop's register is held over a value and folded into its operator.
    ("X - 1 - x", BODY, [r"^sub eax,ebp$"], [r"^push"]),
    # A comma drops its left operand without code.
    ("3, x", ROUTINE, [], [r"^push 0x3$", r"^pop eax$"]),
]

# What the planes of a row share: the instructions that match the pattern in
# the row routine whose three planes run the formula, counted, in 32 and in
# 64 bits. The 64-bit row keeps the values that plane 0 computes from a
# beginning that is the same in every plane in registers no form uses, and
# the other planes start from them; the 32-bit row has no register to spare.
ANGLE = r"WORD PTR \[[er]di\+[er]ax\*2\+0xd76\]"   # the angle's read of its table, once for each angle
MAGNITUDE = r"WORD PTR \[[er]di\+[er]ax\*2\+0x1578\]"  # the magnitude's
STEP = r"^sbb "  # a constant cnv's step to a neighbour: four for each pixel it works them out for
SHARED_CASES = [
    # Nothing of the plane: the whole formula once, its value stored to each plane.
    ("c2d(x - X / 2, y - Y / 2) / 4 + c2m(x - X / 2, y - Y / 2) / 8", ANGLE, 3, 1),
    ("c2d(x - X / 2, y - Y / 2) / 4 + c2m(x - X / 2, y - Y / 2) / 8", MAGNITUDE, 3, 1),
    # The angle and the magnitudes once; the read of each plane in its own body.
    ("rad(d + m / 8, m, z)", ANGLE, 3, 1),
    ("rad(d + m / 8, m, z)", MAGNITUDE, 6, 1),
    ("rad(d + m / 8, m, z)", r"^movzx eax,BYTE PTR \[(e|r)ax\]$", 3, 3),
    # The plane's own byte ends what is shared.
    ("d + c", ANGLE, 3, 1),
    ("d * z + d", ANGLE, 6, 3),
    # A draw of the generator or a cell changes state: each plane does its own (what
    # comes before the cell's "put" is still shared).
    ("rnd(0, 9) + d", ANGLE, 3, 3),
    ("put(0, d) + d", ANGLE, 6, 4),
    ("get(0) + d", ANGLE, 3, 3),
    # Within a body, "d" and "m" once each, where a keep register is left for them.
    ("rnd(0, 9) + d + d * m + m", ANGLE, 6, 3),
    ("rnd(0, 9) + d + d * m + m", MAGNITUDE, 6, 3),
    # Plane 0's constant "cnv"s work out the steps to the neighbours, the other planes'
    # read them, unless a form takes the registers that keep them.
    ("cnv(1, 2, 1, 2, 4, 2, 1, 2, 1, 16)", STEP, 12, 4),
    ("cnv(1, 2, 1, 2, 4, 2, 1, 2, 1, 16) + cnv(0, 1, 0, 1, 0xFFFFFFFC, 1, 0, 1, 0, 1)", STEP, 24, 8),
    ("cnv(1, 2, 1, 2, 4, 2, 1, 2, 1, 16) + i", STEP, 12, 12),
]


def translations(build, formulas):
    """formula -> {ROUTINE: bytes, BODY: bytes}, by one run of the listing program."""
    env = dict(os.environ, CORVELLA_BUILD=build)
    program = os.path.join(build, "bin", "translation_listing.exe")
    done = subprocess.run([WINE_RUN, program] + formulas, env=env, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        sys.exit(f"translation_listing.exe failed ({done.returncode}): {done.stderr}")
    lines = done.stdout.splitlines()
    found = {}
    for k, formula in enumerate(formulas):
        status, routine, body, row = lines[4 * k:4 * k + 4]
        assert status == "formula compiled", f"{formula!r}: {status}"
        found[formula] = {ROUTINE: bytes.fromhex(routine.split(" ", 1)[1].strip()),
                          BODY: bytes.fromhex(body.split(" ", 1)[1].strip()),
                          ROW: bytes.fromhex(row.split(" ", 1)[1].strip())}
    return found


def pe_width(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    return 64 if int.from_bytes(data[pe + 4:pe + 6], "little") == 0x8664 else 32


def disassemble(objdump, code, machine):
    """The instructions of code, one string each, as objdump writes them."""
    with tempfile.NamedTemporaryFile(suffix=".bin") as raw:
        raw.write(code)
        raw.flush()
        out = subprocess.run([objdump, "-D", "-b", "binary", "-m", machine, "-M", "intel", raw.name],
                             capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        match = re.match(r"^\s*[0-9a-f]+:\t[0-9a-f ]+\t(.*)$", line)
        if match:
            found.append(" ".join(match.group(1).split()))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--objdump", required=True)
    options = parser.parse_args()
    formulas = sorted({formula for formula, *_ in CASES + SHARED_CASES})
    code = translations(os.path.abspath(options.build), formulas)
    wide = pe_width(os.path.join(options.build, "bin", "translation_listing.exe")) == 64
    failed = 0
    for formula, which, must, must_not in CASES:
        if wide:
            must, must_not = [widen(p) for p in must], [widen(p) for p in must_not]
        instructions = disassemble(options.objdump, code[formula][which], "i386:x86-64" if wide else "i386")
        faults = []
        if not instructions:
            faults.append("no translation")
        faults += [f"has no {pattern}" for pattern in must
                   if not any(re.search(pattern, i) for i in instructions)]
        faults += [f"has {i!r}" for pattern in must_not for i in instructions if re.search(pattern, i)]
        if faults:
            failed += 1
            print(f"FAILED  {formula!r} ({which}): " + "; ".join(faults))
            print("        " + "\n        ".join(instructions))
        else:
            print(f"ok      {formula!r} ({which})")
    for formula, pattern, narrow, wide_count in SHARED_CASES:
        instructions = disassemble(options.objdump, code[formula][ROW], "i386:x86-64" if wide else "i386")
        expected = wide_count if wide else narrow
        found = sum(1 for i in instructions if re.search(pattern, i))
        if not instructions or found != expected:
            failed += 1
            print(f"FAILED  {formula!r} ({ROW}): {found} of {pattern}, not {expected}")
            print("        " + "\n        ".join(instructions))
        else:
            print(f"ok      {formula!r} ({ROW}): {found} of {pattern}")
    print(f"{len(CASES) + len(SHARED_CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
