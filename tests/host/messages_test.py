#!/usr/bin/env python3
"""Messages through bin/corvella, as a user reads them: a formula that does
not compile is told on lines that all carry the program's prefix, with the
carets under the failing text, naming where the formula came from; a module
the system refuses is named by the user's file and its width; a path made
in a folder reads as the folder was typed; a thread limit the module cannot
take is told once.

    messages_test.py --build BUILD_DIR

Prints one line per case and 'N passed, N failed' at the end."""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from cli_test import gradient, write_png  # noqa: E402

LAUNCHER = os.path.join(ROOT, "bin", "corvella")
PREFIX = "corvella: "


class Harness:
    def __init__(self, build):
        self.build = build
        self.work = tempfile.mkdtemp(prefix="corvella-messages-")
        self.env = dict(os.environ, CORVELLA_BUILD=build)
        self.env.pop("CORVELLA_THREADS", None)
        self.passed = self.failed = 0

    def path(self, *names):
        return os.path.join(self.work, *names)

    def run(self, *args, env=None):
        done = subprocess.run([LAUNCHER] + list(args), cwd=self.work, env=env or self.env, capture_output=True,
                              text=True, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"ok    {name}")
        else:
            self.failed += 1
            print(f"FAIL  {name}: {detail}")


def caret_column(lines, text_line, caret_line):
    """Where the failing text starts in the excerpt line and where the
    carets start in the line under it; (-1, -2) when they are not there."""
    if len(lines) <= caret_line:
        return -1, -2
    return lines[text_line].find("+ ("), lines[caret_line].find("^")


def tell_formula_error(h, command, what, code, err, first):
    lines = err.splitlines()
    text_at, caret_at = caret_column(lines, 1, 2)
    h.check(f"{command}: {what} is told on three prefixed lines, the carets under the text",
            code == 2 and len(lines) == 3 and all(line.startswith(PREFIX) for line in lines) and
            lines[0] == PREFIX + first and caret_at >= text_at + 3 and not os.path.exists(h.path("never.png")) and
            not (os.path.isdir(h.path("never")) and os.listdir(h.path("never"))), f"{code} {err!r}")


def formula_cases(h):
    write_png(h.path("in.png"), 16, 8, 3, gradient(16, 8, 3))
    with open(h.path("failing.ksf"), "wb") as out:
        out.write(b"%RGB-1.0\r1\r2\r3\r4\r5\r6\r7\r8\rr\r\rg + (\r\rb\r\ra\r\r")
    rows = [
        ("a formula given with -g", ["-g", "g + (1"], "G formula (-g): error at the end of the formula"),
        ("a formula of a settings file", ["--settings", "failing.ksf"],
         "G formula (from failing.ksf): error at the end of the formula"),
    ]
    for what, args, first in rows:
        code, out, err = h.run("apply", "in.png", "never.png", "--quiet", *args)
        tell_formula_error(h, "apply", what, code, err, first)
        code, out, err = h.run("apply", "in.png", "in.png", "--out-dir", "never", "--quiet", *args)
        tell_formula_error(h, "apply of many images", what, code, err, first)


    # A module whose stored formula fails: make names no option for it.
    with open(os.path.join(h.build, "bin", "Corvella.qfl"), "rb") as source:
        module = bytearray(source.read())
    record = module.find(struct.pack("<I", 8296) + struct.pack("<I", 0))
    while record >= 0 and module[record + 0x1068:record + 0x1069] == b"\0":
        record = module.find(struct.pack("<I", 8296) + struct.pack("<I", 0), record + 1)
    h.check("the module's record is found", record >= 0)
    if record < 0:
        return
    module[record + 0x1068:record + 0x1068 + 5] = b"r + \0"
    damaged = h.path("damaged", "Corvella.qfl")
    os.makedirs(os.path.dirname(damaged))
    with open(damaged, "wb") as out:
        out.write(module)
    shutil.copy(os.path.join(h.build, "bin", "HOSTKIT.dll"), os.path.dirname(damaged))
    code, out, err = h.run("make", "Damaged", "--title", "T", "--category", "C", "--module", damaged, "--dir", ".")
    lines = err.splitlines()
    h.check("make with a failing stored formula names no option that was not given",
            code == 2 and lines and lines[0].startswith(PREFIX + "R formula (stored in the module): ") and
            "(-r)" not in err and all(line.startswith(PREFIX) for line in lines) and
            not os.path.exists(h.path("Damaged.qfl")), f"{code} {err!r}")
    code, out, err = h.run("make", "Damaged", "--title", "T", "--category", "C", "--module", damaged, "--dir", ".",
                           "-r", "r")
    h.check("the same make with -r given takes the typed formula", code == 0, f"{code} {err!r}")


def module_cases(h):
    """A module the system refuses to map, though its headers and sections
    read as a whole DLL of the build's width: its section alignment is no
    power of two."""
    with open(os.path.join(h.build, "bin", "Corvella.qfl"), "rb") as source:
        module = bytearray(source.read())
    pe = struct.unpack_from("<I", module, 0x3C)[0]
    width = 64 if struct.unpack_from("<H", module, pe + 4)[0] == 0x8664 else 32
    struct.pack_into("<I", module, pe + 24 + 32, 0x1001)
    refused = h.path("refused", "Refused.qfl")
    os.makedirs(os.path.dirname(refused))
    with open(refused, "wb") as out:
        out.write(module)
    for command in (["apply", "in.png", "never.png", "--quiet", "--module", refused],
                    ["apply", "in.png", "never.png", "--quiet", "--dialog", "--module", refused]):
        code, out, err = h.run(*command)
        h.check(f"{' '.join(command[:1] + command[4:5])}: a module the system refuses is named by the user's file",
                code == 4 and err.count("\n") == 1 and f"'{refused}'" in err and
                f"is not a loadable {width}-bit module" in err and "qfhost-" not in err, f"{code} {err!r}")


def folder_cases(h):
    os.makedirs(h.path("race"))
    code, out, err = h.run("make", "R", "--title", "T", "--category", "C", "--dir", "race")
    h.check("make --dir race tells race/R.qfl", code == 0 and out.startswith("made race/R.qfl: "), f"{code} {out} {err}")
    code, out, err = h.run("make", "R", "--title", "T", "--category", "C", "--dir", "race")
    h.check("and refuses it again by the same name", code == 3 and "'race/R.qfl' already exists" in err,
            f"{code} {err}")


def thread_cases(h):
    for value in ("0", "65", "-1", "abc", "4x"):
        env = dict(h.env, CORVELLA_THREADS=value)
        code, out, err = h.run("apply", "in.png", f"threads{value}.png", "--quiet", "-r", "255 - r", env=env)
        h.check(f"CORVELLA_THREADS={value} is told once and the run goes on",
                code == 0 and err == f"{PREFIX}warning: CORVELLA_THREADS={value} is no number from 1 to 64; "
                "the module uses every core\n", f"{code} {err!r}")
    code, out, err = h.run("apply", "in.png", "threads4.png", "--quiet", env=dict(h.env, CORVELLA_THREADS="4"))
    h.check("CORVELLA_THREADS=4 is taken without a word", code == 0 and err == "", f"{code} {err!r}")
    code, out, err = h.run("apply", "in.png", "threads-given.png", "--quiet", "--threads", "2",
                           env=dict(h.env, CORVELLA_THREADS="abc"))
    h.check("--threads overrides the variable without a word", code == 0 and err == "", f"{code} {err!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    h = Harness(os.path.abspath(parser.parse_args().build))
    try:
        for group in (formula_cases, module_cases, folder_cases, thread_cases):
            group(h)
    finally:
        shutil.rmtree(h.work, ignore_errors=True)
    print(f"{h.passed} passed, {h.failed} failed")
    return 1 if h.failed else 0


if __name__ == "__main__":
    sys.exit(main())
