#!/usr/bin/env python3
"""What a run reports is what happened, through bin/corvella: a stop at any
moment of settings save, apply and make --force gives exit 0 with the file
written or exit 1 "nothing was written" with nothing written; of makes of
one name side by side exactly one wins without --force and the last wins
whole with it; files named like DOS devices are the user's files; a
settings file is read as far as its format goes, whatever follows.

    outcome_test.py --build BUILD_DIR [--groups G,...]

Prints one line per case and 'N passed, N failed, N skipped' at the end
(case_outcome.py)."""
import argparse
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LAUNCHER = os.path.join(ROOT, "bin", "corvella")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
from launcher_work import LauncherWork  # noqa: E402
from cli_test import gradient, read_png, write_png  # noqa: E402

# Moments of a stop after the launcher starts, in seconds: before anything
# runs, while Wine starts, while the command works, after it is done.
MOMENTS = [0, 0.002, 0.005, 0.01, 0.02, 0.04, 0.07, 0.1, 0.15, 0.2, 0.3, 0.5]


class Runs(LauncherWork):
    def __init__(self, build):
        super().__init__(build, "corvella-outcome-")

    def check(self, name, ok, detail=""):
        self.cases.check(name, ok, detail)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def one_line(err):
    return len(err.strip().splitlines()) == 1


def signal_cases(c):
    """Each command stopped at each moment: exit 0 and the file written, or
    exit 1, one line "interrupted; nothing was written" and nothing written.
    A stop so early that the launcher itself has not started yet ends it by
    the signal, before it has run anything."""
    code, out, err = c.run("make", "Earlier", "--title", "Earlier", "--category", "Outcome", "--dir", c.work)
    c.check("a filter to replace is made", code == 0, err)
    earlier = read(c.path("Earlier.qfl"))

    def settings(i):
        target = c.path(f"stopped{i}.ksf")
        return ["settings", "save", target, "-r", "255 - r"], target, lambda: os.path.exists(target)

    def apply(i):
        target = c.path(f"stopped{i}.png")
        return ["apply", "in.png", target, "-r", "255 - r", "--quiet"], target, lambda: os.path.exists(target)

    def make(i):
        target = c.path(f"Made{i}.qfl")
        shutil.copy(c.path("Earlier.qfl"), target)
        args = ["make", f"Made{i}", "--title", "Later", "--category", "Outcome", "--dir", c.work, "--force"]
        return args, target, lambda: read(target) != earlier

    def one(job):
        command, number, moment, stop = job
        args, target, written = command(number)
        process = subprocess.Popen([LAUNCHER] + args, cwd=c.work, env=c.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        time.sleep(moment)
        process.send_signal(stop)
        try:
            out, err = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
        return process.returncode, err, written(), target

    jobs = []
    for command in (settings, apply, make):
        for stop in (signal.SIGINT, signal.SIGTERM):
            for moment in MOMENTS:
                jobs.append((command, len(jobs), moment, stop))
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(one, jobs))
    for (command, number, moment, stop), (code, err, written, target) in zip(jobs, results):
        name = f"{command.__name__} stopped by {signal.Signals(stop).name} after {int(moment * 1000)} ms"
        done = code == 0 and written and not err.strip()
        stopped = (code == 1 and not written and one_line(err) and "interrupted; nothing was written" in err)
        # Killed by the signal before the launcher's first line ran.
        unstarted = code == -stop and not written and not err.strip()
        leftovers = [f for f in os.listdir(c.work) if f.startswith((".qfhost-", "~cv"))]
        c.check(name + ": written and 0, or nothing written and 1",
                (done or stopped or unstarted) and not leftovers,
                f"exit {code}, written {written}, {err.strip()!r}, left {leftovers}")
        if command is apply and code == 0:
            width, height, planes, pixels = read_png(target)
            c.check(name + ": the written image is whole", (width, height) == (64, 48), (width, height))


def race_cases(c):
    """Eight makes of one name started together, in rounds: without --force
    one is made and seven refuse with exit 3; with --force all are made and
    the file is one of them, whole."""
    def race(folder, force):
        os.makedirs(folder)
        def one(i):
            args = ["make", "Race", "--title", f"Racer {i}", "--category", "Race", "--dir", folder]
            return c.run(*(args + (["--force"] if force else [])))
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            return list(pool.map(one, range(8)))

    for round in range(6):
        folder = c.path(f"race{round}")
        results = race(folder, False)
        made = [r for r in results if r[0] == 0]
        refused = [r for r in results if r[0] == 3 and "already exists" in r[2] and one_line(r[2])]
        c.check(f"makes side by side, round {round + 1}: one is made, seven refuse with exit 3",
                len(made) == 1 and len(refused) == 7 and os.listdir(folder) == ["Race.qfl"],
                f"{[r[0] for r in results]} {sorted(set(r[2].strip() for r in results))} {os.listdir(folder)}")
        if len(made) == 1:
            title = made[0][1].split(" > ")[-1].strip()
            c.check(f"makes side by side, round {round + 1}: the file is the one reported made",
                    title.encode() in read(os.path.join(folder, "Race.qfl")), made[0][1])

    for round in range(4):
        folder = c.path(f"forced{round}")
        results = race(folder, True)
        titles = [r[1].split(" > ")[-1].strip() for r in results if r[0] == 0]
        data = read(os.path.join(folder, "Race.qfl")) if os.path.exists(os.path.join(folder, "Race.qfl")) else b""
        holds = [t for t in titles if t.encode() + b"\0" in data]
        c.check(f"makes --force side by side, round {round + 1}: all are made, the file is one of them",
                len(titles) == 8 and len(holds) == 1 and os.listdir(folder) == ["Race.qfl"],
                f"{[r[0] for r in results]} {sorted(set(r[2].strip() for r in results))} {os.listdir(folder)}")
    code, out, err = c.run("filters", "--dir", c.path("forced0"))
    c.check("the filter that won a forced race is listed whole", code == 0 and "Race > Racer" in out, out + err)


def device_name_cases(c):
    """nul.png, prn.png, com1.png and their kind: files like any other."""
    folder = c.path("devices")
    os.makedirs(folder)
    pixels = gradient(12, 10, 3)
    for device in ("nul", "prn", "com1", "AUX", "lpt1", "con"):
        source = os.path.join(folder, f"{device}.png")
        write_png(source, 12, 10, 3, pixels)
        code, out, err = c.run("apply", source, os.path.join(folder, f"{device}.out.png"), "-r", "255 - r", "--quiet")
        got = read_png(os.path.join(folder, f"{device}.out.png")) if code == 0 else None
        c.check(f"apply reads {device}.png and writes {device}.out.png",
                code == 0 and got and got[3][0::3] == bytes(255 - v for v in pixels[0::3]), f"{code} {err}")
        # Relative to the current folder as well, and as an output.
        code, out, err = c.run("apply", "in.png", f"{device}.bmp", "--quiet")
        c.check(f"apply writes {device}.bmp in the current folder",
                code == 0 and os.path.getsize(c.path(f"{device}.bmp")) > 54, f"{code} {err}")
        settings = os.path.join(folder, f"{device}.ksf")
        code, out, err = c.run("settings", "save", settings, "-r", "r + 1")
        code2, out2, err2 = c.run("settings", "show", settings)
        c.check(f"settings save and show {device}.ksf", code == 0 and code2 == 0 and "r + 1" in out2,
                f"{code} {err} {code2} {err2}")
    code, out, err = c.run("make", "Plain", "--title", "Plain", "--category", "Devices", "--dir", folder)
    shutil.copy(os.path.join(folder, "Plain.qfl"), os.path.join(folder, "nul.qfl"))
    code, out, err = c.run("apply", "in.png", "module.png", "--module", os.path.join(folder, "nul.qfl"), "--quiet")
    c.check("a module named nul.qfl runs", code == 0 and os.path.exists(c.path("module.png")), f"{code} {err}")
    code, out, err = c.run("check", "--module", os.path.join(folder, "nul.qfl"), "r")
    c.check("check takes the tables of a module named nul.qfl", code == 0, f"{code} {out} {err}")
    before = sorted(os.listdir(folder))
    for name in ("nul", "PRN", "com1", "Lpt9", "aux.filter", "con "):
        code, out, err = c.run("make", name, "--title", "T", "--category", "C", "--dir", folder)
        c.check(f"make refuses the device name {name!r} in one line",
                code == 2 and one_line(err) and "device" in err and sorted(os.listdir(folder)) == before,
                f"{code} {err}")
    for name in ("null", "com10", "prnt", "console"):
        code, out, err = c.run("make", name, "--title", "T", "--category", "C", "--dir", folder)
        c.check(f"make takes {name!r}, which names no device",
                code == 0 and os.path.exists(os.path.join(folder, name + ".qfl")), f"{code} {err}")


def settings_size_cases(c):
    """A settings file is read up to the line that closes formula A."""
    code, out, err = c.run("settings", "save", "small.ksf", "-r", "255 - r", "--ctl", "3=77")
    small = read(c.path("small.ksf"))
    tails = [("2 MiB of other bytes", os.urandom(2 << 20)), ("20 MiB of text lines", (b"x" * 199 + b"\r") * 100000)]
    for what, tail in tails:
        with open(c.path("large.ksf"), "wb") as out:
            out.write(small + tail)
        code, out, err = c.run("settings", "show", "large.ksf")
        c.check(f"settings show takes a file followed by {what}",
                code == 0 and "255 - r" in out and " 77 " in out, f"{code} {err}")
        code, out, err = c.run("apply", "in.png", "large.png", "--settings", "large.ksf", "--quiet")
        got = read_png(c.path("large.png")) if code == 0 else None
        c.check(f"apply --settings takes a file followed by {what}",
                code == 0 and got and got[3][0] == 255 - gradient(64, 48, 3)[0], f"{code} {err}")
    # A formula whose pieces run long: the reader goes on to its closing line.
    with open(c.path("long.ksf"), "wb") as out:
        out.write(b"%RGB-1.0\r" + b"5\r" * 8 + (b"r" * 60 + b"\r") * 40000 + b"\r" + b"g\r\rb\r\ra\r\r")
    code, out, err = c.run("settings", "show", "long.ksf")
    c.check("settings show takes a formula of 2.4 MB of pieces, keeping what fits",
            code == 0 and "R (1020 bytes)" in out and "  G (1 bytes): g" in out, f"{code} {out[:300]} {err}")
    with open(c.path("cut.ksf"), "wb") as out:
        out.write(small[:-1] + b"x" * (3 << 20))
    code, out, err = c.run("settings", "show", "cut.ksf")
    c.check("a large file that never closes formula A is no settings file", code == 3 and one_line(err) and
            "no settings file" in err, f"{code} {err}")


def state_folder_cases(c):
    """The launcher's folder of a run is removed when the run ends, and one
    left by a launcher killed outright goes with a later run; a live
    launcher's stays."""
    temp = c.path("temp")
    os.makedirs(temp)
    env = dict(c.env, TMPDIR=temp)
    dead = 4194000
    while dead > 1 and os.path.exists(f"/proc/{dead}"):
        dead -= 1
    def folders():
        return sorted(name for name in os.listdir(temp) if name.startswith("corvella."))

    stale, live = os.path.join(temp, f"corvella.{dead}.Xq3Zk1"), os.path.join(temp, f"corvella.{os.getpid()}.Lv8Pw2")
    for folder in (stale, live):
        os.makedirs(folder)
        open(os.path.join(folder, "outcome"), "w").write("started\n")
    done = subprocess.run([LAUNCHER, "check", "c"], cwd=c.work, env=env, capture_output=True, text=True, timeout=120)
    c.check("a run leaves no folder of its own, removes a killed launcher's and keeps a live one's",
            done.returncode == 0 and folders() == [os.path.basename(live)],
            f"{done.returncode} {done.stderr.strip()!r} {folders()}")
    process = subprocess.Popen([LAUNCHER, "check", "c"], cwd=c.work, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    time.sleep(0.2)
    process.kill()
    process.wait()
    subprocess.run([LAUNCHER, "check", "c"], cwd=c.work, env=env, capture_output=True, timeout=120)
    c.check("the folder of a launcher killed outright goes with the next run",
            folders() == [os.path.basename(live)], folders())


GROUPS = (signal_cases, race_cases, device_name_cases, settings_size_cases, state_folder_cases)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--groups", help="comma-separated names of the groups to run (default: all)")
    options = parser.parse_args()
    names = {group.__name__: group for group in GROUPS}
    chosen = [names.get(name) for name in options.groups.split(",")] if options.groups else list(GROUPS)
    if None in chosen:
        parser.error(f"groups: {', '.join(names)}")
    c = Runs(os.path.abspath(options.build))
    write_png(c.path("in.png"), 64, 48, 3, gradient(64, 48, 3))
    try:
        for group in chosen:
            group(c)
    finally:
        shutil.rmtree(c.work, ignore_errors=True)
    return c.cases.exit_code()


if __name__ == "__main__":
    sys.exit(main())
