#!/usr/bin/env python3
"""The editors of the two widths against each other, as a person uses them
under the test display (bin/corvella --width 32|64 edit, real keystrokes and
mouse input through the X server): formulas typed and a slider moved in one
editor, the settings saved with its Save button through the file dialog; the
other width's editor loads that file with its Load button, shows the same
formulas, slider values and preview, saves the same bytes again, and its OK
writes the image the first editor's OK wrote. Both ways round. A filter made
with the 64-bit editor's Make button is a 64-bit module that runs headless and
in its own dialog under the 64-bit host, with the image its editor's OK wrote.

    widths_editor_test.py --build BUILD64 --build32 BUILD32 --part from64|from32

Prints one line per case and 'N passed, N failed, N skipped' at the end."""
import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests", "reference"))
from case_outcome import Cases  # noqa: E402
from cli_test import gradient, write_png  # noqa: E402
from edit_command_test import crop, find_frame, halved, screenshot, xdotool  # noqa: E402
from widths_test import pe_width  # noqa: E402

LAUNCHER = os.path.join(ROOT, "bin", "corvella")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
WIDTH, HEIGHT = 300, 200  # the preview shows it at half its size
SLIDER, LABEL, FORMULA = 1007, 1015, 1000  # the first of the editor's eight sliders, labels, four formulas
LOAD, SAVE, MAKE = 1004, 1005, 1006
IDOK = 1
CATEGORY, TITLE, FILE_NAME, CONTROL_LABEL, CONTROL_BOX = 1200, 1201, 1204, 1209, 1221  # the Build dialog
FILE_NAMES = (0x47C, 0x480)  # the file dialog's name box: the edit in the combo box, or the edit alone
SLIDER_TOP = 255  # the sliders run from 0 to this


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"r": "\r", "n": "\n", "t": "\t", "\\": "\\"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


class Control:
    def __init__(self, fields):
        self.id = int(fields[1])
        self.kind = fields[2].lower()
        self.box = tuple(int(v) for v in fields[3].split())
        self.visible, self.enabled, self.checked, self.focused = (v == "1" for v in fields[4].split())
        self.text = unescape(fields[5])

    def centre(self, across=0.5):
        left, top, right, bottom = self.box
        return left + int((right - left) * across), (top + bottom) // 2


class Dialog:
    """A dialog box on the screen as dialog_report.exe saw it."""

    def __init__(self, fields):
        self.window = int(fields[1])
        self.box = tuple(int(v) for v in fields[3].split())
        self.caption = unescape(fields[4])
        self.controls = []

    def item(self, id):
        return next((c for c in self.controls if c.id == id), None)

    def text(self, id):
        item = self.item(id)
        return item.text if item else None

    def name_box(self):
        """The file dialog's name box."""
        return next((c for c in self.controls if c.id in FILE_NAMES and c.kind == "edit"), None)

    def texts(self):
        return [c.text for c in self.controls if c.text]


def parse_report(lines):
    dialogs = []
    for line in lines:
        fields = line.split("\t")
        if fields[0] == "dialog" and len(fields) == 5:
            dialogs.append(Dialog(fields))
        elif fields[0] == "control" and len(fields) == 6 and dialogs:
            dialogs[-1].controls.append(Control(fields))
    return dialogs


class Side:
    """One width: its build, its Wine prefix, a copy of its module in a folder
    of its own (so that what Make writes beside the module lands there), and
    what its Wine server shows on the screen."""

    def __init__(self, width, build, work):
        self.width, self.build = width, build
        self.env = dict(os.environ, CORVELLA_BUILD=build, CORVELLA_WINEARCH=f"win{width}")
        if width == 32:
            # A prefix of its own, as in the other width comparisons: the 32-bit suite may run
            # beside this one in the 32-bit build's prefix.
            self.env["WINEPREFIX"] = os.path.join(build, "wineprefix-widths")
        else:
            self.env.pop("WINEPREFIX", None)
        self.folder = os.path.join(work, f"module{width}")
        os.makedirs(self.folder)
        for name in ("Corvella.qfl", "HOSTKIT.dll"):
            shutil.copy(os.path.join(build, "bin", name), self.folder)
        self.module = os.path.join(self.folder, "Corvella.qfl")
        self.work = work
        self.runs, self.reporter = [], None

    def program(self, *args, timeout=120):
        done = subprocess.run([WINE_RUN] + list(args), cwd=self.work, env=self.env, capture_output=True, text=True,
                              timeout=timeout)
        return done.returncode, done.stdout, done.stderr

    def start(self, *args):
        # A process group of its own, so that a run that does not end can be stopped whole.
        run = subprocess.Popen([LAUNCHER] + list(args), cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.runs.append(run)
        return run

    def run(self, *args, timeout=120):
        done = subprocess.run([LAUNCHER] + list(args), cwd=self.work, env=self.env, capture_output=True, text=True,
                              timeout=timeout)
        return done.returncode, done.stdout, done.stderr

    def dialogs(self, timeout=60):
        """The dialogs on the screen now, from the reporter of this width's
        Wine server (one process for the whole test, asked once per look)."""
        if self.reporter is None:
            self.reporter = subprocess.Popen(
                [WINE_RUN, os.path.join(self.build, "host-fixtures", "dialog_report.exe"), "--serve"],
                cwd=self.work, env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL, start_new_session=True)
            self.pending = b""
        self.reporter.stdin.write(b"\n")
        self.reporter.stdin.flush()
        lines, deadline = [], time.monotonic() + timeout
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                line = line.rstrip(b"\r").decode("utf-8", "replace")
                if line == "end":
                    return parse_report(lines)
                lines.append(line)
            left = deadline - time.monotonic()
            ready = select.select([self.reporter.stdout], [], [], max(left, 0))[0]
            chunk = os.read(self.reporter.stdout.fileno(), 65536) if ready else b""
            if not chunk:
                raise RuntimeError(f"the {self.width}-bit dialog reporter "
                                   f"{'ended' if ready else 'did not answer'}")
            self.pending += chunk

    def wait(self, test, timeout=60):
        """The first truthy answer of test(dialogs) within timeout seconds, else None."""
        deadline = time.monotonic() + timeout
        while True:
            found = test(self.dialogs())
            if found or time.monotonic() > deadline:
                return found
            time.sleep(0.2)

    def wait_dialog(self, caption, having=None, besides=(), timeout=60):
        """A dialog with this caption, not one of those besides, for which
        having(dialog) holds (or that holds the control of that id), or None."""
        def fits(d):
            return having is None or (having(d) if callable(having) else d.item(having) is not None)
        return self.wait(lambda dialogs: next((d for d in dialogs if d.caption == caption and
                                               d.window not in besides and fits(d)), None), timeout)

    def again(self, dialog):
        """The dialog as it is now, or None once it is gone."""
        return next((d for d in self.dialogs() if d.window == dialog.window), None)

    def wait_gone(self, dialog, timeout=60):
        deadline = time.monotonic() + timeout
        while self.again(dialog) is not None:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.2)
        return True

    def stop(self):
        """Ends what the test started in this width and is still running."""
        for run in self.runs + ([self.reporter] if self.reporter else []):
            if run.poll() is None:
                try:
                    os.killpg(run.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                run.wait()
        if self.width == 32:
            subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)


def finish(run, timeout=120):
    """The run's exit code and standard error once it has ended; a run still
    going after timeout seconds is stopped (code -9)."""
    try:
        err = run.communicate(timeout=timeout)[1]
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        err = run.communicate()[1] + f"\n(stopped after {timeout} s)"
    return run.returncode, err


def focus(h, dialog, timeout=30):
    """Gives the dialog the keyboard focus through its X window (there is no
    window manager): the visible window with its caption that lies inside the
    dialog's rectangle (Wine's X window holds the client area; the caption
    and frame are drawn around it). Wine maps the X window a moment after the
    dialog shows: looked for until the time is up."""
    left, top, right, bottom = dialog.box
    deadline = time.monotonic() + timeout
    while True:
        ok, ids = xdotool("search", "--onlyvisible", "--name", f"^{dialog.caption}$")
        for window in ids if ok else []:
            done, words = xdotool("getwindowgeometry", "--shell", window)
            values = {key: int(value) for key, value in (word.split("=") for word in words if "=" in word)}
            x, y = values.get("X", -1), values.get("Y", -1)
            inside = left <= x and top <= y and x + values.get("WIDTH", 0) <= right and \
                y + values.get("HEIGHT", 0) <= bottom
            if done and inside and xdotool("windowfocus", "--sync", window)[0]:
                return True
        if time.monotonic() > deadline:
            h.require(f"the '{dialog.caption}' window takes the keyboard focus", False, "no such X window")
        time.sleep(0.2)


def click(control, across=0.5):
    x, y = control.centre(across)
    return xdotool("mousemove", "--sync", str(x), str(y), "click", "1")[0]


def type_text(text):
    return xdotool("type", "--delay", "30", text)[0]


def keys(*names):
    return xdotool("key", "--delay", "50", *names)[0]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Stopped(Exception):
    """A step failed that leaves the dialogs where the next ones cannot go on."""


class Harness:
    def __init__(self, build64, build32):
        self.work = tempfile.mkdtemp(prefix="corvella-widths-editor-")
        self.sides = {64: Side(64, build64, self.work), 32: Side(32, build32, self.work)}
        self.cases = Cases()
        self.image = gradient(WIDTH, HEIGHT, 3)
        write_png(self.path("in.png"), WIDTH, HEIGHT, 3, self.image)
        write_png(self.path("sample.png"), WIDTH // 2, HEIGHT // 2, 3, halved(self.image, WIDTH, HEIGHT))

    def path(self, *names):
        return os.path.join(self.work, *names)

    def check(self, name, ok, detail=""):
        self.cases.check(name, ok, detail)
        return bool(ok)

    def require(self, name, ok, detail=""):
        """A case the next steps build on: when it fails, the part ends here."""
        if not self.check(name, ok, detail):
            raise Stopped(name)

    def read(self, name):
        path = self.path(name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def reference(self, side, image, result, state):
        """Whether result is the reference evaluator's output of the state's
        formulas and sliders over image."""
        args = [os.path.join(side.build, "bin", "reference_image.exe"), image, result]
        for flag, formula in zip(("-r", "-g", "-b", "-a"), state["formulas"]):
            args += [flag, formula]
        for k, value in enumerate(state["sliders"]):
            args += ["--ctl", f"{k}={value}"]
        return side.program(*args)[0] == 0

    def preview_matches(self, side, editor, state, timeout=60):
        """The preview on the screen once it shows the reference evaluator's
        output of the state's formulas and sliders over the host's sample of
        the image (the editor redraws it on a timer after a change); None when
        it does not within timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            shot = screenshot(self.path("shot.png"))
            at = find_frame(shot, WIDTH // 2, HEIGHT // 2, editor.box)
            if at is not None:
                pixels = crop(shot, at[0], at[1], WIDTH // 2, HEIGHT // 2)
                write_png(self.path("preview.png"), WIDTH // 2, HEIGHT // 2, 3, pixels)
                if self.reference(side, "sample.png", "preview.png", state):
                    return pixels
            if time.monotonic() > deadline:
                return None
            time.sleep(0.3)


def editor_state(editor):
    """The formulas and slider values the editor shows."""
    return {"formulas": [editor.text(FORMULA + i) for i in range(4)],
            "sliders": [int(editor.text(LABEL + k)) if (editor.text(LABEL + k) or "").isdigit() else None
                        for k in range(8)]}


def open_editor(h, side, out):
    run = side.start("--width", str(side.width), "edit", "in.png", out, "--module", side.module)
    editor = side.wait_dialog("Corvella", having=FORMULA)
    h.require(f"the {side.width}-bit editor opens", editor is not None)
    return run, editor


def type_formulas(h, side, editor, formulas):
    """R has the focus with its text selected when the editor opens; Tab
    selects the whole of the next formula, so typing replaces each."""
    focus(h, editor)
    for i, formula in enumerate(formulas):
        if i:
            keys("Tab")
        type_text(formula)
    shown = side.wait(lambda dialogs: next((d for d in dialogs if d.window == editor.window and
                                            all(d.text(FORMULA + i) == f for i, f in enumerate(formulas))), None),
                      timeout=30)
    h.require(f"the {side.width}-bit editor holds the typed formulas", shown is not None,
              editor_state(side.again(editor) or editor)["formulas"])
    return shown


def thumb_centre(slider, value):
    """Where the thumb of a slider at this value lies on the screen: a thumb
    3/4 of the slider's height wide (odd, at least 7) travelling between
    insets of one pixel."""
    left, top, right, bottom = slider.box
    thumb = max(7, ((bottom - top) * 3 // 4) | 1)
    return left + 1 + value * (right - left - 2 - thumb) // SLIDER_TOP + thumb // 2, (top + bottom) // 2


def drag_slider(h, side, editor, k, pixels):
    """Drags slider k's thumb by the given pixels: the editor once its label
    shows a new value that stays."""
    before = int(editor.text(LABEL + k))
    x, y = thumb_centre(editor.item(SLIDER + k), before)
    xdotool("mousemove", "--sync", str(x), str(y), "mousedown", "1")
    for step in range(1, 5):
        xdotool("mousemove", "--sync", str(x + pixels * step // 4), str(y))
    xdotool("mouseup", "1")
    # The label follows each step of the drag: a value that two reads in a row
    # show, after the button was let go, is the one the drag left.
    last = None

    def settled(dialogs):
        nonlocal last
        now = next((d for d in dialogs if d.window == editor.window), None)
        value, last = last, now and now.text(LABEL + k)
        return now if now and value == last and last != str(before) else None
    now = side.wait(settled, timeout=30)
    h.require(f"a drag of slider {k} in the {side.width}-bit editor moves it", now is not None, f"{before} -> {last}")
    return now


def key_slider(h, side, editor, k, presses):
    """Slider k moved with the arrow keys after a click on its thumb (which
    gives it the focus without moving it): its value up by presses."""
    before = int(editor.text(LABEL + k))
    x, y = thumb_centre(editor.item(SLIDER + k), before)
    xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
    focused = side.wait(lambda dialogs: next((d for d in dialogs if d.window == editor.window and
                                              d.item(SLIDER + k).focused), None), timeout=30)
    focus(h, editor)
    keys(*["Right"] * presses)
    now = side.wait(lambda dialogs: next((d for d in dialogs if d.window == editor.window and
                                          d.text(LABEL + k) == str(before + presses)), None), timeout=30)
    h.require(f"the arrow keys move slider {k} of the {side.width}-bit editor after a click on its thumb",
              focused is not None and now is not None,
              f"focused {focused is not None}, label {(side.again(editor) or editor).text(LABEL + k)}")
    return now


def choose_file(h, side, editor, button, caption, path):
    """Load or Save clicked, the path typed into the file dialog's name box, Return."""
    focus(h, editor)
    click(editor.item(button))
    files = side.wait_dialog(caption, having=Dialog.name_box, besides={editor.window})
    h.require(f"{editor.item(button).text} in the {side.width}-bit editor opens the '{caption}' dialog",
              files is not None)
    focus(h, files)
    click(files.name_box(), 0.9)
    keys("End", "shift+Home", "Delete")
    type_text(windows_path(path))
    typed = side.wait(lambda dialogs: next((d for d in dialogs if d.window == files.window and
                                            d.name_box() and
                                            d.name_box().text == windows_path(path)), None), timeout=30)
    keys("Return")
    gone = side.wait_gone(files)
    h.require(f"the {side.width}-bit editor's '{caption}' dialog takes the typed path and closes",
              typed is not None and gone)


def save(h, side, editor, name):
    choose_file(h, side, editor, SAVE, "Save As", h.path(name))
    # The file is written once the dialog has closed, under its own name at once.
    deadline = time.monotonic() + 30
    while h.read(name) is None and time.monotonic() < deadline:
        time.sleep(0.1)
    h.require(f"Save in the {side.width}-bit editor writes {name}", h.read(name) is not None,
              f"on the screen: {[(d.caption, d.texts()) for d in side.dialogs()]}; in the folder: "
              f"{sorted(os.listdir(h.work))}, {sorted(os.listdir(side.folder))}")


def load(h, side, editor, name, state):
    """Load of the file; the editor as it shows the file's formulas and sliders."""
    choose_file(h, side, editor, LOAD, "Open", h.path(name))
    loaded = side.wait(lambda dialogs: next((d for d in dialogs if d.window == editor.window and
                                             editor_state(d) == state), None), timeout=30)
    now = loaded or side.again(editor) or editor
    h.check(f"Load in the {side.width}-bit editor shows the file's formulas and slider values", loaded is not None,
            f"{editor_state(now)} for {state}")
    return now


def press_ok(h, side, run, dialog, out, what):
    focus(h, dialog)
    click(dialog.item(IDOK))
    code, err = finish(run)
    h.require(f"OK in {what} ends with 0 and writes {out}", code == 0 and h.read(out) is not None,
              f"exit {code}: {err}")


def make_filter(h, side, editor, k):
    """Make clicked in the editor: the Build dialog filled in, slider k offered."""
    focus(h, editor)
    click(editor.item(MAKE))
    build = side.wait_dialog("Build Filter", having=FILE_NAME, besides={editor.window})
    h.require(f"Make in the {side.width}-bit editor opens the Build dialog", build is not None)
    focus(h, build)
    for id, text in ((CATEGORY, "Widths"), (TITLE, "Wide Editor"), (FILE_NAME, "WideEd")):
        click(build.item(id), 0.9)
        keys("End", "shift+Home", "Delete")
        type_text(text)
    click(build.item(CONTROL_BOX + k), 0.2)
    offered = side.wait(lambda dialogs: next((d for d in dialogs if d.window == build.window and
                                              d.item(CONTROL_LABEL + k).enabled), None), timeout=30)
    if offered:
        click(offered.item(CONTROL_LABEL + k), 0.9)
        keys("End", "shift+Home", "Delete")
        type_text("Shift")
    filled = side.wait(lambda dialogs: next((d for d in dialogs if d.window == build.window and
                                             d.text(CATEGORY) == "Widths" and d.text(TITLE) == "Wide Editor" and
                                             d.text(FILE_NAME) == "WideEd" and d.item(CONTROL_BOX + k).checked and
                                             d.text(CONTROL_LABEL + k) == "Shift"), None), timeout=30)
    h.require("the Build dialog holds what was typed and checked", filled is not None,
              (side.again(build) or build).texts())
    click(build.item(IDOK))
    told = side.wait_dialog("Corvella", having=0xFFFF, besides={editor.window, build.window})
    h.require("the maker tells that the filter was made",
              told is not None and told.text(0xFFFF) == "The new filter 'WideEd.qfl' was successfully created.",
              told and told.texts())
    focus(h, told)
    click(told.item(IDOK))
    h.require("its message closes with OK", side.wait_gone(told))
    made = os.path.join(side.folder, "WideEd.qfl")
    h.require(f"the filter made by the {side.width}-bit editor is a {side.width}-bit module beside it",
              os.path.exists(made) and pe_width(made) == side.width)
    return made


def one_way(h, first, second, formulas, move, k, make=False):
    """Formulas typed and slider k moved in the first width's editor, saved,
    made into a filter when make is set, then OK; the second width's editor
    loads the file, saves it again, then OK. Both images and files alike."""
    a, b = h.sides[first], h.sides[second]
    run, editor = open_editor(h, a, f"ok-{first}.bmp")
    editor = type_formulas(h, a, editor, formulas)
    editor = move(h, a, editor, k)
    state = editor_state(editor)
    shown = h.preview_matches(a, editor, state)
    h.check(f"the {first}-bit editor's preview shows the typed formulas with the moved slider", shown is not None)
    save(h, a, editor, f"saved-{first}.ksf")
    made = make_filter(h, a, editor, k) if make else None
    press_ok(h, a, run, editor, f"ok-{first}.bmp", f"the {first}-bit editor")
    h.check(f"the {first}-bit editor's OK writes the image of its formulas and sliders",
            h.reference(a, "in.png", f"ok-{first}.bmp", state))

    run, editor = open_editor(h, b, f"ok-{second}.bmp")
    editor = load(h, b, editor, f"saved-{first}.ksf", state)
    again = h.preview_matches(b, editor, state)
    h.check(f"the {second}-bit editor's preview after Load is the {first}-bit editor's, pixel for pixel",
            again is not None and again == shown)
    save(h, b, editor, f"saved-{second}.ksf")
    h.check(f"the {second}-bit editor saves the loaded settings as the {first}-bit editor did, byte for byte",
            h.read(f"saved-{second}.ksf") == h.read(f"saved-{first}.ksf"))
    press_ok(h, b, run, editor, f"ok-{second}.bmp", f"the {second}-bit editor")
    h.check(f"OK in the {second}-bit editor writes the {first}-bit editor's image, byte for byte",
            h.read(f"ok-{second}.bmp") is not None and
            h.read(f"ok-{second}.bmp") == h.read(f"ok-{first}.bmp"))
    return made, state


def made_filter_cases(h, made, state, k):
    """The filter the 64-bit editor made, under the 64-bit host: headless, and
    in its own dialog with the offered slider, both with the editor's image."""
    side = h.sides[64]
    code, out, err = side.run("apply", "in.png", "made-headless.bmp", "--quiet", "--module", made)
    h.check("the made filter runs headless under the 64-bit host", code == 0 and h.read("made-headless.bmp"), err)
    h.check("headless, it writes the image of the editor it was made in, byte for byte",
            h.read("made-headless.bmp") == h.read("ok-64.bmp"))
    run = side.start("edit", "in.png", "made-dialog.bmp", "--module", made)
    dialog = side.wait_dialog("Wide Editor", having=IDOK)
    h.require("edit of the made filter opens its own dialog", dialog is not None)
    h.check("the made filter's dialog shows the offered slider's label and value",
            "Shift" in dialog.texts() and dialog.text(LABEL + k) == str(state["sliders"][k]), dialog.texts())
    press_ok(h, side, run, dialog, "made-dialog.bmp", "the made filter's dialog")
    h.check("its OK writes the image it writes headless, byte for byte",
            h.read("made-dialog.bmp") == h.read("made-headless.bmp"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--build32", required=True)
    parser.add_argument("--part", choices=("from64", "from32"), required=True,
                        help="the way round: the settings file saved by the 64-bit or by the 32-bit editor")
    options = parser.parse_args()
    for build, width in ((options.build, 64), (options.build32, 32)):
        for name in ("bin/qfhost.exe", "host-fixtures/dialog_report.exe"):
            path = os.path.join(build, name)
            if not os.path.exists(path) or pe_width(path) != width:
                sys.exit(f"widths_editor_test: no {width}-bit {name} in {build}; build both widths (make build)")
    if not os.environ.get("DISPLAY"):
        sys.exit("widths_editor_test: needs a display (run under scripts/with-display)")
    h = Harness(os.path.abspath(options.build), os.path.abspath(options.build32))
    started = time.monotonic()
    try:
        # The first look starts each width's Wine server session, and on a fresh tree creates the
        # 32-bit prefix, which takes longer than any later step.
        for side in h.sides.values():
            side.dialogs(timeout=200)
        if options.part == "from64":
            # The slider dragged with the mouse; a filter made, then run.
            made, state = one_way(h, 64, 32, ["255 - r", "src(x + ctl(5) / 8, y, 1)", "(b + y * ctl(5) / 64) % 256"],
                                  lambda h, side, editor, k: drag_slider(h, side, editor, k, 40), 5, make=True)
            made_filter_cases(h, made, state, 5)
        else:
            # Another slider moved with the keys, other formulas.
            one_way(h, 32, 64, ["rad(d + ctl(6), m, 0)", "g ^ ctl(6)", "scl(b, 0, 255, ctl(6), 255)"],
                    lambda h, side, editor, k: key_slider(h, side, editor, k, 9), 6)
    except Stopped:
        pass  # its case printed what failed
    finally:
        for side in h.sides.values():
            side.stop()
        shutil.rmtree(h.work, ignore_errors=True)
    print(f"{options.part}: {time.monotonic() - started:.0f} s", flush=True)
    return h.cases.exit_code()


if __name__ == "__main__":
    sys.exit(main())
