#!/usr/bin/env python3
"""The two widths against each other, through bin/corvella as a user runs it:
the 64-bit module gives the 32-bit module's bytes for the benchmark set and
for random formulas over an RGB and an RGBA image, on one thread and on all;
a settings file written by either host means the same to the other; a filter
made by the 64-bit host is a 64-bit module that runs headless and in its own
dialog, with the image a 32-bit made filter gives.

  widths_test.py --build BUILD64 --build32 BUILD32 --fixtures DIR --part bench|random|files
"""
import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LAUNCHER = os.path.join(ROOT, "bin", "corvella")
WINE_RUN64 = os.path.join(ROOT, "scripts", "wine-run64")
sys.path.insert(0, os.path.join(ROOT, "tests", "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from cli_test import write_png  # noqa: E402


def test_image(width, height, planes, seed):
    """Smooth gradients with noise on top: every byte value occurs, neighbours differ."""
    rng = random.Random(seed)
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            for p in range(planes):
                base = (x * (3 + p) + y * (5 - p) + 40 * p) & 255
                pixels.append((base + rng.randrange(-12, 13)) & 255)
    return bytes(pixels)


def pe_width(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return {0x14C: 32, 0x8664: 64}.get(struct.unpack_from("<H", data, pe + 4)[0])


def read_functions():
    functions = []
    with open(os.path.join(ROOT, "compiler", "vocabulary.def"), encoding="ascii") as source:
        for line in source:
            match = re.match(r'^FUNC\("([^"]*)",\s*(-?\d+)\)', line.strip())
            if match:
                functions.append((match.group(1), int(match.group(2))))
    return functions


class RandomFormulas:
    """Formulas over the whole vocabulary: every operator and function, constants small, edge
    and huge, so that the translation's forms and constant folds all come up."""
    BINARY = ["+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", "==", "!=", "<", "<=", ">", ">=", "&&", "||"]
    CONSTANTS = [0, 1, 2, 3, 7, 16, 255, 256, 1023, -1, -2, -256, 65536, 2147483647, -2147483648]

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.functions = read_functions()

    def number(self):
        return str(self.rng.choice(self.CONSTANTS) if self.rng.random() < 0.5 else self.rng.randrange(-300, 300))

    def expression(self, depth):
        rng = self.rng
        if depth <= 0 or rng.random() < 0.2:
            name, count = rng.choice([f for f in self.functions if f[1] == 0])
            return name if rng.random() < 0.7 else self.number()
        kind = rng.random()
        if kind < 0.35:
            return f"({self.expression(depth - 1)} {rng.choice(self.BINARY)} {self.expression(depth - 1)})"
        if kind < 0.42:
            return f"{rng.choice(['-', '!', '~'])}({self.expression(depth - 1)})"
        if kind < 0.48:
            return f"({self.expression(depth - 1)} ? {self.expression(depth - 1)} : {self.expression(depth - 1)})"
        name, count = rng.choice([f for f in self.functions if f[1] > 0])
        arguments = [self.expression(depth - 1) if rng.random() < 0.6 else self.number() for _ in range(count)]
        return f"{name}({', '.join(arguments)})"

    def formula(self):
        return self.expression(self.rng.randrange(1, 5))


class Harness:
    def __init__(self, build64, build32, fixtures, part):
        self.build64, self.build32, self.fixtures = build64, build32, fixtures
        self.work = tempfile.mkdtemp(prefix="corvella-widths-")
        self.failed = self.passed = 0
        self.compared = self.refused = 0  # cases run to an image, cases refused by the compiler
        # Each width from its own build; the 32-bit runs in a prefix of this part's own, as the
        # 32-bit suite may run beside this one in the 32-bit build's prefix, and the other parts
        # beside this one (each stops its 32-bit server when it ends).
        self.env = {64: dict(os.environ, CORVELLA_BUILD=build64),
                    32: dict(os.environ, CORVELLA_BUILD=build32,
                             WINEPREFIX=os.path.join(build32, f"wineprefix-widths-{part}"))}
        self.env[64].pop("WINEPREFIX", None)

    def path(self, name):
        return os.path.join(self.work, name)

    def run(self, args, width, timeout=240):
        return subprocess.run([LAUNCHER] + args, cwd=self.work, env=self.env[width], capture_output=True, text=True,
                              timeout=timeout)

    def stop_servers(self):
        subprocess.run(["wineserver", "-k"], env=self.env[32], capture_output=True)

    def check(self, what, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAILED: {what}\n{detail}".rstrip())

    def apply(self, width, image, out, formulas, threads=None, extra=()):
        args = ["--width", str(width), "apply", image, out, "--quiet"]
        for flag, formula in zip(("-r", "-g", "-b", "-a"), formulas):
            args += [flag, formula]
        if threads:
            args += ["--threads", str(threads)]
        return self.run(args + list(extra), width)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


def same_image_both_widths(h, label, image, formulas):
    """One case: the 64-bit module on one thread and on all, the 32-bit module on all."""
    outs = {}
    for width, threads in ((32, None), (64, None), (64, 1)):
        out = f"out{width}-{threads or 'all'}.bmp"
        if os.path.exists(h.path(out)):
            os.remove(h.path(out))
        r = h.apply(width, image, out, formulas, threads)
        if r.returncode not in (0, 2):
            h.check(f"{label}: the {width}-bit run ends", False, r.stdout + r.stderr)
            return
        outs[(width, threads)] = (r.returncode, h.read(out) if r.returncode == 0 else r.stderr)
    codes = {key: value[0] for key, value in outs.items()}
    h.check(f"{label}: both widths agree on whether it compiles", len(set(codes.values())) == 1, repr(codes))
    if len(set(codes.values())) != 1:
        return
    if codes[(32, None)] == 2:  # a formula that does not compile: the same message
        messages = {value[1].replace("64-bit", "N-bit").replace("32-bit", "N-bit") for value in outs.values()}
        h.check(f"{label}: the same compile error in both widths", len(messages) == 1, "\n".join(messages))
        h.refused += 1
        return
    h.compared += 1
    h.check(f"{label}: the 64-bit module gives the 32-bit module's bytes, on all threads",
            outs[(64, None)][1] == outs[(32, None)][1], " ".join(formulas))
    h.check(f"{label}: the 64-bit module gives the same bytes on one thread",
            outs[(64, 1)][1] == outs[(64, None)][1], " ".join(formulas))


def make_images(h):
    # 320 x 240 is over the module's threshold for worker threads (65536 pixels).
    write_png(h.path("rgb.png"), 320, 240, 3, test_image(320, 240, 3, 1))
    write_png(h.path("rgba.png"), 320, 240, 4, test_image(320, 240, 4, 2))


def bench_cases(h):
    with open(os.path.join(ROOT, "bench", "formulas.txt"), encoding="ascii") as source:
        rows = [line.split(None, 1) for line in source if line.strip() and not line.startswith("#")]
    for name, formula in rows:
        formula = formula.strip()
        same_image_both_widths(h, f"benchmark '{name}' over RGB", "rgb.png", [formula] * 3)
        same_image_both_widths(h, f"benchmark '{name}' over RGBA", "rgba.png", [formula] * 4)


def random_cases(h):
    formulas = RandomFormulas(0x64)
    for n in range(20):
        quad = [formulas.formula() for _ in range(4)]
        same_image_both_widths(h, f"random formulas #{n} over RGBA", "rgba.png", quad)
    for n in range(8):
        triple = [formulas.formula() for _ in range(3)]
        same_image_both_widths(h, f"random formulas #{n} over RGB", "rgb.png", triple)
    # Constant "cnv"s in several planes, where the 64-bit row works out the steps to the
    # neighbours in plane 0 for them all; the border of the image is where the steps differ.
    convolutions = [["cnv(1, 2, 1, 2, 4, 2, 1, 2, 1, 16)", "cnv(0, 0, 0, 0, 0, 0, 0, 0, 9, 1) + cnv(9, 0, 0, 0, 0, 0, 0, 0, 0, 1)",
                     "255 - cnv(0, 1, 0, 1, 0xFFFFFFFC, 1, 0, 1, 0, 1)", "cnv(0, 0, 1, 0, 0, 0, 1, 0, 0, 2) / (1 + x % 3)"],
                    ["x % 7 + cnv(3, 0, 0, 0, 0, 0, 0, 0, 0, 3)", "cnv(0, 0, 0, 1, 0, 0, 0, 0, 0, 1)",
                     "cnv(0, 0, 0, 0, 0, 1, 0, 0, 0, 1) - cnv(0, 1, 0, 0, 0, 0, 0, 0, 0, 1) + 128",
                     "cnv(0, 0, 0, 0, 0, 0, 0, 1, 0, 1) + i / 8"]]
    for n, quad in enumerate(convolutions):
        same_image_both_widths(h, f"constant cnvs #{n} over RGBA", "rgba.png", quad)
        same_image_both_widths(h, f"constant cnvs #{n} over RGB", "rgb.png", quad[:3])
    # Planes that begin alike, where the 64-bit row computes the beginning once for them all.
    for n in range(8):
        shared = formulas.formula()
        same_image_both_widths(h, f"one random formula in every plane #{n} over RGBA", "rgba.png", [shared] * 4)
        begun = [f"({shared}) {formulas.rng.choice(formulas.BINARY)} ({formulas.formula()})" for _ in range(3)]
        same_image_both_widths(h, f"random formulas with one beginning #{n} over RGB", "rgb.png", begun)


def files_cases(h):
    # Settings files: either host writes the same bytes, and reads the other's to the same image.
    settings = ["-r", "src(x + ctl(0) / 8, y, z)", "-g", "rad(d + ctl(1), m, z)", "-b", "255 - c", "--ctl", "0=200",
                "--ctl", "1=77"]
    for width in (32, 64):
        r = h.run(["--width", str(width), "settings", "save", f"saved{width}.ksf"] + settings, width)
        h.check(f"settings save by the {width}-bit host: exit 0", r.returncode == 0, r.stdout + r.stderr)
    h.check("settings files of both widths hold the same bytes", h.read("saved32.ksf") == h.read("saved64.ksf"))
    shown = {}
    for width in (32, 64):
        other = 96 - width
        r = h.run(["--width", str(width), "settings", "show", f"saved{other}.ksf"], width)
        shown[width] = r.stdout.replace(f"saved{other}.ksf", "FILE")
        h.check(f"the {width}-bit host shows the {other}-bit host's settings file", r.returncode == 0 and
                "src(x + ctl(0) / 8, y, z)" in r.stdout, r.stdout + r.stderr)
    h.check("both hosts show a settings file alike", shown[32] == shown[64], shown[32] + shown[64])
    for width in (32, 64):
        other = 96 - width
        r = h.run(["--width", str(width), "apply", "rgb.png", f"settings{width}.bmp", "--quiet", "--settings",
                   f"saved{other}.ksf"], width)
        h.check(f"the {width}-bit module applies the {other}-bit host's settings file", r.returncode == 0,
                r.stdout + r.stderr)
    h.check("a settings file gives the same image in both widths", h.read("settings32.bmp") == h.read("settings64.bmp"))

    # Made filters: each host makes one of its own width from the same settings file.
    made = {}
    for width in (32, 64):
        folder = h.path(f"plugins{width}")
        os.makedirs(folder, exist_ok=True)
        r = h.run(["--width", str(width), "make", "Wide", "--settings", "saved32.ksf", "--title", "Wide",
                   "--category", "Widths", "--control", "0=Shift", "--dir", folder], width)
        h.check(f"make by the {width}-bit host: exit 0", r.returncode == 0, r.stdout + r.stderr)
        made[width] = os.path.join(folder, "Wide.qfl")
        h.check(f"a filter made by the {width}-bit host is a {width}-bit module",
                os.path.exists(made[width]) and pe_width(made[width]) == width)
    both = h.path("plugins-both")
    os.makedirs(both, exist_ok=True)
    shutil.copy(made[32], os.path.join(both, "Wide32.qfl"))
    shutil.copy(made[64], os.path.join(both, "Wide64.qfl"))
    r = h.run(["filters", "--dir", both], 64)
    lines = r.stdout.splitlines()
    h.check("filters lists the made filters of both widths, each with its width",
            r.returncode == 0 and len(lines) == 2 and lines[0].split()[-2:] == ["32-bit", "Wide32.qfl"] and
            lines[1].split()[-2:] == ["64-bit", "Wide64.qfl"], r.stdout + r.stderr)
    for width in (32, 64):
        r = h.run(["apply", "rgb.png", f"made{width}.bmp", "--quiet", "--module", made[width]], width)
        h.check(f"the {width}-bit made filter runs headless under the host of its width", r.returncode == 0,
                r.stdout + r.stderr)
    h.check("made filters of both widths give the same image", h.read("made32.bmp") == h.read("made64.bmp"))
    h.check("a made filter gives its settings file's image", h.read("made64.bmp") == h.read("settings64.bmp"))
    r = h.run(["--width", "32", "apply", "rgb.png", "wrong.bmp", "--module", made[64]], 32)
    h.check("--width against a module of the other width is refused", r.returncode == 2 and
            "64-bit module" in r.stderr, r.stdout + r.stderr)

    # The 64-bit made filter in its own dialog under the 64-bit host: OK runs it.
    if not os.environ.get("DISPLAY"):
        h.check("a display for the made filter's dialog (run under scripts/with-display)", False)
        return
    closer = subprocess.Popen([WINE_RUN64, os.path.join(h.fixtures, "dialog_closer.exe"), "Wide", "120"],
                              cwd=h.work, env=h.env[64], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    r = h.run(["apply", "rgb.png", "dialog64.bmp", "--quiet", "--dialog", "--module", made[64]], 64)
    seen, _ = closer.communicate(timeout=180)
    h.check("the 64-bit made filter shows its own dialog, with its slider", closer.returncode == 0 and
            "caption: Wide" in seen and "Shift" in seen, seen)
    h.check("OK in the 64-bit made filter's dialog writes its image", r.returncode == 0 and
            os.path.exists(h.path("dialog64.bmp")) and h.read("dialog64.bmp") == h.read("made64.bmp"),
            r.stdout + r.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--build32", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--part", choices=("bench", "random", "files"), required=True)
    args = parser.parse_args()
    for build, width in ((args.build, 64), (args.build32, 32)):
        host = os.path.join(build, "bin", "qfhost.exe")
        if not os.path.exists(host) or pe_width(host) != width:
            sys.exit(f"widths_test: no {width}-bit host in {build}/bin; build both widths (make build)")
    h = Harness(os.path.abspath(args.build), os.path.abspath(args.build32), os.path.abspath(args.fixtures),
                args.part)
    try:
        make_images(h)
        {"bench": bench_cases, "random": random_cases, "files": files_cases}[args.part](h)
    finally:
        h.stop_servers()
        shutil.rmtree(h.work, ignore_errors=True)
    print(f"{h.passed} passed, {h.failed} failed; {h.compared} cases compared byte for byte, {h.refused} refused "
          "alike by the compiler")
    sys.exit(1 if h.failed else 0)


if __name__ == "__main__":
    main()
