#!/usr/bin/env python3
"""apply over a set of images (apply IN... --out-dir D), run through
bin/corvella as a user runs it, with the fixture module: a failing image
among good ones, folders and patterns as IN, the output names and formats,
what is refused before anything runs, --in-place, one loaded module for the
set, a module that fails, and a set stopped by Ctrl-C.

    batch_test.py --build BUILD_DIR --fixtures FIXTURE_DIR

Prints one line per case and 'N passed, N failed' at the end."""
import argparse
import glob
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

from cli_test import LAUNCHER, Harness, gradient, inverted, read_image, write_png


def write_tga(path, width, height, pixels):
    """An uncompressed 24-bit TGA, rows from the top."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0x20)
    body = bytearray()
    for i in range(0, len(pixels), 3):
        body += bytes((pixels[i + 2], pixels[i + 1], pixels[i]))
    with open(path, "wb") as out:
        out.write(header + bytes(body))


def write_bmp(path, width, height, pixels):
    """A 24-bit BMP, rows from the bottom."""
    stride = (width * 3 + 3) & ~3
    rows = b""
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]
            row += bytes((b, g, r))
        rows += bytes(row) + b"\0" * (stride - width * 3)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + rows)


def image_of(index, width=24, height=16):
    """A small RGB image that differs from image to image."""
    base = gradient(width, height, 3)
    return bytes((v + 17 * index) & 0xFF for v in base)


def fresh(h, name):
    folder = h.path(name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def whole_and_filtered(path, source):
    """The output decodes, has the source's size and holds its inversion."""
    try:
        width, height, planes, pixels = read_image(path)
    except (OSError, AssertionError, struct.error, IndexError) as error:
        return f"{os.path.basename(path)} does not decode: {error}"
    if pixels != inverted(source, 3) or planes != 3:
        return f"{os.path.basename(path)} does not hold the filtered image"
    return None


def leftovers(folder):
    return glob.glob(os.path.join(folder, ".qfhost-*"))


def failing_image_cases(h, fixture):
    """One unreadable image among good ones: reported in one line, the others
    written whole, exit 3, and the summary counts."""
    source = fresh(h, "set")
    expected = {}
    for i in range(4):
        expected[f"img{i}.png"] = image_of(i)
        write_png(os.path.join(source, f"img{i}.png"), 24, 16, 3, expected[f"img{i}.png"])
    expected["paint.bmp"] = image_of(7)
    write_bmp(os.path.join(source, "paint.bmp"), 24, 16, expected["paint.bmp"])
    expected["scan.png"] = image_of(8)
    write_tga(os.path.join(source, "scan.tga"), 24, 16, expected["scan.png"])
    with open(os.path.join(source, "broken.png"), "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR")
    with open(os.path.join(source, "notes.txt"), "w") as out:
        out.write("not an image: a folder lists only image files")
    out = h.path("out/nested")
    shutil.rmtree(h.path("out"), ignore_errors=True)
    r = h.run(["apply", source, "--out-dir", out, "--module", fixture])
    lines = [l for l in r.err.splitlines() if l.strip()]
    h.check("a failing image among good ones: exit 3", r.code == 3, f"exit {r.code}: {r.err.strip()!r}")
    h.check("the failing image is reported in one line naming it",
            len([l for l in lines if "broken.png" in l]) == 1 and len(lines) == 2, r.err)
    h.check("the summary line counts written and failed images",
            lines and "6 of 7 images written, 1 failed" in lines[-1], r.err)
    problems = [p for p in (whole_and_filtered(os.path.join(out, name), pixels) for name, pixels in expected.items())
                if p]
    h.check("every good image is written whole and filtered, under its own stem (a TGA as PNG, a BMP as BMP)",
            not problems, "; ".join(problems))
    written = sorted(os.listdir(out)) if os.path.isdir(out) else []
    h.check("nothing else is written: no output for the failing image, no temporary file, the folder made",
            written == sorted(expected), written)
    trace = h.trace()
    selectors = [l for l in trace if l.startswith("selector=")]
    modules = {l for l in trace if l.startswith("module=")}
    h.check("one loaded module for the set: parameters once, then prepare, start, continue, finish per image",
            selectors == ["selector=1"] + ["selector=2", "selector=3", "selector=4", "selector=5"] * 6 and
            len(modules) == 1, f"{selectors} {modules}")
    copy = h.copy_folder_of(next(iter(modules))[len("module="):] if modules else None)
    h.check("the set's run copy is gone afterwards", copy and not os.path.exists(copy), copy)


def name_cases(h, fixture):
    """Patterns and files as IN, --format, output names."""
    source = fresh(h, "names")
    for name in ("a1.png", "a2.png", "b1.png", "photo.v2.png"):
        write_png(os.path.join(source, name), 24, 16, 3, image_of(len(name)))
    out = fresh(h, "names-out")
    r = h.run(["apply", os.path.join(source, "a*.png"), os.path.join(source, "photo.v2.png"), "--out-dir", out,
               "--module", fixture, "--format", "bmp"])
    h.check("a pattern and a file as IN, --format bmp: the matching images, named by their stems",
            r.code == 0 and sorted(os.listdir(out)) == ["a1.bmp", "a2.bmp", "photo.v2.bmp"],
            f"exit {r.code} {r.err.strip()!r} {sorted(os.listdir(out))}")
    problem = whole_and_filtered(os.path.join(out, "a2.bmp"), image_of(len("a2.png")))
    h.check("--format bmp writes BMP files", not problem, problem)
    out = fresh(h, "names-twice")
    r = h.run(["apply", source, os.path.join(source, "b1.png"), "--out-dir", out, "--module", fixture])
    h.check("a file named twice (itself and through its folder) is filtered once",
            r.code == 0 and "4 of 4 images written" in r.err and len(os.listdir(out)) == 4, r.err)
    out = fresh(h, "names-jpg")
    r = h.run(["apply", os.path.join(source, "b1.png"), "--out-dir", out, "--module", fixture, "--format", "jpg"])
    jpg = os.path.join(out, "b1.jpg")
    if r.code == 0:
        with open(jpg, "rb") as f:
            h.check("--format jpg writes a JPEG file", f.read(3) == b"\xff\xd8\xff", os.listdir(out))
    else:
        h.check("--format jpg where this host writes no JPEG: refused with why, exit 2, nothing written",
                r.code == 2 and "JPEG" in r.err and not os.listdir(out), f"exit {r.code} {r.err.strip()!r}")


def refusal_cases(h, fixture):
    """Refused before anything runs: exit 2, one line, nothing written, inputs as they were."""
    source = fresh(h, "refused")
    write_png(os.path.join(source, "a.png"), 24, 16, 3, image_of(1))
    write_bmp(os.path.join(source, "a.bmp"), 24, 16, image_of(2))
    write_png(os.path.join(source, "b.png"), 24, 16, 3, image_of(3))
    os.makedirs(os.path.join(source, "sub"))
    before = {n: open(os.path.join(source, n), "rb").read() for n in ("a.png", "a.bmp", "b.png")}
    a, b = os.path.join(source, "a.png"), os.path.join(source, "b.png")
    out = h.path("refused-out")
    cases = [
        ("an output over its own input without --in-place", [a, "--out-dir", source], "would be written over its input"),
        ("the same folder named another way", [b, "--out-dir", os.path.join(source, "sub", "..")],
         "would be written over its input"),
        ("two inputs with one output name", [a, os.path.join(source, "a.bmp"), "--out-dir", out, "--format", "png"],
         "would both be written as"),
        ("an output over another input, even with --in-place",
         [os.path.join(source, "a.bmp"), a, "--in-place", "--format", "bmp"], "would both be written as"),
        ("an unknown --format", [a, "--out-dir", out, "--format", "gif"], "--format takes png, jpg, bmp or tif"),
        ("--jobs 0", [a, "--out-dir", out, "--jobs", "0"], "--jobs takes a number from 1 to"),
        ("--dialog with a set", [a, "--out-dir", out, "--dialog"], "a set runs without it"),
        ("many inputs without --out-dir", [a, b, out], "many images: --out-dir D"),
        ("--format without --out-dir", [a, "--format", "bmp"], "need --out-dir D"),
        ("a pattern that matches nothing", [os.path.join(source, "z*.png"), "--out-dir", out], "no file matches"),
        ("a wildcard in a folder name", [os.path.join(h.work, "ref*", "a.png"), "--out-dir", out],
         "in the file name only"),
        ("a folder without images", [os.path.join(source, "sub"), "--out-dir", out], "holds no PNG, JPEG, BMP or TGA"),
    ]
    for name, args, message in cases:
        shutil.rmtree(out, ignore_errors=True)
        r = h.run(["apply"] + args + ["--module", fixture])
        lines = [l for l in r.err.splitlines() if l.strip()]
        same = all(open(os.path.join(source, n), "rb").read() == data for n, data in before.items())
        h.check(f"refused: {name}: exit 2, one line, nothing written",
                r.code == 2 and len(lines) == 1 and message in r.err and not os.path.exists(out) and same and
                not h.trace(), f"exit {r.code} {r.err.strip()!r} inputs kept {same}")


def in_place_cases(h, fixture):
    source = fresh(h, "in-place")
    for i in range(3):
        write_png(os.path.join(source, f"p{i}.png"), 24, 16, 3, image_of(i))
    write_tga(os.path.join(source, "t.tga"), 24, 16, image_of(9))
    r = h.run(["apply", source, "--in-place", "--module", fixture])
    problems = [p for p in (whole_and_filtered(os.path.join(source, f"p{i}.png"), image_of(i)) for i in range(3)) if p]
    h.check("--in-place replaces each input with its result", r.code == 0 and not problems,
            f"exit {r.code} {r.err.strip()!r} {problems}")
    with open(os.path.join(source, "t.tga"), "rb") as f:
        tga_kept = f.read(18)[2] == 2
    h.check("--in-place: an input in a format this host does not write stays, its result beside it",
            tga_kept and not whole_and_filtered(os.path.join(source, "t.png"), image_of(9)) and not leftovers(source),
            sorted(os.listdir(source)))


def module_failure_cases(h, fixture):
    """A module that fails stops the set: its exit code and reason, nothing
    written, no temporary file, no run copy left."""
    source = fresh(h, "failing-module")
    for i in range(3):
        write_png(os.path.join(source, f"m{i}.png"), 24, 16, 3, image_of(i))
    cases = [("crashes", "crash", 4, "crashed"), ("cancels at start", "cancel", 1, "cancelled"),
             ("answers -108", "result:-108", 4, "result -108")]
    for name, mode, code, message in cases:
        out = fresh(h, "failing-module-out")
        r = h.run(["apply", source, "--out-dir", out, "--module", fixture], mode=mode)
        copy = h.copy_folder_of(h.traced("module"))
        h.check(f"a module that {name} stops the set: exit {code}, nothing written, no run copy",
                r.code == code and message in r.err and not os.listdir(out) and copy and not os.path.exists(copy),
                f"exit {r.code} {r.err.strip()!r} {os.listdir(out)} copy {copy}")


def interrupt_cases(h, fixture):
    """Ctrl-C in the middle of a set: exit 1, the images finished so far are
    whole and counted, nothing half-written, no run copy left."""
    source = fresh(h, "stop")
    count = 12
    for i in range(count):
        write_png(os.path.join(source, f"s{i:02}.png"), 24, 30, 3, image_of(i, 24, 30))
    out = fresh(h, "stop-out")
    trace = h.path("stop-trace.txt")
    if os.path.exists(trace):
        os.remove(trace)
    env = dict(h.env, FIXTURE_MODE="slow", FIXTURE_TRACE=trace)
    # 30 ms a row: about a second for each image; stopped during the fourth.
    process = subprocess.Popen([LAUNCHER, "apply", source, "--out-dir", out, "--module", fixture, "--jobs", "4"],
                               cwd=h.work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 90
    while time.time() < deadline:
        lines = open(trace).read().splitlines() if os.path.exists(trace) else []
        if len([l for l in lines if l.startswith("continue")]) >= 4:
            break
        time.sleep(0.05)
    time.sleep(0.3)
    process.send_signal(signal.SIGINT)
    try:
        _, err = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
    written = sorted(n for n in os.listdir(out) if not n.startswith("."))
    problems = [p for p in (whole_and_filtered(os.path.join(out, n), image_of(int(n[1:3]), 24, 30)) for n in written)
                if p]
    summary = [l for l in err.splitlines() if "interrupted" in l]
    h.check("Ctrl-C stops the set: exit 1, one line with the counts",
            process.returncode == 1 and len(err.strip().splitlines()) == 1 and summary and
            f"{len(written)} of {count} images written, 0 failed" in summary[0], f"exit {process.returncode} {err!r}")
    h.check("the images finished before Ctrl-C are whole, the rest not written",
            3 <= len(written) < count and not problems, f"{written} {problems}")
    module = next((l.split("=", 1)[1] for l in open(trace).read().splitlines() if l.startswith("module=")), None)
    copy = h.copy_folder_of(module)
    h.check("nothing half-written and no run copy left after Ctrl-C",
            not leftovers(out) and copy and not os.path.exists(copy), f"{leftovers(out)} {copy}")


def png_is_whole(path, width, height, planes):
    """A PNG whose chunks are all there and whose data inflates to every row."""
    with open(path, "rb") as source:
        data = source.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return False
    at, idat, kinds = 8, b"", []
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        kinds.append(kind)
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    try:
        raw = zlib.decompress(idat)
    except zlib.error:
        return False
    return kinds[-1:] == [b"IEND"] and len(raw) == height * (1 + width * planes)


def interrupt_while_writing_cases(h, fixture):
    """Ctrl-C while images are being encoded and written: those put in place
    are whole, the others leave nothing behind."""
    source = fresh(h, "stop-writing")
    side = 1200
    write_png(os.path.join(source, "w00.png"), side, side, 3, os.urandom(side * side * 3))
    count = 16
    for i in range(1, count):
        shutil.copy(os.path.join(source, "w00.png"), os.path.join(source, f"w{i:02}.png"))
    out = fresh(h, "stop-writing-out")
    process = subprocess.Popen([LAUNCHER, "apply", source, "--out-dir", out, "--module", fixture, "--jobs", "4"],
                               cwd=h.work, env=h.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 90
    while time.time() < deadline and not [n for n in os.listdir(out) if not n.startswith(".")]:
        time.sleep(0.02)
    process.send_signal(signal.SIGINT)
    try:
        _, err = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
    written = sorted(n for n in os.listdir(out) if not n.startswith("."))
    broken = [n for n in written if not png_is_whole(os.path.join(out, n), side, side, 3)]
    h.check("Ctrl-C while writing: exit 1, the images put in place whole and counted, no temporary file left",
            process.returncode == 1 and 1 <= len(written) < count and not broken and not leftovers(out) and
            f"{len(written)} of {count} images written" in err,
            f"exit {process.returncode} {err.strip()!r} written {len(written)} broken {broken} left {leftovers(out)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--fixtures", required=True)
    options = parser.parse_args()
    h = Harness(os.path.abspath(options.build), os.path.abspath(options.fixtures))
    fixture = h.fixture("fixture_filter.qfl")
    h.keep_server()
    try:
        for group in (failing_image_cases, name_cases, refusal_cases, in_place_cases, module_failure_cases,
                      interrupt_cases, interrupt_while_writing_cases):
            group(h, fixture)
    finally:
        h.stop_server()
        shutil.rmtree(h.work, ignore_errors=True)
    return h.cases.exit_code()


if __name__ == "__main__":
    sys.exit(main())
