#!/usr/bin/env python3
"""The command line of the substitute host, run through bin/corvella as a user
runs it: bad input and the exit codes, the protocol with fixture modules
(results, cancellation, crashes, Ctrl-C), headless runs on the patched run
copy, --area, alpha images, the filters listing, about and --dialog under a
display, and the real module when it is built.

    cli_test.py --build BUILD_DIR --fixtures FIXTURE_DIR

    cli_test.py --build BUILD_DIR --fixtures FIXTURE_DIR [--groups G,...] [--except G,...]

Prints one line per case and 'N passed, N failed, N skipped' at the end;
--groups runs only the named groups of cases, --except all but those (CTest
runs them in entries of their own, side by side). A skipped case makes the run count as skipped
(case_outcome.py)."""
import argparse
import concurrent.futures
import glob
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import image_corpus

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from case_outcome import Cases, add_group_options, chosen_groups  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LAUNCHER = os.path.join(ROOT, "bin", "corvella")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")

# ---------------------------------------------------------------- images


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_png(path, width, height, planes, pixels):
    rows = b"".join(b"\0" + pixels[y * width * planes:(y + 1) * width * planes] for y in range(height))
    color = {3: 2, 4: 6}[planes]
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))
    with open(path, "wb") as out:
        out.write(data)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def read_png(path):
    with open(path, "rb") as source:
        data = source.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, color = header[:4]
    assert depth == 8 and color in (2, 6), header
    planes = 3 if color == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * planes
    out, previous, at = bytearray(), bytearray(stride), 0
    for _ in range(height):
        kind, row = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = row[i - planes] if i >= planes else 0
            b, c = previous[i], previous[i - planes] if i >= planes else 0
            row[i] = (row[i] + [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]) & 0xFF
        out += row
        previous = row
    return width, height, planes, bytes(out)


def read_bmp(path):
    """The 24-bit and 32-bit (bit-field) bitmaps the host writes, as RGB(A) top down."""
    with open(path, "rb") as source:
        data = source.read()
    assert data[:2] == b"BM", "not a BMP"
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    planes = bits // 8
    stride = (width * planes + 3) & ~3
    out = bytearray()
    for y in range(abs(height)):
        source_row = abs(height) - 1 - y if height > 0 else y
        row = data[offset + source_row * stride:offset + source_row * stride + width * planes]
        for x in range(width):
            p = row[x * planes:(x + 1) * planes]
            out += bytes((p[2], p[1], p[0])) + (bytes((p[3],)) if planes == 4 else b"")
    return width, height, planes, bytes(out)


def read_image(path):
    return read_png(path) if path.lower().endswith(".png") else read_bmp(path)


def gradient(width, height, planes):
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes(((x * 9 + y) & 0xFF, (y * 7 + 3 * x) & 0xFF, (x * y) & 0xFF, (40 + 5 * x) & 0xFF)[:planes])
    return bytes(pixels)


# ---------------------------------------------------------------- running


class Run:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err


class Harness:
    def __init__(self, build, fixtures):
        self.build = build
        self.fixtures = fixtures
        self.work = tempfile.mkdtemp(prefix="qfhost-cli-")
        self.cases = Cases()
        self.prefix = os.path.join(build, "wineprefix")
        self.env = dict(os.environ, CORVELLA_BUILD=build)
        for key in ("FIXTURE_MODE", "FIXTURE_TRACE", "FIXTURE_DUMP"):
            self.env.pop(key, None)

    def keep_server(self):
        """A Wine process that lives as long as the cases, started without our
        pipes: the first Wine program of a server session starts Wine's own
        system programs, which inherit its output pipes and would hold a case
        open for as long as they run."""
        self.keeper = subprocess.Popen([WINE_RUN, self.fixture("dialog_closer.exe"), "no such dialog", "1800"],
                                       env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        # Once a first program without our pipes has run, those system programs are up.
        subprocess.run([LAUNCHER, "--help"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)

    def stop_server(self):
        self.keeper.terminate()
        self.keeper.wait()

    def path(self, name):
        return os.path.join(self.work, name)

    def run(self, args, mode=None, cwd=None, timeout=120):
        env = dict(self.env, FIXTURE_TRACE=self.path("trace.txt"), FIXTURE_DUMP=self.path("dump.bin"))
        if mode:
            env["FIXTURE_MODE"] = mode
        for name in ("trace.txt", "dump.bin"):
            if os.path.exists(self.path(name)):
                os.remove(self.path(name))
        try:
            done = subprocess.run([LAUNCHER] + args, cwd=cwd or self.work, env=env, capture_output=True, text=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            return Run(-1, "", f"timed out after {timeout} s")
        return Run(done.returncode, done.stdout, done.stderr)

    def run_parallel(self, arg_lists, timeout=120):
        """Runs without a trace, four at a time; the Runs in the order given."""
        env = dict(self.env)
        def one(args):
            try:
                done = subprocess.run([LAUNCHER] + args, cwd=self.work, env=env, capture_output=True, text=True,
                                      timeout=timeout)
            except subprocess.TimeoutExpired:
                return Run(-1, "", f"timed out after {timeout} s")
            return Run(done.returncode, done.stdout, done.stderr)
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            return list(pool.map(one, arg_lists))

    def trace(self):
        try:
            with open(self.path("trace.txt")) as source:
                return source.read().splitlines()
        except FileNotFoundError:
            return []

    def traced(self, key):
        """The value of key=... on the trace's first line that has it."""
        for line in self.trace():
            for part in line.split(" "):
                if part.startswith(key + "="):
                    return part[len(key) + 1:]
        return None

    def copy_folder_of(self, windows_path):
        """The Unix folder of a run copy named by its Windows path on drive C."""
        if not windows_path or not windows_path.upper().startswith("C:\\"):
            return None
        return os.path.dirname(os.path.join(self.prefix, "drive_c", *windows_path[3:].split("\\")))

    def check(self, name, condition, detail=""):
        self.cases.check(name, condition, detail)

    def skip(self, name, why, required=True):
        """required=False: the machine may lack what the case needs (the right to mount)."""
        self.cases.skip(required)
        print(f"skipped {name}: {why}", flush=True)

    def fixture(self, name):
        return os.path.join(self.fixtures, name)


def one_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return len(lines) == 1


def expect_failure(h, name, args, code, message, mode=None, output="out.png", lines=1):
    """A failing run: its exit code, its message, and nothing written."""
    target = h.path(output)
    if os.path.exists(target):
        os.remove(target)
    leftovers_before = set(glob.glob(h.path(".qfhost-*")))
    r = h.run(args, mode=mode)
    copy = h.copy_folder_of(h.traced("module"))
    problems = []
    if r.code != code:
        problems.append(f"exit {r.code}, wanted {code}")
    if message not in r.err:
        problems.append(f"stderr lacks {message!r}")
    if lines and len([l for l in r.err.splitlines() if l.strip()]) != lines:
        problems.append(f"{lines} line(s) wanted on stderr")
    if os.path.exists(target):
        problems.append("the output was written")
    if set(glob.glob(h.path(".qfhost-*"))) - leftovers_before:
        problems.append("a temporary output file was left")
    if copy and os.path.exists(copy):
        problems.append(f"the run copy's folder {copy} was left")
    h.check(name, not problems, "; ".join(problems) + f"\n        stderr: {r.err.strip()!r}")
    return r


# ---------------------------------------------------------------- cases


def launcher_cases(h):
    env = dict(h.env, CORVELLA_BUILD=h.path("no-build"))
    done = subprocess.run([LAUNCHER, "--help"], env=env, capture_output=True, text=True, timeout=60)
    h.check("the launcher without a build says to run make first: exit 3",
            done.returncode == 3 and "run make first" in done.stderr and one_line(done.stderr), done.stderr)


def usage_cases(h):
    r = h.run([])
    h.check("no command: usage on stderr, exit 2", r.code == 2 and "usage:" in r.err, r.err)
    r = h.run(["--help"])
    h.check("--help: usage with every command and the exit codes, exit 0",
            r.code == 0 and all(w in r.out for w in ("apply IN OUT", "about", "filters", "check", "exit codes")),
            r.out)
    listed = [line.split()[0] for line in r.out.splitlines()
              if line.startswith("  ") and line[2:3].isalpha() and line[2:3].islower()]
    refused = [word for word in listed if "unknown command" in h.run([word, "--help"]).err]
    h.check("--help lists only commands that exist",
            "apply" in listed and "check" in listed and not refused, f"listed {listed}, refused {refused}")
    r = h.run(["apply", "--help"])
    h.check("apply --help, exit 0", r.code == 0 and "--area" in r.out, r.out)
    image = h.path("in.png")
    fixture = h.fixture("fixture_filter.qfl")
    rows = [
        ("unknown command", ["frobnicate"], 2, "unknown command 'frobnicate'"),
        ("apply without images", ["apply"], 2, "needs an input and an output"),
        ("apply without output", ["apply", image], 2, "needs an input and an output"),
        ("three images", ["apply", image, "out.png", "more.png"], 2, "third"),
        ("unknown option", ["apply", image, "out.png", "--bogus"], 2, "unknown option --bogus"),
        ("option without value", ["apply", image, "out.png", "-r"], 2, "-r needs a value"),
        ("output of no written format", ["apply", image, "out.gif"], 2, "must end in .png, .jpg, .bmp or .tif"),
        ("slider number 8", ["apply", image, "out.png", "--ctl", "8=1"], 2, "slider number must be 0 to 7"),
        ("slider value 256", ["apply", image, "out.png", "--ctl", "0=256"], 2, "value must be 0 to 255"),
        ("slider value -1", ["apply", image, "out.png", "--ctl", "0=-1"], 2, "value must be 0 to 255"),
        ("slider without value", ["apply", image, "out.png", "--ctl", "3"], 2, "--ctl wants K=V"),
        ("area outside the image", ["apply", image, "out.png", "--module", fixture, "--area", "0,0,100,10"], 2,
         "lies outside the 40 x 30 image"),
        ("empty area", ["apply", image, "out.png", "--module", fixture, "--area", "5,5,5,9"], 2, "is empty"),
        ("area of three numbers", ["apply", image, "out.png", "--area", "1,2,3"], 2, "TOP,LEFT,BOTTOM,RIGHT"),
        ("area with a word", ["apply", image, "out.png", "--area", "1,2,x,4"], 2, "'x' is not a number"),
        ("no thread", ["apply", image, "out.png", "--threads", "0"], 2, "--threads takes a number from 1 to 64"),
        ("65 threads", ["apply", image, "out.png", "--threads", "65"], 2, "--threads takes a number from 1 to 64"),
        ("threads as a word", ["bench", "-f", "c=c", "--threads", "all"], 2, "--threads takes a number from 1 to 64"),
        ("edit without an output image", ["edit", image], 2, "edit needs an input and an output image"),
        ("edit with a third image", ["edit", image, "out.png", "more.png"], 2, "'more.png' is a third"),
        ("edit with an unknown option", ["edit", image, "out.png", "--bogus"], 2, "edit: unknown option --bogus"),
        ("about with a stray argument", ["about", "x"], 2, "unknown argument x"),
        ("filters with a stray argument", ["filters", "--bogus"], 2, "unknown argument --bogus"),
    ]
    for name, args, code, message in rows:
        expect_failure(h, name, args, code, message)


def file_cases(h):
    with open(h.path("text.png"), "w") as out:
        out.write("this is not an image\n")
    with open(h.path("cut.png"), "wb") as out, open(h.path("in.png"), "rb") as source:
        out.write(source.read()[:60])
    os.makedirs(h.path("folder.png"), exist_ok=True)
    fixture = h.fixture("fixture_filter.qfl")
    rows = [
        ("missing image", ["apply", h.path("missing.png"), "out.png", "--module", fixture], 3, "cannot open"),
        ("a text file as image", ["apply", h.path("text.png"), "out.png", "--module", fixture], 3,
         "not a PNG, JPEG, BMP or TGA image"),
        ("a cut PNG", ["apply", h.path("cut.png"), "out.png", "--module", fixture], 3, "cannot read the image"),
        ("a folder as image", ["apply", h.path("folder.png"), "out.png", "--module", fixture], 3, "is a folder"),
        ("output into a missing folder", ["apply", h.path("in.png"), h.path("nowhere/out.png"), "--module", fixture],
         3, "cannot create"),
    ]
    for name, args, code, message in rows:
        expect_failure(h, name, args, code, message)
    # The widest image a host rectangle holds runs; one pixel more is refused before anything runs.
    write_png(h.path("wide.png"), 32767, 3, 3, gradient(32767, 3, 3))
    write_png(h.path("wider.png"), 32768, 2, 3, bytes(32768 * 2 * 3))
    r = h.run(["apply", "wide.png", "wide.bmp", "--module", fixture])
    h.check("an image 32767 pixels wide runs to its last column",
            r.code == 0 and h.traced("filterArea") == "0,0,3,32767" and
            read_image(h.path("wide.bmp"))[3][-3:] == inverted(gradient(32767, 3, 3)[-3:], 3), r.err)
    expect_failure(h, "an image 32768 pixels wide: exit 3", ["apply", "wider.png", "out.png", "--module", fixture], 3,
                   "larger than the 32767 x 32767 a host rectangle holds")
    # A failed run leaves an existing output as it was.
    keep = h.path("keep.png")
    with open(keep, "w") as out:
        out.write("keep")
    r = h.run(["apply", h.path("in.png"), keep, "--module", fixture], mode="result:-108")
    with open(keep) as source:
        h.check("a failed run leaves an existing output untouched", r.code == 4 and source.read() == "keep", r.err)


def module_cases(h):
    with open(h.path("notdll.qfl"), "w") as out:
        out.write("MZ is not enough to be a DLL\n")
    image = h.path("in.png")
    fixture = h.fixture("fixture_filter.qfl")
    rows = [
        ("a text file as module", ["--module", h.path("notdll.qfl")], None, "not a Windows module"),
        ("a DLL without ENTRYPOINT1", ["--module", h.fixture("fixture_noentry.qfl")], None,
         "has no entry point ENTRYPOINT1"),
        ("a missing module", ["--module", h.path("missing.qfl")], None, "no such file"),
        ("result -108", ["--module", fixture], "result:-108", "result -108 (out of memory or no parameter record)"),
        ("result -30100", ["--module", fixture], "result:-30100", "result -30100 (selector not supported)"),
        ("another negative result", ["--module", fixture], "result:-7", "result -7 (module error -7)"),
        ("a module that crashes", ["--module", fixture], "crash", "the filter module crashed"),
        ("a module that writes past its rows", ["--module", fixture], "overwrite", "wrote past the rows"),
        ("a module asking for a fourth plane of RGB", ["--module", fixture], "badplanes", "planes 0..3 of an image with 3"),
    ]
    for name, extra, mode, message in rows:
        expect_failure(h, name + ": exit 4", ["apply", image, "out.png"] + extra, 4, message, mode=mode)
    for name, extra in [("about", ["about", "--module", h.path("notdll.qfl")]),
                        ("about without entry point", ["about", "--module", h.fixture("fixture_noentry.qfl")])]:
        expect_failure(h, name + ": exit 4", extra, 4, "cannot load" if "notdll" in extra[-1] else "ENTRYPOINT1")
    r = expect_failure(h, "cancelled at start: exit 1", ["apply", image, "out.png", "--module", fixture], 1,
                       "cancelled", mode="cancel")


def pixels_equal(h, name, path, width, height, planes, expected):
    try:
        got = read_image(path)
    except (OSError, AssertionError) as error:
        h.check(name, False, str(error))
        return
    if got[:3] != (width, height, planes):
        h.check(name, False, f"size {got[:3]}, wanted {(width, height, planes)}")
        return
    bad = [i for i in range(len(expected)) if got[3][i] != expected[i]]
    h.check(name, not bad, f"{len(bad)} bytes differ, first at byte {bad[0] if bad else 0}: "
                           f"{got[3][bad[0]] if bad else 0} for {expected[bad[0]] if bad else 0}")


def inverted(pixels, planes, keep_alpha=True, area=None, width=0):
    out = bytearray(pixels)
    for i in range(len(out)):
        plane = i % planes
        if area:
            pixel = i // planes
            x, y = pixel % width, pixel // width
            top, left, bottom, right = area
            if not (top <= y < bottom and left <= x < right):
                continue
        if plane < 3 or not keep_alpha:
            out[i] = 255 - out[i]
    return bytes(out)


def protocol_cases(h):
    fixture = h.fixture("fixture_filter.qfl")
    rgb = gradient(40, 30, 3)
    r = h.run(["apply", "in.png", "out.bmp", "--module", fixture, "--quiet"])
    h.check("apply IN OUT with relative paths: exit 0, nothing printed", r.code == 0 and not r.err.strip(), r.err)
    pixels_equal(h, "RGB image: same size, inverted by the module", h.path("out.bmp"), 40, 30, 3, inverted(rgb, 3))
    trace = h.trace()
    h.check("selector order parameters, prepare, start, continue, finish",
            [l for l in trace if l.startswith("selector=")] == [f"selector={s}" for s in (1, 2, 3, 4, 5)], trace)
    h.check("RGB: three planes, alpha flags 0, colour mode passed",
            h.traced("planeCount") == "3" and h.traced("alpha") == "0,0,0" and h.traced("colorMode") == "3", trace)
    line = next((l for l in trace if l.startswith("continue")), "")
    values = dict(part.split("=") for part in line.split(" ")[1:]) if line else {}
    h.check("continue gets the whole image at a stride larger than the row",
            values.get("area") == "0,0,30,40" and int(values.get("inStride", 0)) > int(values.get("row", 0)) and
            values.get("outStride") == values.get("inStride"), line)
    h.check("the run is on a standalone copy without dialog in a temporary folder",
            h.traced("standalone") == "1" and h.traced("hasDialog") == "0" and
            "qfhost-" in (h.traced("module") or ""), trace)
    copy = h.copy_folder_of(h.traced("module"))
    h.check("the run copy and its folder are gone afterwards", copy and not os.path.exists(copy), copy)

    rgba = gradient(40, 30, 4)
    write_png(h.path("alpha.png"), 40, 30, 4, rgba)
    r = h.run(["apply", h.path("alpha.png"), h.path("out.png"), "--module", fixture])
    h.check("RGBA image with absolute paths: exit 0", r.code == 0, r.err)
    pixels_equal(h, "RGBA image: four planes written, alpha kept by its formula", h.path("out.png"), 40, 30, 4,
                 inverted(rgba, 4))
    h.check("RGBA: four planes and all three alpha flags",
            h.traced("planeCount") == "4" and h.traced("alpha") == "1,1,1", h.trace())

    r = h.run(["apply", "in.png", "area.bmp", "--module", fixture, "--area", "5,7,20,31"])
    pixels_equal(h, "--area: filtered inside, the pixels outside stay", h.path("area.bmp"), 40, 30, 3,
                 inverted(rgb, 3, area=(5, 7, 20, 31), width=40))
    h.check("--area becomes the filter area, with a selection",
            h.traced("filterArea") == "5,7,20,31" and h.traced("hasMask") == "1", h.trace())


def headless_cases(h):
    fixture = h.fixture("fixture_filter.qfl")
    probe = h.run(["check", "--module", fixture, "1"])
    if probe.code != 0:
        h.skip("formulas and sliders for the run", "the fixture carries no formula tables: " + probe.err.strip())
        return
    rgb = gradient(40, 30, 3)
    r = h.run(["apply", "in.png", "set.bmp", "--module", fixture, "-r", "12", "-g", "ctl(3)", "--ctl", "3=99",
               "--ctl", "6=0"])
    h.check("-r, -g and --ctl: exit 0", r.code == 0, r.err)
    expected = bytearray(inverted(rgb, 3))
    expected[0::3] = bytes([12]) * (40 * 30)
    expected[1::3] = bytes([99]) * (40 * 30)
    pixels_equal(h, "the run's formulas and slider values reach the module's record", h.path("set.bmp"), 40, 30, 3,
                 bytes(expected))
    h.check("the stored formulas and sliders stay for what is not given",
            h.traced("sliders") == "10,20,30,99,50,60,0,80" and
            "formula2=255-b" in h.trace() and "formula0=12" in h.trace(), h.trace())
    r = expect_failure(h, "a formula that does not compile: exit 2, with its plane and marked span",
                       ["apply", "in.png", "out.png", "--module", fixture, "-b", "1 + (2"], 2, "B formula (-b)",
                       lines=0)
    h.check("the failing formula is shown with a caret under the span", "1 + (2" in r.err and "^" in r.err, r.err)
    h.check("nothing ran for a formula that does not compile", not h.trace(), h.trace())
    r = h.run(["apply", "in.png", "threads.bmp", "--module", fixture, "--threads", "3"])
    h.check("--threads N reaches the module as its thread limit", r.code == 0 and h.traced("threads") == "3",
            f"{r.err} {h.trace()}")


def image_cases(h):
    """Every format as a viewer shows it, and every file cut short or
    contradicting itself refused with one line, exit 3, no output and the
    earlier output left as it was."""
    fixture = h.fixture("fixture_filter.qfl")
    folder = h.path("corpus")
    os.makedirs(folder, exist_ok=True)
    samples = image_corpus.all_samples(folder)
    for sample in samples:
        with open(os.path.join(folder, sample.name), "wb") as out:
            out.write(sample.data)
    runs = h.run_parallel([["apply", os.path.join("corpus", s.name), os.path.join("corpus", s.name + ".out.png"),
                            "--module", fixture, "--quiet"] for s in samples])
    for sample, r in zip(samples, runs):
        name = f"{sample.name} reads as a viewer shows it"
        if r.code != 0:
            h.check(name, False, f"exit {r.code}: {r.err.strip()}")
        elif sample.pixels is None:
            got = read_image(os.path.join(folder, sample.name + ".out.png"))
            h.check(name, got[:3] == (image_corpus.WIDTH, image_corpus.HEIGHT, sample.planes), got[:3])
        else:
            pixels_equal(h, name, os.path.join(folder, sample.name + ".out.png"), image_corpus.WIDTH,
                         image_corpus.HEIGHT, sample.planes, inverted(sample.pixels, sample.planes))

    by_name = {s.name: s.data for s in samples}
    def patched(name, at, value):
        data = bytearray(by_name[name])
        data[at:at + len(value)] = value
        return bytes(data)
    hostile = []
    for sample in samples:
        hostile.append((f"{sample.name} cut to two thirds", sample.data[:len(sample.data) * 2 // 3]))
    hostile += [
        ("a BMP cut inside its header", by_name["bottom-up.bmp"][:30]),
        ("a BMP cut by one byte", by_name["bottom-up.bmp"][:-1]),
        ("a BMP whose pixels lie past its end", patched("bottom-up.bmp", 10, struct.pack("<I", 100000))),
        ("a BMP with a header size no version uses", patched("bottom-up.bmp", 14, struct.pack("<I", 41))),
        ("a BMP of 0 x 7 pixels", patched("bottom-up.bmp", 18, struct.pack("<i", 0))),
        ("an RLE8 BMP stored top down", patched("rle8.bmp", 22, struct.pack("<i", -image_corpus.HEIGHT))),
        ("an RLE8 BMP without its end marker", by_name["rle8.bmp"][:-2]),
        ("an RLE8 BMP jumping past its last row", by_name["rle8.bmp"][:-2] + b"\0\2\0\x50\0\1"),
        ("a BMP with RLE4 on 8-bit pixels", patched("paletted-8.bmp", 30, struct.pack("<I", 2))),
        ("a TGA cut by one byte", by_name["plain-24.tga"][:-1]),
        ("an RLE TGA cut inside a packet", by_name["rle-24-top.tga"][:-2]),
        ("a colour-mapped TGA cut in its map", by_name["mapped-8.tga"][:30]),
        ("a PNG whose header chunk fails its check sum", patched("rgb.png", 20, b"\x7f")),
        ("a PNG cut before its end chunk", by_name["rgb.png"][:-12]),
        ("a JPEG cut before its end marker", by_name.get("baseline.jpg", b"\xff\xd8\xff")[:-2]),
    ]
    # Each refusal of a file that contradicts itself names what is wrong.
    words = {what: [] for what, _ in hostile}
    for case in image_corpus.contradictions():
        hostile.append((case.what, case.data))
        words[case.what] = case.words
    keep = h.path("kept.png")
    kept = b"an earlier output"
    arg_lists = []
    for index, (what, data) in enumerate(hostile):
        path = os.path.join(folder, f"hostile-{index}.img")
        with open(path, "wb") as out:
            out.write(data)
        arg_lists.append(["apply", path, keep, "--module", fixture])
    with open(keep, "wb") as out:
        out.write(kept)
    runs = h.run_parallel(arg_lists)
    with open(keep, "rb") as source:
        unchanged = source.read() == kept
    for (what, _), r in zip(hostile, runs):
        lines = [l for l in r.err.splitlines() if l.strip()]
        h.check(f"{what}: exit 3 and one line", r.code == 3 and len(lines) == 1 and
                "cannot read the image" in r.err and "()" not in r.err and
                all(word in r.err for word in words[what]), f"exit {r.code}, {r.err.strip()!r}")
    h.check("the earlier output stays as it was through every refused image", unchanged)
    h.check("no refused image leaves a temporary output",
            not glob.glob(h.path(".qfhost-*")), glob.glob(h.path(".qfhost-*")))


def name_cases(h):
    """File names in several scripts, as input, output and module: they work,
    and messages show them as typed."""
    fixture = h.fixture("fixture_filter.qfl")
    names = ["фото.png", "写真.png", "صورة.png", "εικόνα.png", "café crème.png", "🖼 image.png", "नमूना.png"]
    with open(h.path("in.png"), "rb") as source:
        data = source.read()
    for name in names:
        with open(h.path(name), "wb") as out:
            out.write(data)
    runs = h.run_parallel([["apply", name, "выход " + name, "--module", fixture, "--quiet"] for name in names])
    for name, r in zip(names, runs):
        h.check(f"apply {name} to 'выход {name}': exit 0, written", r.code == 0 and
                os.path.exists(h.path("выход " + name)), f"exit {r.code}: {r.err.strip()}")
    shutil.copy(fixture, h.path("фильтр.qfl"))
    r = h.run(["apply", "фото.png", "out.png", "--module", "фильтр.qfl", "--quiet"])
    h.check("a module named фильтр.qfl runs", r.code == 0, r.err)
    real = os.path.join(h.build, "bin", "Corvella.qfl")
    if os.path.exists(real):
        saved = h.run(["settings", "save", "настройки.ksf", "-r", "r / 2"])
        shown = h.run(["settings", "show", "настройки.ksf"])
        h.check("settings save and show a file named настройки.ksf", saved.code == 0 and shown.code == 0 and
                "r / 2" in shown.out, saved.err + shown.err)
    r = h.run(["apply", "нет такого.png", "out.png", "--module", fixture])
    h.check("a message shows the name as typed", r.code == 3 and "'нет такого.png'" in r.err, r.err)
    folder = h.path("модули")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(fixture, os.path.join(folder, "фильтр.qfl"))
    r = h.run(["filters", "--dir", folder])
    h.check("filters lists фильтр.qfl as a working filter", r.code == 0 and "Invert Fixture" in r.out and
            "фильтр.qfl" in r.out, r.out + r.err)
    r = h.run(["check", "--bogus"])
    h.check("standard output and error end their lines in line feeds alone",
            "\r" not in r.err and "\r" not in h.run(["--help"]).out, repr(r.err))


def replace_cases(h):
    """An existing output keeps what it is: its permissions, a link's target;
    writers at the same time: the last one wins, none fails, nothing partial."""
    fixture = h.fixture("fixture_filter.qfl")
    private = h.path("private.png")
    with open(private, "wb") as out:
        out.write(b"old")
    os.chmod(private, 0o600)
    group = h.path("group.png")
    with open(group, "wb") as out:
        out.write(b"old")
    os.chmod(group, 0o640)
    target = h.path("target.png")
    with open(target, "wb") as out:
        out.write(b"old")
    link = h.path("link.png")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink("target.png", link)
    runs = h.run_parallel([["apply", "in.png", name, "--module", fixture, "--quiet"]
                           for name in ("private.png", "group.png", "link.png")])
    h.check("outputs over existing files: exit 0", all(r.code == 0 for r in runs), [r.err for r in runs])
    h.check("a 0600 output stays 0600, a 0640 one 0640",
            os.stat(private).st_mode & 0o777 == 0o600 and os.stat(group).st_mode & 0o777 == 0o640,
            f"{oct(os.stat(private).st_mode)} {oct(os.stat(group).st_mode)}")
    h.check("a symbolic link stays a link and its target is written",
            os.path.islink(link) and read_image(target)[:3] == (40, 30, 3), os.path.islink(link))
    # A read-only output is refused, also behind a link, whoever runs the host.
    locked = h.path("locked.png")
    with open(locked, "wb") as out:
        out.write(b"old")
    os.chmod(locked, 0o444)
    locked_link = h.path("locked-link.png")
    if os.path.lexists(locked_link):
        os.remove(locked_link)
    os.symlink("locked.png", locked_link)
    for name in ("locked.png", "locked-link.png"):
        r = h.run(["apply", "in.png", name, "--module", fixture, "--quiet"])
        with open(locked, "rb") as source:
            kept = source.read() == b"old"
        h.check(f"a read-only output ({name}): exit 3 in one line, the file kept, nothing left",
                r.code == 3 and "read-only" in r.err and one_line(r.err) and kept and
                not glob.glob(h.path(".qfhost-*")), f"exit {r.code} {r.err.strip()!r} kept {kept}")
    os.chmod(locked, 0o644)
    shared = h.path("shared.png")
    runs = h.run_parallel([["apply", "in.png", "shared.png", "--module", fixture, "--quiet", "--ctl", f"0={i}"]
                           for i in range(12)])
    h.check("twelve runs writing one output: none fails", all(r.code == 0 for r in runs),
            [r.err.strip() for r in runs if r.code])
    try:
        whole = read_image(shared)[:3] == (40, 30, 3)
    except (AssertionError, OSError, struct.error, zlib.error) as error:
        whole = False
    h.check("their output is one whole image, and nothing is left beside it",
            whole and not glob.glob(h.path(".qfhost-*")), glob.glob(h.path(".qfhost-*")))
    # A full disk: a small file system of its own, where the system lets us mount one.
    small = h.path("small")
    os.makedirs(small, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small], capture_output=True).returncode == 0
    if not mounted:
        h.skip("a full disk", "no permission to mount a small file system", required=False)
        return
    try:
        write_png(h.path("noise.png"), 200, 200, 3, os.urandom(200 * 200 * 3))
        with open(os.path.join(small, "out.png"), "wb") as out:
            out.write(b"earlier")
        r = h.run(["apply", "noise.png", os.path.join(small, "out.png"), "--module", fixture, "--quiet"])
        with open(os.path.join(small, "out.png"), "rb") as source:
            kept = source.read() == b"earlier"
        h.check("a full disk: exit 3, 'the disk is full', the earlier output kept, nothing left",
                r.code == 3 and "the disk is full" in r.err and one_line(r.err) and kept and
                os.listdir(small) == ["out.png"], f"exit {r.code} {r.err.strip()!r} {os.listdir(small)}")
        # Room for the new output beside the earlier one, not for both at
        # their full size: the rewrite in place runs out of room on the way,
        # and the complete copy takes the file's place.
        write_png(h.path("square.png"), 120, 120, 3, gradient(120, 120, 3))
        whole = h.run(["apply", "square.png", "square.bmp", "--module", fixture, "--quiet"])
        cut = os.path.join(small, "cut.bmp")
        with open(cut, "wb") as out:
            out.write(b"earlier")
        r = h.run(["apply", "square.png", cut, "--module", fixture, "--quiet"])
        with open(cut, "rb") as source, open(h.path("square.bmp"), "rb") as expected:
            complete = whole.code == 0 and source.read() == expected.read()
        h.check("an output whose rewrite runs out of room: exit 0, the complete image in its place, nothing left",
                r.code == 0 and complete and sorted(os.listdir(small)) == ["cut.bmp", "out.png"],
                f"exit {r.code} {r.err.strip()!r} complete {complete} {os.listdir(small)}")
    finally:
        subprocess.run(["umount", small], capture_output=True)


def message_cases(h):
    """Modules that cannot run, found by reading them; messages that say what
    is wrong; the exit codes of check."""
    fixture = h.fixture("fixture_filter.qfl")
    with open(fixture, "rb") as source:
        module = source.read()
    folder = h.path("shelf")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "cut.qfl"), "wb") as out:
        out.write(module[:len(module) * 2 // 3])
    shutil.copy(h.fixture("fixture_noentry.qfl"), os.path.join(folder, "noentry.qfl"))
    shutil.copy(fixture, os.path.join(folder, "good.qfl"))
    long_formula = "r" + "/r" * 400
    rows = [
        ("a module cut short", ["apply", "in.png", "out.png", "--module", os.path.join(folder, "cut.qfl")], 4,
         "cut short"),
        ("/etc/passwd as module", ["about", "--module", "/etc/passwd"], 4, "not a Windows module"),
        ("check of a formula that does not compile", ["check", "--module", fixture, "r + (g"], 2, None),
        ("check with an unknown option", ["check", "--bogus"], 2, "corvella: check: unknown option"),
        ("a formula whose code overflows", ["check", long_formula], 2, "the compiled code is too long"),
        ("arguments over 32 KB", ["apply", "in.png", "out.png", "-r", "1+" * 20000 + "1"], 2,
         "the formula has 40001 characters"),
        ("arguments over 32 KB for check", ["check", "1+" * 20000 + "1"], 2, "the formula has 40001 characters"),
    ]
    for name, args, code, message in rows:
        r = h.run(args)
        text = r.err + r.out
        h.check(f"{name}: exit {code}" + (f", '{message}'" if message else ""),
                r.code == code and (message is None or message in text), f"exit {r.code}: {text.strip()[:300]!r}")
    for count in (3, 5000):
        many = h.path(f"many{count}")
        os.makedirs(many, exist_ok=True)
        for i in range(count):
            target = os.path.join(many, f"m{i:05}.qfl")
            if not os.path.exists(target):
                os.link(fixture, target) if count > 3 else shutil.copy(fixture, target)
    r = h.run(["filters", "--dir", h.path("many5000")])
    h.check("filters of 5000 modules lists all 5000", r.code == 0 and len(r.out.splitlines()) == 5000,
            f"exit {r.code}, {len(r.out.splitlines())} lines")
    r = h.run(["filters", "--dir", folder])
    h.check("filters lists a cut module and one without ENTRYPOINT1 as broken, with why",
            r.code == 0 and "cut.qfl: the file is cut short" in r.out and
            "noentry.qfl: it has no entry point ENTRYPOINT1" in r.out and "good.qfl" in r.out, r.out)


def start_slow(h, output, trace, mode="slow"):
    """A run of the fixture that takes 30 ms a row over 400 rows."""
    env = dict(h.env, FIXTURE_MODE=mode, FIXTURE_TRACE=trace)
    return subprocess.Popen([LAUNCHER, "apply", "tall.png", output, "--module", h.fixture("fixture_filter.qfl")],
                            cwd=h.work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def traced_lines(trace):
    try:
        with open(trace) as source:
            return source.read().splitlines()
    except FileNotFoundError:
        return []


def wait_for(trace, prefix, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline and not any(l.startswith(prefix) for l in traced_lines(trace)):
        time.sleep(0.05)


def interrupt_case(h):
    """Every way of stopping a real long run, once or repeated, at the filter
    or at the save: exit 1, one line, no output, no run copy left; and a
    later run removes the copies of runs that were killed outright."""
    write_png(h.path("tall.png"), 60, 400, 3, gradient(60, 400, 3))
    cases = [("Ctrl-C (SIGINT)", ["INT"]), ("two Ctrl-C 20 ms apart", ["INT", "INT"]),
             ("three Ctrl-C", ["INT", "INT", "INT"]), ("SIGTERM", ["TERM"]), ("SIGHUP", ["HUP"]),
             ("SIGQUIT", ["QUIT"]), ("SIGTERM then Ctrl-C", ["TERM", "INT"])]
    started = []
    for index, (name, signals) in enumerate(cases):
        output, trace = h.path(f"stopped{index}.png"), h.path(f"stopped{index}.txt")
        started.append((name, signals, output, trace, start_slow(h, output, trace)))
    # A module that never asks whether to stop: the host ends the run itself.
    deaf_trace = h.path("deaf.txt")
    deaf = start_slow(h, "deaf.png", deaf_trace, mode="deaf")
    wait_for(deaf_trace, "continue")
    deaf.send_signal(signal.SIGINT)
    for name, signals, output, trace, process in started:
        wait_for(trace, "continue")
        time.sleep(0.3)
        for s in signals:
            process.send_signal(getattr(signal, "SIG" + s))
            time.sleep(0.02)
    for name, signals, output, trace, process in started:
        try:
            out, err = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
        module = next((l.split("=", 1)[1] for l in traced_lines(trace) if l.startswith("module=")), None)
        copy = h.copy_folder_of(module)
        h.check(f"{name} stops the run: exit 1, one line, no output, no copy",
                process.returncode == 1 and "interrupted" in err and one_line(err) and not os.path.exists(output)
                and copy and not os.path.exists(copy), f"exit {process.returncode}, {err.strip()!r}, copy {copy}")

    out, err = deaf.communicate(timeout=120)
    h.check("Ctrl-C to a module that never asks: the host ends the run, exit 1, one line, no output",
            deaf.returncode == 1 and "did not stop" in err and one_line(err) and not os.path.exists(h.path("deaf.png")),
            f"exit {deaf.returncode}, {err.strip()!r}")
    deaf_module = next((l.split("=", 1)[1] for l in traced_lines(deaf_trace) if l.startswith("module=")), None)

    # At the save: the filter is done, the image is being encoded.
    write_png(h.path("large.png"), 2500, 2500, 3, os.urandom(2500 * 2500 * 3))
    trace = h.path("saving.txt")
    env = dict(h.env, FIXTURE_TRACE=trace)
    process = subprocess.Popen([LAUNCHER, "apply", "large.png", "large_out.png", "--module",
                                h.fixture("fixture_filter.qfl"), "--quiet"], cwd=h.work, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wait_for(trace, f"selector={5}")
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=120)
    h.check("Ctrl-C while the output is saved: exit 1, nothing written",
            process.returncode == 1 and "interrupted" in err and not os.path.exists(h.path("large_out.png")) and
            not glob.glob(h.path(".qfhost-*")), f"exit {process.returncode}, {err.strip()!r}")

    # A copy whose process was killed outright goes with the next run; a live run's copy stays.
    temp = os.path.join(h.prefix, "drive_c", "users", os.environ.get("USER") or "root", "Temp")
    stale = os.path.join(temp, "qfhost-99999-0") if os.path.isdir(temp) else None
    if not stale:
        h.skip("copies of killed runs", f"no temporary folder {temp}")
        return
    os.makedirs(stale, exist_ok=True)
    with open(os.path.join(stale, "Corvella.qfl"), "wb") as out:
        out.write(b"left by a killed run")
    trace = h.path("live.txt")
    live = start_slow(h, "live_out.png", trace)
    wait_for(trace, "continue")
    module = next((l.split("=", 1)[1] for l in traced_lines(trace) if l.startswith("module=")), None)
    r = h.run(["apply", "in.png", "quick.png", "--module", h.fixture("fixture_filter.qfl"), "--quiet"])
    live_copy = h.copy_folder_of(module)
    deaf_copy = h.copy_folder_of(deaf_module)
    h.check("a later run removes the copies of killed and ended runs and keeps a live run's",
            r.code == 0 and not os.path.exists(stale) and live_copy and os.path.exists(live_copy) and
            deaf_copy and not os.path.exists(deaf_copy),
            f"{r.err.strip()!r} stale left: {os.path.exists(stale)}, live copy {live_copy}, ended copy {deaf_copy}")
    live.send_signal(signal.SIGINT)
    live.communicate(timeout=60)


def make_standalone(source, target, title, category):
    """A made filter: the fixture with another name, category and a standalone record."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    k = data.find(b"KQVZeman") + 4
    c = data.find(b"gtac", k + 44)
    r = data.find(struct.pack("<i", 8296), c + 45)
    for key, text in ((k, title), (c, category)):
        raw = text.encode()
        data[key + 12:key + 13 + len(raw) + 1] = bytes([len(raw)]) + raw + b"\0"
    data[r + 4:r + 8] = struct.pack("<i", 1)
    with open(target, "wb") as f:
        f.write(data)


def pe_width(path):
    """32 or 64: the width of a Windows module by its PE machine field."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return 64 if struct.unpack_from("<H", data, pe + 4)[0] == 0x8664 else 32


def filters_cases(h):
    WIDTH = "%d-bit" % pe_width(h.fixture("fixture_filter.qfl"))
    folder = h.path("plugins")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(h.fixture("fixture_filter.qfl"), os.path.join(folder, "fixture_filter.qfl"))
    make_standalone(h.fixture("fixture_filter.qfl"), os.path.join(folder, "Ripple.qfl"), "Ripple...", "Distort")
    shutil.copy(h.path("notdll.qfl"), os.path.join(folder, "broken.qfl"))
    with open(h.fixture("fixture_filter.qfl"), "rb") as f:
        data = bytearray(f.read())
    header = data.find(b"KQVZ") - 10
    data[header] = 7
    with open(os.path.join(folder, "badlist.qfl"), "wb") as f:
        f.write(data)
    with open(os.path.join(folder, "readme.txt"), "w") as f:
        f.write("not a module\n")
    r = h.run(["filters", "--dir", folder])
    lines = r.out.splitlines()
    h.check("filters: exit 0 with one line per module", r.code == 0 and len(lines) == 4, r.out + r.err)
    h.check("filters: category, title with its dots, standalone, in menu order",
            len(lines) == 4 and lines[0].split() == ["Distort", ">", "Ripple...", "standalone", WIDTH, "Ripple.qfl"] and
            lines[1].split() == ["Fixtures", ">", "Invert", "Fixture", "editor", WIDTH, "fixture_filter.qfl"], r.out)
    h.check("filters: a module with a broken or missing list is reported on its line",
            "badlist.qfl: broken property list" in r.out and "broken.qfl: not a Windows module" in r.out, r.out)
    expect_failure(h, "filters of a missing folder: exit 3", ["filters", "--dir", h.path("nowhere")], 3,
                   "no such folder")
    empty = h.path("empty")
    os.makedirs(empty, exist_ok=True)
    r = h.run(["filters", "--dir", empty])
    h.check("filters of a folder without modules says so", r.code == 0 and "no modules" in r.out, r.out)


def display_cases(h):
    if not os.environ.get("DISPLAY"):
        h.skip("about and --dialog", "no display (run under scripts/with-display)")
        return
    fixture = h.fixture("fixture_filter.qfl")
    closer = [WINE_RUN, h.fixture("dialog_closer.exe"), "Invert Fixture", "30"]
    about = subprocess.Popen([LAUNCHER, "about", "--module", fixture], cwd=h.work,
                             env=dict(h.env, FIXTURE_TRACE=h.path("trace.txt")), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    seen = subprocess.run(closer, env=h.env, capture_output=True, text=True, timeout=120)
    code = about.wait(timeout=120)
    h.check("about shows the module's box, owned by the host window, and exits 0",
            code == 0 and seen.returncode == 0 and "caption: Invert Fixture" in seen.stdout and
            "owned: yes" in seen.stdout and "A filter module for the host tests." in seen.stdout,
            seen.stdout + about.stderr.read())

    rgb = gradient(40, 30, 3)
    r = h.run(["apply", "in.png", "dialog.bmp", "--dialog", "--module", fixture])
    h.check("--dialog: the module runs itself, with the host window as owner",
            r.code == 0 and h.traced("owner") == "window" and h.traced("standalone") == "0" and
            "qfhost-" not in (h.traced("module") or ""), r.err + "\n".join(h.trace()))
    pixels_equal(h, "--dialog: the result is written", h.path("dialog.bmp"), 40, 30, 3, inverted(rgb, 3))
    h.check("advance state delivers the preview sample at a padded stride",
            h.traced("advance") == "0" and int(h.traced("inStride") or 0) > 20 * 3, h.trace())
    try:
        with open(h.path("dump.bin"), "rb") as f:
            head = f.readline().split()
            sample = f.read()
    except FileNotFoundError:
        head, sample = [], b""
    expected = bytearray()
    for y in range(15):
        for x in range(20):
            for p in range(3):
                block = [rgb[((2 * y + j) * 40 + 2 * x + i) * 3 + p] for j in (0, 1) for i in (0, 1)]
                expected.append((sum(block) + 2) // 4)
    h.check("the sample is the filter area halved, each pixel the mean of its 2 x 2 block",
            head == [b"20", b"15", b"3"] and sample == bytes(expected), f"{head} {len(sample)} bytes")
    shown = h.traced("shown")
    h.check("show pixels draws the buffer into the dialog", shown and shown == h.traced("buffer"),
            f"{shown} {h.traced('buffer')}")


def bench_image(width, height, planes=3):
    """The image that bench generates, as host/commands/bench_command.cpp fills it."""
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            for z in range(planes):
                mixed = ((x * 73856093) ^ (y * 19349663) ^ (z * 83492791)) & 0xFFFFFFFF
                pixels.append(((x + y * 2) * (z + 1) + (mixed >> 28)) & 0xFF)
    return bytes(pixels)


def fnv1a(data):
    value = 14695981039346656037
    for byte in data:
        value = ((value ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return f"{value:016x}"


def bench_cases(h):
    """Each formula's line of bench carries the hash of its own output, also
    when the runs of the formulas alternate in the one loaded module; the
    module's first run is timed apart, and with more than one thread the
    wake-up of the workers beside the host's thread follows."""
    source = bench_image(9, 7)
    cases = [("inv", "255 - c", bytes(255 - v for v in source)), ("same", "c", source),
             ("half", "c / 2", bytes(v // 2 for v in source))]
    for threads in (1, 3):
        args = ["bench", "--size", "9x7", "--reps", "3", "--threads", str(threads), "--json"]
        for name, formula, _ in cases:
            args += ["-f", f"{name}={formula}"]
        r = h.run(args)
        rows = {}
        for line in r.out.splitlines():
            if line.startswith("{"):
                row = json.loads(line)
                rows[row["name"]] = row
        names = [c[0] for c in cases] + ["compile1023", "first_run"] + (["wake"] if threads > 1 else [])
        h.check(f"bench, {threads} thread(s): a line for each formula, in order, the long formula's, the first run's"
                + (" and the wake-up's" if threads > 1 else ""), r.code == 0 and list(rows) == names, r.out + r.err)
        for name, formula, expected in cases:
            got = rows.get(name, {}).get("output_hash")
            h.check(f"bench, {threads} thread(s): the hash of '{formula}' is that of its output",
                    got == fnv1a(expected), f"{got}, expected {fnv1a(expected)}")
        h.check(f"bench, {threads} thread(s): the first run is the first formula's",
                rows.get("first_run", {}).get("formula") == cases[0][0], r.out)
        if threads > 1:
            wake = rows.get("wake", {})
            h.check("bench: the wake-up of the workers beside the host's thread, started and woken",
                    wake.get("workers") == threads - 1 and
                    0 < wake.get("started_ms", 0) <= wake.get("started_idle_ms", 0) and
                    0 < wake.get("woken_ms", 0) <= wake.get("woken_max_ms", 0), r.out)


def real_module_cases(h):
    module = os.path.join(h.build, "bin", "Corvella.qfl")
    if not os.path.exists(module):
        h.skip("the real module", f"{module} is not built")
        return
    write_png(h.path("real.png"), 64, 48, 3, gradient(64, 48, 3))
    r = h.run(["apply", "real.png", "real_out.png", "--quiet"])
    h.check("the real module, headless with its stored formulas: exit 0", r.code == 0, r.err)
    if r.code == 0:
        got = read_image(h.path("real_out.png"))
        h.check("the real module's result has the image's size", got[:3] == (64, 48, 3), got[:3])
    r = h.run(["apply", "real.png", "real_out.png", "-r", "255 - r", "-g", "g", "-b", "b"])
    if r.code == 0:
        got = read_image(h.path("real_out.png"))
        source = gradient(64, 48, 3)
        h.check("the real module runs -r for this run", got[3][0::3] == bytes(255 - v for v in source[0::3]) and
                got[3][1::3] == source[1::3], "pixels differ")
    else:
        h.check("the real module runs -r for this run: exit 0", False, r.err)
    r = expect_failure(h, "the real module refuses a formula that does not compile",
                       ["apply", "real.png", "real_out.png", "-g", "(x +"], 2, "G formula (-g)", output="real_out.png",
                       lines=0)
    bench_cases(h)
    r = h.run(["filters"])
    h.check("filters lists the built module by default", r.code == 0 and "Corvella.qfl" in r.out, r.out + r.err)


GROUPS = (launcher_cases, usage_cases, file_cases, module_cases, protocol_cases, headless_cases, image_cases,
          name_cases, replace_cases, message_cases, interrupt_case, filters_cases, display_cases, real_module_cases)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--fixtures", required=True)
    add_group_options(parser)
    options = parser.parse_args()
    chosen = chosen_groups(parser, options, GROUPS)
    h = Harness(os.path.abspath(options.build), os.path.abspath(options.fixtures))
    write_png(h.path("in.png"), 40, 30, 3, gradient(40, 30, 3))
    h.keep_server()
    try:
        for group in chosen:
            start = time.monotonic()
            group(h)
            print(f"--      {group.__name__}: {time.monotonic() - start:.1f} s", flush=True)
    finally:
        h.stop_server()
        shutil.rmtree(h.work, ignore_errors=True)
    return h.cases.exit_code()


if __name__ == "__main__":
    sys.exit(main())
