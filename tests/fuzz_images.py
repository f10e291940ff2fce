#!/usr/bin/env python3
"""Mutated and cut images of every format through the launcher, as a user's
hostile files would come: no crash, no hang, no exit 0 on a file that was
cut short, and no temporary file or run copy left behind. Every tenth file
is one crafted to contradict itself (sizes and indices drawn at random),
which must be refused with exit 3.

    tests/fuzz_images.py [--count N] [--jobs N] [--seed N] [--build DIR] [--fixtures DIR]

The test suite runs a short round; run it longer with a larger --count.
Prints the cases that failed and 'N files, N failed' at the end."""
import argparse
import concurrent.futures
import glob
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(HERE, "host"))
import image_corpus  # noqa: E402

LAUNCHER = os.path.join(ROOT, "bin", "corvella")
TIMEOUT = 60


def mutate(data, rng):
    """A cut file (kind 'cut') or one with bytes changed (kind 'changed')."""
    choice = rng.random()
    if choice < 0.4:
        return "cut", data[:rng.randrange(0, len(data))]
    out = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        at = rng.randrange(0, len(out))
        roll = rng.random()
        if roll < 0.5:
            out[at] = rng.randrange(256)
        elif roll < 0.8:  # a header-sized field at an extreme
            value = rng.choice((0, 0xFF, 0x7F, 0x80))
            out[at:at + 4] = bytes([value]) * min(4, len(out) - at)
        else:
            out[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
    return "changed", bytes(out)


def left_run_copies(temp_glob, before, grace=60.0):
    """Run copies in Wine's temporary folder that were not there before and
    stay. Tests running beside this one share the folder, and their hosts
    remove their own copies when they end; a copy left by a host of this run
    stays, since nobody is left to remove it."""
    deadline = time.monotonic() + grace
    while True:
        left = sorted(set(glob.glob(temp_glob)) - before)
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--fixtures", default=None)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    fixtures = os.path.abspath(options.fixtures or os.path.join(build, "host-fixtures"))
    module = os.path.join(fixtures, "fixture_filter.qfl")
    seed = options.seed if options.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="qfhost-fuzz-")
    env = dict(os.environ, CORVELLA_BUILD=build)
    temp_glob = os.path.join(build, "wineprefix", "drive_c", "users", "*", "Temp", "qfhost-*")
    copies_before = set(glob.glob(temp_glob))
    seeds = image_corpus.all_samples(work)
    cases = []
    for i in range(options.count):
        if i % 10 == 9:
            crafted = rng.choice(image_corpus.contradictions(rng))
            kind, data, label = "contradicting", crafted.data, crafted.what.replace(" ", "-")[:60] + ".img"
        else:
            sample = seeds[i % len(seeds)]
            (kind, data), label = mutate(sample.data, rng), sample.name
        name = os.path.join(work, f"case{i:05}-{label}")
        with open(name, "wb") as out:
            out.write(data)
        cases.append((name, kind))

    def run(case):
        name, kind = case
        output = name + ".out.png"
        try:
            done = subprocess.run([LAUNCHER, "apply", name, output, "--module", module, "--quiet"], env=env,
                                  cwd=work, capture_output=True, text=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return f"hung for {TIMEOUT} s"
        problem = None
        if done.returncode not in (0, 3):
            problem = f"exit {done.returncode}: {done.stderr.strip()[:200]}"
        elif kind == "cut" and done.returncode == 0:
            problem = "a cut file was read as whole (exit 0)"
        elif kind == "contradicting" and done.returncode != 3:
            problem = f"a file contradicting itself gave exit {done.returncode}"
        elif done.returncode == 3 and len([l for l in done.stderr.splitlines() if l.strip()]) != 1:
            problem = f"not one line: {done.stderr.strip()[:200]!r}"
        if os.path.exists(output):
            os.remove(output)
        if not problem:
            os.remove(name)
        return problem

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for (name, kind), problem in zip(cases, pool.map(run, cases)):
            if problem:
                failed += 1
                print(f"FAILED  {os.path.basename(name)} ({kind}): {problem}", flush=True)
    left = glob.glob(os.path.join(work, ".qfhost-*")) + left_run_copies(temp_glob, copies_before)
    if left:
        failed += 1
        print(f"FAILED  left behind: {left}")
    print(f"{len(cases)} files, {failed} failed (seed {seed}{', kept in ' + work if failed else ''})")
    if not failed:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
