#!/usr/bin/env python3
"""bin/corvella across Wine server sessions, on a copy of the build's prefix
that has its server to itself: a dialog command opens its dialog after a
headless command started the session; a run waiting for the session lock
says what it waits for and gives up; a session start that hangs is ended;
a run whose Wine server is stopped under it never reports 0; runs started
side by side on a stopped server, while the server is stopped now and then,
report 0 only with their output there whole.

    wine_session_test.py --build BUILD_DIR --fixtures FIXTURE_DIR [--groups G,...] [--except G,...]

Prints one line per case and 'N passed, N failed, N skipped' at the end
(case_outcome.py)."""
import argparse
import concurrent.futures
import fcntl
import os
import shutil
import subprocess
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LAUNCHER = os.path.join(ROOT, "bin", "corvella")
sys.path.insert(0, os.path.join(ROOT, "tests", "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from case_outcome import Cases  # noqa: E402
from cli_test import gradient, read_png, write_png  # noqa: E402


class Session:
    def __init__(self, build, fixtures):
        self.build, self.fixtures = build, fixtures
        self.work = tempfile.mkdtemp(prefix="corvella-session-")
        self.prefix = os.path.join(self.work, "prefix")
        shutil.copytree(os.path.join(build, "wineprefix"), self.prefix, symlinks=True, ignore=self.not_copied)
        self.env = dict(os.environ, CORVELLA_BUILD=build, WINEPREFIX=self.prefix)
        self.display = self.env.pop("DISPLAY", None)
        self.cases = Cases()

    @staticmethod
    def not_copied(folder, names):
        """The session lock, and what the users' Temp folders hold: the files of
        programs that tests beside this one run in the build's prefix, which
        come and go while it is copied."""
        if os.path.basename(folder) == "Temp" and os.path.basename(os.path.dirname(os.path.dirname(folder))) == "users":
            return names
        return [name for name in names if name.startswith(".session.")]

    def path(self, *names):
        return os.path.join(self.work, *names)

    def run(self, *args, display=False, env=None, timeout=200):
        run_env = dict(env or self.env)
        if display:
            run_env["DISPLAY"] = self.display
        started = time.time()
        try:
            done = subprocess.run([LAUNCHER] + list(args), cwd=self.work, env=run_env, capture_output=True, text=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            return -1, "", f"still running after {timeout} s", timeout
        return done.returncode, done.stdout, done.stderr, time.time() - started

    def start(self, *args, display=False, env=None):
        run_env = dict(env or self.env)
        if display:
            run_env["DISPLAY"] = self.display
        return subprocess.Popen([LAUNCHER] + list(args), cwd=self.work, env=run_env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)

    def stop_server(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True, timeout=60)

    def check(self, name, ok, detail=""):
        self.cases.check(name, ok, detail)

    def skip(self, name, why):
        self.cases.skip(True)
        print(f"skipped {name}: {why}", flush=True)


def xdotool(*args, timeout=30):
    done = subprocess.run(["timeout", str(timeout), "xdotool"] + list(args), capture_output=True, text=True)
    return done.returncode == 0, done.stdout.split()


def dialog_after_headless_cases(c):
    """Each headless command starts a new server session without a display;
    the editor then opens with one, takes OK and writes its image."""
    if not c.display:
        c.skip("dialogs after headless commands", "no display (run under scripts/with-display)")
        return
    fixture = os.path.join(c.fixtures, "fixture_filter.qfl")
    headless = [("check", ["check", "c"]), ("apply", ["apply", "in.png", "headless.png", "--quiet"]),
                ("filters", ["filters"])]
    for name, args in headless:
        c.stop_server()
        code, out, err, seconds = c.run(*args)
        c.check(f"{name} without a display starts the session", code == 0, err)
        run = c.start("edit", "in.png", f"after-{name}.png", display=True)
        ok, windows = xdotool("search", "--sync", "--onlyvisible", "--name", "^Corvella$", timeout=60)
        if ok and windows:
            xdotool("windowfocus", "--sync", windows[0])
            xdotool("key", "--delay", "50", "shift+Tab", "shift+Tab", "Return")
        try:
            out, err = run.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            out, err = run.communicate()
        got = read_png(c.path(f"after-{name}.png")) if run.returncode == 0 else None
        c.check(f"edit right after {name} opens the editor; OK writes the image",
                bool(windows) and run.returncode == 0 and got and got[:2] == (40, 30),
                f"window {windows}, exit {run.returncode}, {err.strip()!r}")
    c.stop_server()
    c.run("check", "c")
    run = c.start("about", "--module", fixture, display=True)
    ok, windows = xdotool("search", "--sync", "--onlyvisible", "--name", "^corvella$", timeout=60)
    running = run.poll() is None
    if running:
        os.killpg(run.pid, signal.SIGKILL)
    out, err = run.communicate()
    c.check("about right after check opens the host window for its box", ok and windows and running, err)


def lock_cases(c):
    """A lock held by a session start that does not end: the run says what
    it waits for, gives up in bounded time, and runs nothing. A session
    start that takes longer than its limit is left to go on, told, and the
    run goes on beside it."""
    lock_path = os.path.join(c.prefix, ".session.lock")
    with open(lock_path, "a") as lock, open(os.path.join(c.prefix, ".session.holder"), "w") as holder:
        fcntl.flock(lock, fcntl.LOCK_EX)
        holder.write("process 4242 since 12:00:00 UTC is starting a Wine server session (cmd /c exit)\n")
        holder.flush()
        env = dict(c.env, WINE_RUN_NOTICE_AFTER="1", WINE_RUN_WAIT_LIMIT="3")
        code, out, err, seconds = c.run("apply", "in.png", "locked.png", "--quiet", env=env, timeout=60)
        fcntl.flock(lock, fcntl.LOCK_UN)
    lines = err.strip().splitlines()
    c.check("a run behind a held session lock says what it waits for and who holds it",
            len(lines) == 2 and "waiting for Wine to start" in lines[0] and "process 4242" in lines[0], err)
    c.check("it gives up after its limit: exit 3, nothing run, nothing written",
            code == 3 and seconds < 30 and "nothing was run" in err and not os.path.exists(c.path("locked.png")),
            f"exit {code} after {seconds:.0f} s: {err.strip()!r}")
    os.remove(os.path.join(c.prefix, ".session.holder"))

    # The first program of a session that does not end in time is ended; the run goes on.
    c.stop_server()
    env = dict(c.env, WINE_RUN_START_LIMIT="0")
    code, out, err, seconds = c.run("apply", "in.png", "slow-start.png", "--quiet", env=env)
    c.check("a session start that takes longer than its limit is told, and the run goes on beside it",
            code == 0 and "has not ended after 0 s" in err and os.path.exists(c.path("slow-start.png")),
            f"exit {code} after {seconds:.0f} s: {err.strip()!r}")


def stopped_server_cases(c):
    """The server stopped while a run works (as another program may do):
    no exit 0, a message, no output."""
    fixture = os.path.join(c.fixtures, "fixture_filter.qfl")
    write_png(c.path("tall.png"), 60, 400, 3, gradient(60, 400, 3))
    trace = c.path("slow.txt")
    env = dict(c.env, FIXTURE_MODE="slow", FIXTURE_TRACE=trace)
    run = c.start("apply", "tall.png", "killed.png", "--module", fixture, env=env)
    deadline = time.time() + 120
    while time.time() < deadline and "continue" not in (open(trace).read() if os.path.exists(trace) else ""):
        time.sleep(0.05)
    subprocess.run(["wineserver", "-k"], env=c.env, capture_output=True, timeout=60)
    out, err = run.communicate(timeout=120)
    c.check("a run whose Wine server is stopped under it: not 0, one line, no output",
            run.returncode not in (0, -1) and len(err.strip().splitlines()) == 1 and
            "ended before it could finish" in err and not os.path.exists(c.path("killed.png")),
            f"exit {run.returncode}, {err.strip()!r}")


def cold_start_cases(c):
    """Runs started together on a stopped server, while another program
    stops the server now and then: every run ends, and one that reports 0
    has its output there whole."""
    pixels = gradient(40, 30, 3)
    for round in range(2):
        c.stop_server()
        outputs = [c.path(f"cold{round}-{i}.png") for i in range(8)]

        def one(output):
            return c.run("apply", "in.png", output, "-r", "255 - r", "--quiet", timeout=400)

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            runs = [pool.submit(one, output) for output in outputs]
            if round == 1:
                for pause in (0.3, 1.0, 2.0):
                    time.sleep(pause)
                    subprocess.run(["wineserver", "-k"], env=c.env, capture_output=True, timeout=60)
            results = [r.result() for r in runs]
        for i, ((code, out, err, seconds), output) in enumerate(zip(results, outputs)):
            got = read_png(output) if os.path.exists(output) else None
            whole = got and got[:2] == (40, 30) and got[3][0::3] == bytes(255 - v for v in pixels[0::3])
            if round == 0:
                c.check(f"cold start side by side, run {i + 1}: exit 0 with its output, within 200 s",
                        code == 0 and whole and seconds < 200, f"exit {code} after {seconds:.0f} s: {err.strip()!r}")
            else:
                # A run ended after its output was put in place but before it told its outcome reports a
                # failure with its reason; its output is then whole, as outputs are replaced whole.
                c.check(f"cold start with the server stopped meanwhile, run {i + 1}: 0 only with its output whole, "
                        f"else a message and no torn output",
                        (code == 0 and whole) or (code > 0 and err.strip() and (whole or not os.path.exists(output))),
                        f"exit {code} after {seconds:.0f} s, output {bool(got)}: {err.strip()!r}")


GROUPS = (dialog_after_headless_cases, lock_cases, stopped_server_cases, cold_start_cases)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--groups", help="comma-separated names of the groups to run (default: all)")
    parser.add_argument("--except", dest="without", help="comma-separated names of groups not to run")
    options = parser.parse_args()
    names = {group.__name__: group for group in GROUPS}
    given = [name for option in (options.groups, options.without) if option for name in option.split(",")]
    if any(name not in names for name in given):
        parser.error(f"groups: {', '.join(names)}")
    chosen = [names[name] for name in options.groups.split(",")] if options.groups else list(GROUPS)
    if options.without:
        chosen = [group for group in chosen if group.__name__ not in options.without.split(",")]
    c = Session(os.path.abspath(options.build), os.path.abspath(options.fixtures))
    write_png(c.path("in.png"), 40, 30, 3, gradient(40, 30, 3))
    try:
        for group in chosen:
            group(c)
    finally:
        c.stop_server()
        shutil.rmtree(c.work, ignore_errors=True)
    return c.cases.exit_code()


if __name__ == "__main__":
    sys.exit(main())
