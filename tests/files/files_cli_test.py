#!/usr/bin/env python3
"""Settings files and standalone filters through bin/corvella, as a user runs
them: settings show and save, apply --settings with the examples, make with
the Build dialog's rules, overwriting, failures on a full disk, on
read-only files and in a read-only folder, and made filters listed and run.

    files_cli_test.py --build BUILD_DIR [--groups G,...] [--except G,...]

Prints one line per case and 'N passed, N failed, N skipped' at the end;
--groups runs only the named groups of cases, --except all but those (CTest
runs the dialog cases apart, under the display's lock)."""
import argparse
import contextlib
import os
import shutil
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LAUNCHER = os.path.join(ROOT, "bin", "corvella")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
EXAMPLES = os.path.join(ROOT, "examples")
sys.path.insert(0, os.path.join(ROOT, "tests", "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from case_outcome import add_group_options, chosen_groups  # noqa: E402
from launcher_work import LauncherWork  # noqa: E402
from cli_test import read_png, write_png  # noqa: E402

SWIRL = "rad(d + ctl(0) * (M - m) * 2 / M, m, z)"


class Harness(LauncherWork):
    def __init__(self, build):
        super().__init__(build, "corvella-files-")

    def run_program(self, program, *args, timeout=120):
        done = subprocess.run([WINE_RUN, program] + list(args), cwd=self.work, env=self.env, capture_output=True,
                              text=True, timeout=timeout)
        return done.returncode, done.stdout, done.stderr

    def check(self, name, ok, detail=""):
        self.cases.record(bool(ok))
        if ok:
            print(f"ok    {name}", flush=True)
        else:
            print(f"FAIL  {name}: {detail}", flush=True)

    def skip(self, name, why, required=True):
        """required=False: the machine may lack what the case needs (the right to mount)."""
        self.cases.skip(required)
        print(f"skip  {name}: {why}", flush=True)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def one_line(err):
    return len(err.strip().splitlines()) == 1


@contextlib.contextmanager
def small_disk(h, name, kilobytes):
    """A tmpfs of the given size, or None where this machine cannot mount one."""
    folder = h.path(name)
    os.makedirs(folder)
    mounted = os.geteuid() == 0 and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", f"size={kilobytes}k", "tmpfs", folder], capture_output=True).returncode == 0
    try:
        yield folder if mounted else None
    finally:
        if mounted:
            subprocess.run(["umount", "-l", folder], capture_output=True)


def fill(folder):
    """Fills the disk of folder up to its last byte."""
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT)
    for size in (65536, 4096, 1):
        try:
            while True:
                os.write(fd, b"\0" * size)
        except OSError:
            pass
    os.close(fd)


# ---------------------------------------------------------------- settings


def settings_cases(h):
    saved = h.path("saved.ksf")
    code, out, err = h.run("settings", "save", saved, "-r", "r\r\n+ctl(0)", "-g", 'g"\\', "-b", "", "-a", "a",
                           "--ctl", "0=10", "--ctl", "7=255")
    h.check("settings save writes the file", code == 0 and os.path.exists(saved), err)
    data = read(saved) if os.path.exists(saved) else b""
    h.check("the file holds the escaped lines", b"r\\r+ctl(0)\r\rg\\\"\\\\\r\r\ra\r\r" in data and
            data.startswith(b"%RGB-1.0\r10\r"), data)
    code, out, err = h.run("settings", "show", saved)
    h.check("settings show: sliders and escaped formulas",
            code == 0 and "ctl(0)..ctl(7): 10 " in out and " 255\n" in out and "R (10 bytes): r\\r+ctl(0)" in out
            and 'G (3 bytes): g\\"\\\\' in out and "B (0 bytes): \n" in out, out + err)

    for example in sorted(os.listdir(EXAMPLES)):
        code, out, err = h.run("settings", "show", os.path.join(EXAMPLES, example))
        h.check(f"example {example} loads", code == 0 and out.count(" bytes): ") == 4, out + err)

    cases = [
        ("lines ended by CR LF", b"%RGB-1.0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\nr\r\n\r\ng\r\n\r\nb\r\n\r\na\r\n\r\n"),
        ("a header in lower case", b"%rgb-1.0\r1\r2\r3\r4\r5\r6\r7\r8\rr\r\rg\r\rb\r\ra\r\r"),
        ("no line closing formula A", b"%RGB-1.0\r1\r2\r3\r4\r5\r6\r7\r8\rr\r\rg\r\rb\r\ra\r"),
    ]
    for what, data in cases:
        write(h.path("bad.ksf"), data)
        code, out, err = h.run("settings", "show", "bad.ksf")
        h.check(f"settings show refuses {what}", code == 3 and "no settings file that loads" in err and one_line(err),
                f"{code} {err}")
    code, out, err = h.run("settings", "show", "missing.ksf")
    h.check("settings show of a missing file", code == 3 and "cannot open" in err, f"{code} {err}")
    code, out, err = h.run("settings", "frobnicate")
    h.check("settings with an unknown word", code == 2 and one_line(err), f"{code} {err}")

    # A save that cannot replace the earlier file leaves it byte for byte.
    kept = h.path("kept.ksf")
    write(kept, b"%RGB-1.0\rthe earlier file\r")
    os.chmod(kept, 0o444)
    code, out, err = h.run("settings", "save", kept, "-r", "r")
    h.check("settings save over a read-only file fails", code == 3 and "as it was" in err, f"{code} {err}")
    h.check("the read-only file is as it was", read(kept) == b"%RGB-1.0\rthe earlier file\r")
    os.chmod(kept, 0o644)

    # An existing file keeps what it is: a link stays a link to its written
    # target, and the file's permissions stay.
    target, link = h.path("target.ksf"), h.path("link.ksf")
    write(target, b"earlier")
    os.chmod(target, 0o640)
    os.symlink("target.ksf", link)
    code, out, err = h.run("settings", "save", link, "-r", "r / 2")
    h.check("settings save through a link writes the link's target, which keeps its permissions",
            code == 0 and os.path.islink(link) and read(target).startswith(b"%RGB-1.0\r") and
            os.stat(target).st_mode & 0o777 == 0o640, f"{code} {err} {oct(os.stat(target).st_mode)}")

    with small_disk(h, "full-settings", 64) as disk:
        if disk is None:
            h.skip("settings save on a full disk", "no tmpfs can be mounted here", required=False)
        else:
            earlier = os.path.join(disk, "earlier.ksf")
            write(earlier, b"%RGB-1.0\r1\r2\r3\r4\r5\r6\r7\r8\rr\r\rg\r\rb\r\ra\r\r")
            fill(disk)
            code, out, err = h.run("settings", "save", earlier, "-r", "x" * 1000, "-g", "y" * 1000)
            h.check("settings save on a full disk fails", code == 3, f"{code} {err}")
            h.check("the earlier file on the full disk is as it was",
                    read(earlier) == b"%RGB-1.0\r1\r2\r3\r4\r5\r6\r7\r8\rr\r\rg\r\rb\r\ra\r\r")
            h.check("no partial file is left on the full disk", sorted(os.listdir(disk)) == ["earlier.ksf", "filler"],
                    os.listdir(disk))


# ---------------------------------------------------------------- apply


def write_input(h):
    """in.png, the image the groups filter."""
    width, height = 48, 32
    pixels = bytes((x * 5 + y * 3 + p * 70) % 256 for y in range(height) for x in range(width) for p in range(3))
    write_png(h.path("in.png"), width, height, 3, pixels)
    return width, height, pixels


def apply_cases(h):
    width, height, pixels = write_input(h)
    for example in sorted(os.listdir(EXAMPLES)):
        code, out, err = h.run("apply", "in.png", f"{example}.png", "--settings", os.path.join(EXAMPLES, example),
                               "--quiet")
        result = read_png(h.path(f"{example}.png"))[3] if code == 0 else b""
        h.check(f"apply --settings {example}", code == 0 and result != pixels, f"{code} {err}")

    zero = [arg for k in range(1, 8) for arg in ("--ctl", f"{k}=0")]
    code, out, err = h.run("apply", "in.png", "given.png", "-r", SWIRL, "-g", SWIRL, "-b", SWIRL, "-a", "a",
                           "--ctl", "0=220", *zero, "--quiet")
    given = read_png(h.path("given.png"))[3] if code == 0 else None
    swirl = read_png(h.path("swirl.ksf.png"))[3] if os.path.exists(h.path("swirl.ksf.png")) else b""
    h.check("the swirl example runs as its formulas given on the command line", given == swirl)

    code, out, err = h.run("apply", "in.png", "override.png", "--settings", os.path.join(EXAMPLES, "swirl.ksf"),
                           "-r", "r", "--quiet")
    result = read_png(h.path("override.png"))[3] if code == 0 else b""
    h.check("-r given with --settings wins for R only",
            code == 0 and result[0::3] == pixels[0::3] and result[1::3] == swirl[1::3], f"{code} {err}")

    write(h.path("broken.ksf"), b"%RGB-1.0\r1\r")
    code, out, err = h.run("apply", "in.png", "never.png", "--settings", "broken.ksf", "--quiet")
    h.check("apply --settings with a broken file", code == 3 and not os.path.exists(h.path("never.png")),
            f"{code} {err}")
    code, out, err = h.run("apply", "in.png", "never.png", "--settings", "broken.ksf", "--dialog")
    h.check("a broken settings file is refused before any dialog opens",
            code == 3 and one_line(err) and not os.path.exists(h.path("never.png")), f"{code} {err}")
    write(h.path("failing.ksf"), b"%RGB-1.0\r1\r2\r3\r4\r5\r6\r7\r8\rr +\r\rg\r\rb\r\ra\r\r")
    code, out, err = h.run("apply", "in.png", "never.png", "--settings", "failing.ksf", "--quiet")
    h.check("apply --settings with a formula that fails", code == 2 and "R formula" in err, f"{code} {err}")


# ---------------------------------------------------------------- make


def make_cases(h):
    plugins = h.path("plug-ins")
    os.makedirs(plugins)
    sepia = os.path.join(EXAMPLES, "colour-map.ksf")
    base = ["--dir", plugins, "--settings", sepia]

    usage = [
        ("a 32-character title", ["Long", "--title", "T" * 32, "--category", "C"]),
        ("a 33-character category", ["Long", "--title", "T", "--category", "C" * 33]),
        ("an empty title", ["Empty", "--title", "", "--category", "C"]),
        ("an empty category", ["Empty", "--title", "T", "--category", ""]),
        ("no --title", ["None", "--category", "C"]),
        ("no name", ["--title", "T", "--category", "C"]),
        ("a 33-character file name", ["N" * 33, "--title", "T", "--category", "C"]),
        ("a 129-character author", ["Credit", "--title", "T", "--category", "C", "--author", "a" * 129]),
        ("a 129-character copyright", ["Credit", "--title", "T", "--category", "C", "--copyright", "c" * 129]),
        ("a 65-character label", ["Label", "--title", "T", "--category", "C", "--control", "1=" + "l" * 65]),
        ("map 1 and control 2", ["Both", "--title", "T", "--category", "C", "--map", "1=M", "--control", "2=K"]),
        ("control 3 and map 1", ["Both", "--title", "T", "--category", "C", "--control", "3=K", "--map", "1=M"]),
        ("map 4", ["Map", "--title", "T", "--category", "C", "--map", "4=M"]),
        ("control 8", ["Map", "--title", "T", "--category", "C", "--control", "8=K"]),
        ("a control given twice", ["Twice", "--title", "T", "--category", "C", "--control", "1=a", "--control", "1=b"]),
        ("an unknown option", ["X", "--title", "T", "--category", "C", "--colour", "red"]),
    ]
    for what, args in usage:
        code, out, err = h.run("make", *args, *base)
        h.check(f"make refuses {what}", code == 2 and one_line(err), f"{code} {err}")
    h.check("the refused makes left nothing", os.listdir(plugins) == [], os.listdir(plugins))
    code, out, err = h.run("make", "Fails", "--title", "T", "--category", "C", "-g", "g +", *base)
    h.check("make refuses a formula that fails", code == 2 and "G formula" in err and os.listdir(plugins) == [],
            f"{code} {err}")

    title31 = "A title of exactly 31 letters.."
    code, out, err = h.run("make", "Sepia", "--title", title31, "--category", "C" * 32, "--map", "0=Red",
                           "--control", "2=Green", "--control", "3=Green too", "--author", "Me", *base)
    target = os.path.join(plugins, "Sepia.qfl")
    h.check("make writes NAME.qfl", code == 0 and os.path.exists(target), f"{code} {out} {err}")
    code, out, err = h.run("filters", "--dir", plugins)
    h.check("filters lists the made filter with '...'",
            code == 0 and f"{'C' * 32} > {title31}..." in out and "standalone" in out and "Sepia.qfl" in out,
            out + err)
    code, out, err = h.run("make", "Plain", "--title", "Plain", "--category", "Tone", *base)
    code, out, err = h.run("filters", "--dir", plugins)
    h.check("a filter offering nothing has no '...'", "Tone > Plain " in out, out)

    made = read(target)
    code, out, err = h.run("make", "Sepia", "--title", "Other", "--category", "Tone", *base)
    h.check("make does not overwrite without --force", code == 3 and "--force" in err and read(target) == made,
            f"{code} {err}")
    code, out, err = h.run("make", "Sepia", "--title", "Other", "--category", "Tone", "--force", *base)
    h.check("make --force replaces the file", code == 0 and read(target) != made and len(read(target)) == len(made),
            f"{code} {err}")

    for typed, name in (("my.filter", "my.qfl"), ("sub\\Ripple", "Ripple.qfl")):
        code, out, err = h.run("make", typed, "--title", "T", "--category", "C", *base)
        h.check(f"make {typed} writes {name}", code == 0 and os.path.exists(os.path.join(plugins, name)),
                f"{code} {err} {os.listdir(plugins)}")

    # Made filters run, with their own formulas and sliders.
    code, out, err = h.run("apply", "in.png", "by-settings.png", "--settings", sepia, "--quiet")
    code2, out2, err2 = h.run("apply", "in.png", "by-filter.png", "--module", os.path.join(plugins, "Plain.qfl"),
                              "--quiet")
    h.check("a made filter runs as its settings do", code == 0 and code2 == 0 and
            read_png(h.path("by-filter.png"))[3] == read_png(h.path("by-settings.png"))[3], err + err2)

    # The maker opens ANSI paths: a folder of any name is reached by its short
    # form; a new file's name outside ASCII has none and is refused.
    unicode_folder = h.path("Földer ☃ 滤镜")
    os.makedirs(unicode_folder)
    code, out, err = h.run("make", "Snow", "--title", "T", "--category", "C", "--settings", sepia,
                           "--dir", unicode_folder)
    h.check("make into a folder named outside ASCII",
            code == 0 and os.listdir(unicode_folder) == ["Snow.qfl"], f"{code} {err} {os.listdir(unicode_folder)}")
    code, out, err = h.run("make", "Schnée", "--title", "T", "--category", "C", "--settings", sepia,
                           "--dir", unicode_folder)
    h.check("make refuses a file name outside ASCII in one line",
            code == 2 and one_line(err) and "ASCII" in err and os.listdir(unicode_folder) == ["Snow.qfl"],
            f"{code} {err} {os.listdir(unicode_folder)}")

    code, out, err = h.run("make", "X", "--title", "T", "--category", "C", "--dir", h.path("nowhere"))
    h.check("make into a folder that does not exist", code == 3 and one_line(err), f"{code} {err}")
    with small_disk(h, "full-plugins", 256) as disk:
        if disk is None:
            h.skip("make on a full disk", "no tmpfs can be mounted here", required=False)
        else:
            earlier = os.path.join(disk, "Earlier.qfl")
            write(earlier, b"an earlier filter")
            fill(disk)
            code, out, err = h.run("make", "Earlier", "--title", "T", "--category", "C", "--dir", disk, "--force")
            h.check("make on a full disk fails", code == 3 and one_line(err), f"{code} {err}")
            h.check("the earlier filter on the full disk is as it was", read(earlier) == b"an earlier filter")
            h.check("no partial module is left on the full disk", sorted(os.listdir(disk)) == ["Earlier.qfl", "filler"],
                    os.listdir(disk))
    # A folder that takes no new file (its file system mounted read-only):
    # make with and without --force and a settings save fail in one line
    # naming the file, and the earlier files are as they were.
    with small_disk(h, "read-only-plugins", 64) as disk:
        earlier = {"Earlier.qfl": b"an earlier filter", "earlier.ksf": b"%RGB-1.0\rthe earlier file\r"}
        for name, data in earlier.items():
            if disk is not None:
                write(os.path.join(disk, name), data)
        if disk is None or subprocess.run(["mount", "-o", "remount,ro", disk], capture_output=True).returncode:
            h.skip("make and settings save in a read-only folder", "no tmpfs can be mounted read-only here",
                   required=False)
        else:
            rows = [
                ("make --force over a filter", "Earlier.qfl",
                 ["make", "Earlier", "--title", "T", "--category", "C", "--dir", disk, "--force"]),
                ("make of a new filter", "New.qfl", ["make", "New", "--title", "T", "--category", "C", "--dir", disk]),
                ("settings save over a file", "earlier.ksf", ["settings", "save", os.path.join(disk, "earlier.ksf"),
                                                              "-r", "r"]),
            ]
            for what, name, args in rows:
                code, out, err = h.run(*args)
                h.check(f"{what} in a read-only folder fails in one line naming the file",
                        code == 3 and one_line(err) and name in err, f"{code} {err}")
            h.check("the earlier files in the read-only folder are as they were",
                    sorted(os.listdir(disk)) == sorted(earlier) and
                    all(read(os.path.join(disk, name)) == data for name, data in earlier.items()), os.listdir(disk))


# ---------------------------------------------------------------- dialogs


def dialog_cases(h):
    """What opens windows, under the display's lock: a made filter without a
    dialog runs at once under --dialog (the host's window shows meanwhile); a
    made filter's dialog and about box show text outside ASCII as typed."""
    plugins = h.path("dialog-plugins")
    os.makedirs(plugins)
    sepia = os.path.join(EXAMPLES, "colour-map.ksf")
    code, out, err = h.run("make", "Plain", "--title", "Plain", "--category", "Tone", "--dir", plugins,
                           "--settings", sepia)
    code2, out2, err2 = h.run("apply", "in.png", "dialog-by-settings.png", "--settings", sepia, "--quiet")
    h.check("a made filter for the dialog cases", code == 0 and code2 == 0, err + err2)
    # Without offered sliders the made filter shows no dialog even when asked.
    code, out, err = h.run("apply", "in.png", "asked.png", "--module", os.path.join(plugins, "Plain.qfl"), "--dialog",
                           "--quiet", timeout=60)
    h.check("a made filter without a dialog runs at once under --dialog",
            code == 0 and read_png(h.path("asked.png"))[3] == read_png(h.path("dialog-by-settings.png"))[3],
            f"{code} {err}")

    made = plugins
    title, category, label, author = "Café Crème", "Tönung", "Stärke", "Zoë Brontë"
    code, out, err = h.run("make", "Creme", "--title", title, "--category", category, "--control", f"0={label}",
                           "--copyright", "© 2026", "--author", author, "-b", "b + ctl(0) / 4", "--dir", made)
    h.check("a made filter with text outside ASCII",
            code == 0 and f"{category} > {title}..." in out, f"{code} {out} {err}")
    module = os.path.join(made, "Creme.qfl")
    if not os.environ.get("DISPLAY"):
        h.skip("the made filter's dialog and about box", "no display (run under scripts/with-display)")
    else:
        closer = os.path.join(h.env["CORVELLA_BUILD"], "host-fixtures", "dialog_closer.exe")

        def start(args):
            # A group of its own, so that a dialog nobody closes is stopped whole.
            return subprocess.Popen([LAUNCHER] + args + ["--module", module], cwd=h.work, env=h.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)

        def close(run, caption):
            """Closes run's dialog: the exit code, the closer's exit code and what it saw."""
            seen = subprocess.run([WINE_RUN, closer, caption, "30"], env=h.env, capture_output=True, text=True,
                                  timeout=120)
            try:
                code = run.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(run.pid, signal.SIGKILL)
                code = run.wait()
            return code, seen.returncode, seen.stdout + run.stderr.read()

        def shows(code, closed, seen, caption, texts):
            shown = seen.splitlines()
            return (code == 0 and closed == 0 and (not caption or f"caption: {caption}" in shown) and
                    all(f"text: {text}" in shown for text in texts))

        dialog = (["apply", "in.png", "text.png", "--dialog", "--quiet"], title, [label])
        about = (["about"], "", [title, "© 2026", author])
        for what, (args, caption, texts) in (("dialog", dialog), ("about box", about)):
            code, closed, seen = close(start(args), caption)
            h.check(f"the made filter's {what} shows the texts as typed", shows(code, closed, seen, caption, texts),
                    seen)

        # Another program's dialog open meanwhile, as the system's report of
        # a program that crashed would be, is not taken for the about box,
        # which has no caption.
        other = start(["apply", "in.png", "other.png", "--dialog", "--quiet"])
        try:
            up = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Caf.*Cr.*me$"],
                                env=h.env, capture_output=True, timeout=60).returncode == 0
        except subprocess.TimeoutExpired:
            up = False
        args, caption, texts = about
        code, closed, seen = close(start(args), caption)
        h.check("the about box is found beside another program's dialog",
                up and shows(code, closed, seen, caption, texts),
                f"other dialog shown: {up}, exit {code}, closer's exit {closed}: {seen}")
        code, closed, seen = close(other, title)
        h.check("the other program's dialog was left open", shows(code, closed, seen, title, [label]), seen)


# ---------------------------------------------------------------- text


def text_cases(h):
    """Text typed on the command line goes into a made filter's record and
    property list in the module's code page (Windows-1252 in the test
    prefix), whose bytes the limits count; what the code page cannot hold,
    control characters in one-line texts and bytes that are not UTF-8 are
    refused; the listing and the settings show the text as it was typed (the
    made filter's own dialog: dialog_cases)."""
    made = h.path("text-plugins")
    os.makedirs(made)
    title, category, label, author = "Café Crème", "Tönung", "Stärke", "Zoë Brontë"
    code, out, err = h.run("make", "Creme", "--title", title, "--category", category, "--control", f"0={label}",
                           "--copyright", "© 2026", "--author", author, "-b", "b + ctl(0) / 4", "--dir", made)
    h.check("make takes text outside ASCII and tells it as typed",
            code == 0 and f"{category} > {title}..." in out, f"{code} {out} {err}")
    module = os.path.join(made, "Creme.qfl")
    data = read(module) if os.path.exists(module) else b""
    h.check("the made filter's property list and record hold the texts in code page 1252",
            data.count(b"Caf\xe9 Cr\xe8me") >= 2 and b"T\xf6nung" in data and b"St\xe4rke" in data and
            b"Zo\xeb Bront\xeb" in data and title.encode() not in data and category.encode() not in data)
    code, out, err = h.run("filters", "--dir", made)
    h.check("filters shows the title and category as typed", code == 0 and f"{category} > {title}..." in out,
            out + err)

    # Limits count the code page's bytes: "é" is one.
    code, out, err = h.run("make", "Long", "--title", "é" * 31, "--category", "C", "--dir", made)
    h.check("a title of 31 letters é fits", code == 0, f"{code} {err}")
    refused = [
        ("a title of 32 letters é", ["--title", "é" * 32], "32 bytes"),
        ("a snowman in the title", ["--title", "Snow ☃"], "U+2603"),
        ("a line feed in the title", ["--title", "a\nb"], "control character"),
        ("a tab in the category", ["--category", "a\tb"], "control character"),
        ("a delete in a label", ["--map", "1=a\x7fb"], "control character"),
        ("a C1 control in a label", ["--control", "2=a\x85b"], "control character"),
        ("a CJK author", ["--author", "滤镜"], "U+6EE4"),
        ("bytes that are not UTF-8 in the title", ["--title", "a\udca0"], "not UTF-8"),
    ]
    for what, args, message in refused:
        options = {"--title": "T", "--category": "C"}
        extra = []
        for option, value in zip(args[::2], args[1::2]):
            if option in options:
                options[option] = value
            else:
                extra += [option, value]
        code, out, err = h.run("make", "Refused", *[x for kv in options.items() for x in kv], *extra, "--dir", made)
        h.check(f"make refuses {what} in one line", code == 2 and one_line(err) and message in err and
                not os.path.exists(os.path.join(made, "Refused.qfl")), f"{code} {err}")

    # Formulas likewise: a comment's é is one byte, stored as the settings file
    # escapes byte 233, and shown as typed.
    saved = h.path("text.ksf")
    code, out, err = h.run("settings", "save", saved, "-r", "c // café")
    data = read(saved) if code == 0 else b""
    h.check("settings save stores a formula's é as byte 233", b"\rc // caf\\351\r" in data, f"{code} {err} {data}")
    code, out, err = h.run("settings", "show", saved)
    h.check("settings show shows it as typed", code == 0 and "R (9 bytes): c // café" in out, out + err)
    code, out, err = h.run("check", "é + 1")
    h.check("check marks the one byte of é, shown as typed",
            code == 2 and 'error at column 1: "\\xE9"' in out and "  é + 1\n  ^\n" in out, out + err)
    for what, formula, message in (("bytes that are not UTF-8", "\udca0", "not UTF-8"),
                                   ("a snowman", "c + '☃'", "U+2603")):
        code, out, err = h.run("check", formula)
        h.check(f"check refuses {what} in one line", code == 2 and one_line(err) and message in err, f"{code} {err}")
        code, out, err = h.run("apply", "in.png", "never.png", "-g", formula, "--quiet")
        h.check(f"apply refuses {what} in a formula", code == 2 and "-g: the formula" in err and message in err and
                not os.path.exists(h.path("never.png")), f"{code} {err}")


def family_cases(h):
    """The file name limit by system family: a copy of the host that Wine
    tells it runs on Windows 98 (top bit of the version set) takes 8
    characters, the host on the NT family 32."""
    build = h.env["CORVELLA_BUILD"]
    folder = h.path("win98")
    os.makedirs(folder)
    host = os.path.join(folder, "qfhost98.exe")
    shutil.copy(os.path.join(build, "bin", "qfhost.exe"), host)
    shutil.copy(os.path.join(build, "bin", "HOSTKIT.dll"), folder)
    key = "HKCU\\Software\\Wine\\AppDefaults\\qfhost98.exe"
    override = subprocess.run([WINE_RUN, "reg", "add", key, "/v", "Version", "/d", "win98", "/f"], env=h.env,
                              capture_output=True, text=True, timeout=120)
    if override.returncode != 0:
        h.check("the version override for the Windows 95 family is set", False, override.stderr)
        return
    module = os.path.join(build, "bin", "Corvella.qfl")
    common = ["--title", "T", "--category", "C", "--module", module, "--dir", folder]
    code, out, err = h.run_program(host, "make", "NineChars", *common)
    h.check("the Windows 95 family refuses a 9-character file name", code == 2 and "at most 8" in err,
            f"{code} {err}")
    code, out, err = h.run_program(host, "make", "EightChr", *common)
    h.check("the Windows 95 family takes 8 characters", code == 0 and os.path.exists(os.path.join(folder, "EightChr.qfl")),
            f"{code} {err}")
    code, out, err = h.run("make", "N" * 32, *common)
    h.check("the NT family takes 32 characters", code == 0, f"{code} {err}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    add_group_options(parser)
    options = parser.parse_args()
    chosen = chosen_groups(parser, options, (settings_cases, apply_cases, make_cases, text_cases, dialog_cases,
                                             family_cases))
    h = Harness(os.path.abspath(options.build))
    write_input(h)
    try:
        for group in chosen:
            group(h)
    finally:
        shutil.rmtree(h.work, ignore_errors=True)
    return h.cases.exit_code()


if __name__ == "__main__":
    sys.exit(main())
