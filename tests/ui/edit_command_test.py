#!/usr/bin/env python3
"""bin/corvella edit as a person uses it, under the test display: the
module's editor opens over the image with the given start values, typing a
formula changes the preview, the preview on the screen is the
module's own output over the host's subsampled image (held against the
reference evaluator), OK writes the filtered image and Cancel writes
nothing; a made filter shows its own dialog; without a display edit says so.

    edit_command_test.py --build BUILD_DIR

Prints one line per case and 'N passed, N failed' at the end."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "host"))
from cli_test import gradient, read_png, write_png  # noqa: E402

LAUNCHER = os.path.join(ROOT, "bin", "corvella")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
WIDTH, HEIGHT = 300, 200      # twice the inset preview frame, or a little more: factor 2
FORMULAS = {"-r": "r", "-g": "(g + x) % 256", "-b": "ctl(0) + y"}
TYPED_R = "255 - r"


class Cases:
    def __init__(self, build):
        self.build = build
        self.work = tempfile.mkdtemp(prefix="corvella-edit-")
        self.env = dict(os.environ, CORVELLA_BUILD=build)
        self.passed = self.failed = 0

    def path(self, name):
        return os.path.join(self.work, name)

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print(f"ok   {name}")
        else:
            self.failed += 1
            print(f"FAIL {name}" + (f"\n     {detail}" if detail else ""))
        sys.stdout.flush()

    def start(self, args):
        # A process group of its own, so that a run that does not end can be
        # stopped whole: the launcher and the host under Wine.
        return subprocess.Popen([LAUNCHER] + args, cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)

    @staticmethod
    def finish(run, timeout=120):
        """The run's standard error once it has ended; a run still going
        after timeout seconds is stopped and fails with code -9."""
        try:
            return run.communicate(timeout=timeout)[1]
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            return run.communicate()[1] + f"\n     (stopped after {timeout} s)"

    def reference(self, image, result, formulas, sliders):
        """reference_image's verdict on result as the run of formulas over image."""
        args = [WINE_RUN, os.path.join(self.build, "bin", "reference_image.exe"), image, result]
        for option, formula in formulas.items():
            args += [option, formula]
        for k, v in sliders.items():
            args += ["--ctl", f"{k}={v}"]
        done = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=120)
        return done.returncode == 0, done.stdout + done.stderr


def xdotool(*args, timeout=30):
    done = subprocess.run(["timeout", str(timeout), "xdotool"] + list(args), capture_output=True, text=True)
    return done.returncode == 0, done.stdout.split()


def find_window(caption, timeout=30):
    """The X window of a visible window with exactly this caption, or None.
    A search can fail at once when a window of another program goes away
    while it looks (programs of the tests running beside this one come and
    go on the same display): it is tried again until the time is up."""
    deadline = time.monotonic() + timeout
    while True:
        left = int(deadline - time.monotonic())
        ok, ids = xdotool("search", "--sync", "--onlyvisible", "--name", f"^{caption}$", timeout=max(left, 1))
        if ok and ids:
            return ids[0]
        if left <= 0:
            return None
        time.sleep(0.2)


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True, timeout=60)
    return read_png(path)


def wait_for(look, timeout=60, pause=0.3):
    """look()'s first answer that is not None, asked again every pause
    seconds; None when timeout seconds pass without one. What a test waits
    for on the screen (a preview redrawn, a frame shown) takes as long as the
    dialog's process gets to draw it, which under load is far more than the
    editor's timer ticks."""
    deadline = time.monotonic() + timeout
    while True:
        found = look()
        if found is not None or time.monotonic() > deadline:
            return found
        time.sleep(pause)


def window_box(window):
    """Left, top, right, bottom of an X window on the screen."""
    ok, words = xdotool("getwindowgeometry", "--shell", window)
    values = dict(word.split("=") for word in words if "=" in word)
    x, y = int(values.get("X", 0)), int(values.get("Y", 0))
    return x, y, x + int(values.get("WIDTH", 0)), y + int(values.get("HEIGHT", 0))


def find_frame(shot, width, height, box):
    """Top left inside the one-pixel black frame around a width x height
    picture within box (left, top, right, bottom), or None."""
    w, h, planes, pixels = shot

    def black(x, y):
        at = (y * w + x) * planes
        return pixels[at:at + 3] == b"\0\0\0"

    left, top, right, bottom = max(box[0], 0), max(box[1], 0), min(box[2], w), min(box[3], h)
    for y in range(top, bottom - height - 1):
        for x in range(left, right - width - 1):
            if not black(x, y) or not black(x + width + 1, y):
                continue
            if all(black(x + i, y) for i in range(width + 2)) and \
                    all(black(x + i, y + height + 1) for i in range(width + 2)) and \
                    all(black(x, y + j) and black(x + width + 1, y + j) for j in range(height + 2)):
                return x + 1, y + 1
    return None


def find_any_frame(shot, box, smallest=40):
    """Top left, width and height inside the first one-pixel black frame at
    least `smallest` pixels wide and high within box, or None."""
    w, h, planes, pixels = shot

    def black(x, y):
        at = (y * w + x) * planes
        return pixels[at:at + 3] == b"\0\0\0"

    left, top, right, bottom = max(box[0], 0), max(box[1], 0), min(box[2], w), min(box[3], h)
    for y in range(top, bottom - smallest):
        for x in range(left, right - smallest):
            if not (black(x, y) and black(x + 1, y) and black(x, y + 1)):
                continue
            across = 0
            while x + across + 1 < right and black(x + across + 1, y):
                across += 1
            down = 0
            while y + down + 1 < bottom and black(x, y + down + 1):
                down += 1
            if across < smallest or down < smallest:
                continue
            if all(black(x + across, y + j) for j in range(down + 1)) and \
                    all(black(x + i, y + down) for i in range(across + 1)):
                return x + 1, y + 1, across - 1, down - 1
    return None


def place_in(image, width, crop_pixels, crop_width, crop_height):
    """Where the crop (tight RGB rows) lies in an RGB image of the given
    width, as left, top; None when nowhere."""
    height = len(image) // (width * 3)
    first = crop_pixels[:crop_width * 3]
    for top in range(height - crop_height + 1):
        row = image[top * width * 3:(top + 1) * width * 3]
        at = row.find(first)
        while at >= 0:
            if at % 3 == 0:
                left = at // 3
                if all(image[((top + j) * width + left) * 3:((top + j) * width + left + crop_width) * 3] ==
                       crop_pixels[j * crop_width * 3:(j + 1) * crop_width * 3] for j in range(crop_height)):
                    return left, top
            at = row.find(first, at + 1)
    return None


def crop(shot, left, top, width, height):
    w, _, planes, pixels = shot
    out = bytearray()
    for y in range(top, top + height):
        at = (y * w + left) * planes
        row = pixels[at:at + width * planes]
        out += b"".join(row[i:i + 3] for i in range(0, len(row), planes))
    return bytes(out)


def halved(pixels, width, height):
    """The host's sample at factor 2: each pixel the rounded mean of its 2 x 2 block."""
    out = bytearray()
    for y in range(height // 2):
        for x in range(width // 2):
            for p in range(3):
                block = [pixels[((2 * y + j) * width + 2 * x + i) * 3 + p] for j in (0, 1) for i in (0, 1)]
                out.append((sum(block) + 2) // 4)
    return bytes(out)


def editor_case(c):
    image = gradient(WIDTH, HEIGHT, 3)
    write_png(c.path("in.png"), WIDTH, HEIGHT, 3, image)
    args = ["edit", "in.png", "out.png", "--quiet", "--ctl", "0=77"]
    for option, formula in FORMULAS.items():
        args += [option, formula]
    run = c.start(args)
    window = find_window("Corvella")
    c.check("edit opens the editor, captioned with the filter's title", window is not None)
    if window is None:
        c.finish(run, timeout=1)
        return
    # The preview of the start formulas, before anything is typed.
    at = wait_for(lambda: find_frame(screenshot(c.path("shot.png")), WIDTH // 2, HEIGHT // 2, window_box(window)))
    c.check("the preview is framed at half the image's size", at is not None)
    if at is not None:
        preview = lambda: crop(screenshot(c.path("shot.png")), at[0], at[1], WIDTH // 2, HEIGHT // 2)
        start = preview()
    # The R formula has the focus with its whole text selected: typing replaces it.
    xdotool("windowfocus", "--sync", window)
    xdotool("type", "--delay", "20", TYPED_R)
    if at is not None:
        write_png(c.path("sample.png"), WIDTH // 2, HEIGHT // 2, 3, halved(image, WIDTH, HEIGHT))
        typed = dict(FORMULAS, **{"-r": TYPED_R})
        # The typed text reaches the editor a key at a time, and its timer
        # may compile a part of it first ("25"): each preview that has
        # changed from the start and stayed over two ticks is held against
        # the typed formula's output until one is it.
        seen = {"last": start, "changed": False, "detail": ""}

        def typed_preview():
            now = preview()
            if now == start or now != seen["last"]:
                seen["changed"] |= now != start
                seen["last"] = now
                return None
            seen["changed"] = True
            write_png(c.path("preview.png"), WIDTH // 2, HEIGHT // 2, 3, now)
            same, seen["detail"] = c.reference(c.path("sample.png"), c.path("preview.png"), typed, {0: 77})
            return True if same else None

        same = wait_for(typed_preview, pause=0.6) is not None
        c.check("the preview on the screen is the typed formula's output over the subsampled image", same,
                seen["detail"] if seen["changed"] else "the preview kept the start formulas' output: the typed "
                "keys never reached the editor")
    # A click on the preview shows the image at full size around the point.
    full = None
    if at is not None:
        click = (at[0] + WIDTH // 4 + 10, at[1] + HEIGHT // 4 - 5)
        xdotool("mousemove", str(click[0]), str(click[1]), "click", "1")

        def larger_frame():
            shot = screenshot(c.path("full.png"))
            frame = find_any_frame(shot, window_box(window))
            return (shot, frame) if frame is not None and frame[2] > WIDTH // 2 else None

        shown = wait_for(larger_frame)
        c.check("a click on the preview frames a larger crop", shown is not None,
                f"frame {find_any_frame(screenshot(c.path('full.png')), window_box(window))}")
        if shown is not None:
            shot, frame = shown
            full = (crop(shot, frame[0], frame[1], frame[2], frame[3]), frame, click)
        xdotool("mousemove", str(click[0]), str(click[1]), "click", "1")
        back = wait_for(lambda: find_frame(screenshot(c.path("back.png")), WIDTH // 2, HEIGHT // 2,
                                           window_box(window)) == at or None)
        c.check("a second click brings back the whole image", back is not None,
                f"{find_frame(screenshot(c.path('back.png')), WIDTH // 2, HEIGHT // 2, window_box(window))} for {at}")
    # OK: Shift+Tab from the R formula reaches the last slider; Return there
    # is the default button's, OK's.
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "--delay", "50", "shift+Tab", "Return")
    err = c.finish(run)
    c.check("OK ends edit with 0", run.returncode == 0, err)
    if run.returncode == 0:
        typed = dict(FORMULAS, **{"-r": TYPED_R})
        same, detail = c.reference(c.path("in.png"), c.path("out.png"), typed, {0: 77})
        c.check("OK writes the whole image filtered with what the dialog holds", same, detail)
        if full is not None:
            pixels, frame, click = full
            w, h, planes, written = read_png(c.path("out.png"))
            rgb = b"".join(written[i:i + 3] for i in range(0, len(written), planes)) if planes != 3 else written
            where = place_in(rgb, w, pixels, frame[2], frame[3])
            c.check("the preview at full size shows the pixels OK wrote at that place", where is not None)
            if where is not None:
                point = ((click[0] - at[0]) * 2, (click[1] - at[1]) * 2)
                inside = where[0] <= point[0] < where[0] + frame[2] and where[1] <= point[1] < where[1] + frame[3]
                c.check("around the clicked point", inside, f"crop at {where}, clicked {point}")


def cancel_case(c):
    for way, keys in (("Escape", ["Escape"]), ("Alt+F4", ["alt+F4"])):
        run = c.start(["edit", "in.png", "cancelled.png"])
        window = find_window("Corvella")
        if window:
            xdotool("windowfocus", "--sync", window)
            xdotool("key", *keys)
        err = c.finish(run)
        c.check(f"Cancel by {way} exits 1 and writes nothing",
                window is not None and run.returncode == 1 and not os.path.exists(c.path("cancelled.png")), err)


def made_filter_case(c):
    made = c.path("plugins")
    os.makedirs(made, exist_ok=True)
    shutil.copy(os.path.join(c.build, "bin", "Corvella.qfl"), made)
    shutil.copy(os.path.join(c.build, "bin", "HOSTKIT.dll"), made)
    done = subprocess.run([LAUNCHER, "make", "Lift", "--title", "Lift Blue", "--category", "Tests", "--dir", made,
                           "--module", os.path.join(made, "Corvella.qfl"), "-r", "r", "-g", "g", "-b",
                           "b + ctl(5) / 2", "--ctl", "5=100", "--control", "5=Lift"],
                          cwd=c.work, env=c.env, capture_output=True, text=True, timeout=120)
    c.check("a made filter for the case", done.returncode == 0, done.stderr)
    if done.returncode != 0:
        return
    module = os.path.join(made, "Lift.qfl")
    run = c.start(["edit", "in.png", "lifted.png", "--module", module])
    window = find_window("Lift Blue")
    c.check("edit of a made filter opens its own dialog", window is not None)
    if window:
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "Return")
    err = c.finish(run)
    c.check("its OK writes the image filtered with its fixed formulas", run.returncode == 0, err)
    if run.returncode == 0:
        same, detail = c.reference(c.path("in.png"), c.path("lifted.png"),
                                   {"-r": "r", "-g": "g", "-b": "b + ctl(5) / 2"}, {5: 100})
        c.check("the made filter's result is its formulas' over the whole image", same, detail)


def no_display_case(c):
    env = dict(c.env)
    env.pop("DISPLAY", None)
    try:
        done = subprocess.run([LAUNCHER, "edit", "in.png", "nodisplay.png"], cwd=c.work, env=env,
                              capture_output=True, text=True, timeout=120)
        lines = done.stderr.strip().splitlines()
        c.check("without a display edit says so in one line and exits 2",
                done.returncode == 2 and len(lines) == 1 and "display" in lines[0] and
                not os.path.exists(c.path("nodisplay.png")), done.stderr)
    except subprocess.TimeoutExpired:
        c.check("without a display edit does not hang", False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    c = Cases(os.path.abspath(parser.parse_args().build))
    if not os.environ.get("DISPLAY"):
        print("needs a display (run under scripts/with-display)")
        return 1
    try:
        for case in (editor_case, cancel_case, made_filter_case, no_display_case):
            case(c)
    finally:
        shutil.rmtree(c.work, ignore_errors=True)
    print(f"{c.passed} passed, {c.failed} failed")
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
