#!/usr/bin/env python3
"""Image formats through bin/corvella, read back by independent tools
(ImageMagick's identify and convert, exiftool): every written format, the
colour profile and the EXIF orientation kept, pixels filtered as stored,
--quality, 16-bit and grey PNG inputs, grey and CMYK JPEG inputs.

    format_test.py --build BUILD_DIR --fixtures FIXTURE_DIR

Prints one line per case and 'N passed, N failed, N skipped' at the end."""
import argparse
import os
import shutil
import subprocess
import sys

import cli_test
import image_corpus

TOOLS_TIMEOUT = 60


def identify(path):
    """identify -verbose's lines, stripped, or the error it gave."""
    done = subprocess.run(["identify", "-verbose", path], capture_output=True, text=True, timeout=TOOLS_TIMEOUT)
    return [line.strip() for line in done.stdout.splitlines()] if done.returncode == 0 else [done.stderr.strip()]


def field(lines, name):
    for line in lines:
        if line.startswith(name + ":"):
            return line[len(name) + 1:].strip()
    return None


def exif_orientation(path):
    done = subprocess.run(["exiftool", "-s3", "-n", "-Orientation", path], capture_output=True, text=True,
                          timeout=TOOLS_TIMEOUT)
    return done.stdout.strip()


def rgb_of(path):
    """The pixels as 8-bit RGB, decoded by ImageMagick."""
    return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, timeout=TOOLS_TIMEOUT,
                          check=True).stdout


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / max(1, len(a))


def photograph(h):
    """A JPEG as a camera writes it: 40 x 24 pixels, turned by its EXIF
    orientation (6: shown turned 90 degrees clockwise), with a colour
    profile in two APP2 pieces."""
    source = h.path("source.png")
    cli_test.write_png(source, 40, 24, 3, cli_test.gradient(40, 24, 3))
    plain = h.path("plain.jpg")
    subprocess.run(["convert", source, "-quality", "95", plain], check=True, timeout=TOOLS_TIMEOUT)
    with open(plain, "rb") as f:
        data = f.read()
    profile = image_corpus.icc_profile(padding=70000)
    with open(h.path("photo.jpg"), "wb") as out:
        out.write(image_corpus.jpeg_with_extras(data, image_corpus.exif_orientation(6), profile))
    return len(profile)


def written_formats(h, fixture):
    profile_size = photograph(h)
    outputs = ["out.png", "out.jpg", "out.jpeg", "out.bmp", "out.tif", "upper.PNG"]
    runs = h.run_parallel([["apply", "photo.jpg", name, "--module", fixture, "--quiet"] for name in outputs])
    expected_format = {"png": "PNG", "jpg": "JPEG", "jpeg": "JPEG", "bmp": "BMP", "tif": "TIFF"}
    lossless = None
    for name, r in zip(outputs, runs):
        extension = name.lower().rsplit(".", 1)[1]
        lines = identify(h.path(name)) if r.code == 0 else []
        h.check(f"{name}: written as {expected_format[extension]}, as stored (40 x 24, not turned)",
                r.code == 0 and (field(lines, "Format") or "").startswith(expected_format[extension]) and
                field(lines, "Geometry") == "40x24+0+0", f"exit {r.code} {r.err.strip()} {lines[:3]}")
    if all(r.code == 0 for r in runs):
        lossless = rgb_of(h.path("out.png"))
        h.check("the BMP and TIFF hold the PNG's pixels", rgb_of(h.path("out.bmp")) == lossless and
                rgb_of(h.path("out.tif")) == lossless)
        # The fixture module inverts: its output is the photograph's inverse.
        inverse = bytes(255 - v for v in rgb_of(h.path("photo.jpg")))
        h.check("the pixels are the filter's over the pixels as stored", mean_difference(lossless, inverse) < 1.5,
                mean_difference(lossless, inverse))
        h.check("the JPEG holds the PNG's pixels closely", mean_difference(rgb_of(h.path("out.jpg")), lossless) < 4.0,
                mean_difference(rgb_of(h.path("out.jpg")), lossless))

    # Profile and orientation where both formats hold them.
    for name in ("out.png", "out.jpg", "out.bmp", "out.tif"):
        lines = identify(h.path(name))
        h.check(f"{name} keeps the colour profile", field(lines, "Profile-icc") == f"{profile_size} bytes" and
                field(lines, "icc:description") == image_corpus.PROFILE_DESCRIPTION,
                [l for l in lines if "icc" in l.lower()])
    for name in ("out.png", "out.jpg", "out.tif"):
        h.check(f"{name} keeps the EXIF orientation", exif_orientation(h.path(name)) == "6",
                exif_orientation(h.path(name)))
    for name in ("out.jpg", "out.tif"):
        h.check(f"identify reads the kept orientation of {name}", field(identify(h.path(name)), "Orientation") ==
                "RightTop")
    # And on from the PNG, read by the host, into a JPEG again.
    r = h.run(["apply", "out.png", "again.jpg", "--module", fixture, "--quiet"])
    lines = identify(h.path("again.jpg")) if r.code == 0 else []
    h.check("a PNG's profile and orientation go on into a JPEG", r.code == 0 and
            field(lines, "Profile-icc") == f"{profile_size} bytes" and field(lines, "Orientation") == "RightTop",
            f"exit {r.code} {r.err.strip()} {[l for l in lines if 'icc' in l.lower() or 'Orient' in l]}")
    r = h.run(["apply", "out.bmp", "from-bmp.png", "--module", fixture, "--quiet"])
    lines = identify(h.path("from-bmp.png")) if r.code == 0 else []
    h.check("a BMP's profile goes on into a PNG", r.code == 0 and field(lines, "Profile-icc") == f"{profile_size} bytes",
            f"exit {r.code} {r.err.strip()}")


def quality_cases(h, fixture):
    runs = h.run_parallel([["apply", "photo.jpg", "q.jpg", "--module", fixture, "--quiet"],
                           ["apply", "photo.jpg", "q30.jpg", "--module", fixture, "--quiet", "--quality", "30"]])
    h.check("JPEG output at quality 92 by default", runs[0].code == 0 and
            field(identify(h.path("q.jpg")), "Quality") == "92", runs[0].err)
    h.check("--quality 30 writes quality 30", runs[1].code == 0 and
            field(identify(h.path("q30.jpg")), "Quality") == "30", runs[1].err)
    os.makedirs(h.path("set"), exist_ok=True)
    r = h.run(["apply", "photo.jpg", "out.png", "--out-dir", "set", "--module", fixture, "--quiet", "--quality", "40"])
    lines = identify(h.path(os.path.join("set", "photo.jpg"))) if r.code == 0 else []
    h.check("a set of images writes each JPEG at --quality, with its profile and orientation",
            r.code == 0 and field(lines, "Quality") == "40" and field(lines, "Orientation") == "RightTop" and
            field(identify(h.path(os.path.join("set", "out.png"))), "Profile-icc") is not None,
            f"exit {r.code} {r.err.strip()} {os.listdir(h.path('set'))}")
    for value in ("0", "101", "x"):
        r = h.run(["apply", "photo.jpg", "q.jpg", "--module", fixture, "--quality", value])
        h.check(f"--quality {value}: exit 2", r.code == 2 and "--quality takes a number from 1 to 100" in r.err,
                r.err)
    r = h.run(["apply", "photo.jpg", "out.gif", "--module", fixture])
    h.check("an output of no written format: exit 2 naming the formats", r.code == 2 and ".png, .jpg, .bmp or .tif"
            in r.err, r.err)


def png_input_cases(h, fixture):
    samples = {s.name: s for s in image_corpus.png_samples()}
    for name in ("rgb-16.png", "grey-2.png", "grey-alpha.png"):
        with open(h.path(name), "wb") as out:
            out.write(samples[name].data)
    r = h.run(["apply", "rgb-16.png", "from16.png", "--module", fixture, "--quiet"])
    lines = [l for l in r.err.splitlines() if l.strip()]
    h.check("a 16-bit PNG is read, with one line saying it is reduced to 8 bits", r.code == 0 and len(lines) == 1 and
            "16 bits" in lines[0] and "8" in lines[0], r.err)
    for name, planes in (("grey-2.png", 3), ("grey-alpha.png", 4)):
        r = h.run(["apply", name, "from-grey.png", "--module", fixture, "--quiet"])
        got = cli_test.read_png(h.path("from-grey.png")) if r.code == 0 else (0, 0, 0, b"")
        h.check(f"{name} is read as {'RGBA' if planes == 4 else 'RGB'} with equal planes",
                r.code == 0 and got[2] == planes and got[3] == cli_test.inverted(samples[name].pixels, planes),
                f"exit {r.code} {r.err.strip()} planes {got[2]}")
    r = h.run(["apply", "grey-alpha.png", "no-alpha.jpg", "--module", fixture, "--quiet"])
    h.check("an image with alpha written as JPEG keeps its colour planes",
            r.code == 0 and field(identify(h.path("no-alpha.jpg")), "Colorspace") == "sRGB", r.err)


def jpeg_input_cases(h, fixture):
    """Grey and CMYK JPEGs as ImageMagick shows them (the fixture inverts)."""
    for name, colourspace in (("grey.jpg", "Gray"), ("cmyk.jpg", "CMYK")):
        subprocess.run(["convert", h.path("source.png"), "-colorspace", colourspace, "-quality", "95", h.path(name)],
                       check=True, timeout=TOOLS_TIMEOUT)
        r = h.run(["apply", name, name + ".png", "--module", fixture, "--quiet"])
        if r.code != 0:
            h.check(f"a {colourspace} JPEG is read", False, f"exit {r.code} {r.err.strip()}")
            continue
        shown = subprocess.run(["convert", h.path(name), "-colorspace", "sRGB", "-depth", "8", "rgb:-"],
                               capture_output=True, timeout=TOOLS_TIMEOUT, check=True).stdout
        got = bytes(255 - v for v in rgb_of(h.path(name + ".png")))
        h.check(f"a {colourspace} JPEG is read as RGB, as ImageMagick shows it", mean_difference(got, shown) < 2.0,
                mean_difference(got, shown))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--fixtures", required=True)
    options = parser.parse_args()
    h = cli_test.Harness(os.path.abspath(options.build), os.path.abspath(options.fixtures))
    fixture = h.fixture("fixture_filter.qfl")
    if not shutil.which("identify") or not shutil.which("exiftool"):
        h.check("ImageMagick and exiftool are installed (scripts/install-deps)", False)
        return h.cases.exit_code()
    h.keep_server()
    try:
        written_formats(h, fixture)
        quality_cases(h, fixture)
        png_input_cases(h, fixture)
        jpeg_input_cases(h, fixture)
    finally:
        h.stop_server()
        shutil.rmtree(h.work, ignore_errors=True)
    return h.cases.exit_code()


if __name__ == "__main__":
    sys.exit(main())
