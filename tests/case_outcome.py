"""The exit code of a test driver that runs many cases, for CTest: 1 when a
case failed; SKIPPED (the entry's SKIP_RETURN_CODE) when cases were skipped,
so that CTest reports the entry as skipped rather than passed. Under
`make test` (CORVELLA_REQUIRE_CASES=1) a skipped case that the machine could
run, one that needs no more than `make test` provides, fails the entry."""
import os

SKIPPED = 77


def add_group_options(parser):
    parser.add_argument("--groups", help="comma-separated names of the groups of cases to run (default: all)")
    parser.add_argument("--except", dest="without", help="comma-separated names of groups not to run")


def chosen_groups(parser, options, groups):
    """The groups (functions) that --groups and --except choose, in their order;
    CTest runs some in entries of their own, side by side."""
    names = {group.__name__: group for group in groups}
    given = [name for option in (options.groups, options.without) if option for name in option.split(",")]
    unknown = [name for name in given if name not in names]
    if unknown:
        parser.error(f"no such group: {', '.join(unknown)} (groups: {', '.join(names)})")
    chosen = [names[name] for name in options.groups.split(",")] if options.groups else list(groups)
    if options.without:
        chosen = [group for group in chosen if group.__name__ not in options.without.split(",")]
    return chosen
REQUIRE = "CORVELLA_REQUIRE_CASES"


class Cases:
    def __init__(self):
        self.passed = self.failed = self.skipped = self.required_skipped = 0

    def record(self, ok):
        if ok:
            self.passed += 1
        else:
            self.failed += 1

    def check(self, name, ok, detail=""):
        """Records a case and prints its line: ok, or FAILED with what was seen."""
        self.record(bool(ok))
        if ok:
            print(f"ok      {name}", flush=True)
        else:
            print(f"FAILED  {name}: {detail}", flush=True)

    def skip(self, required):
        """required: the case needs nothing beyond a built tree, a display
        and the tools `make test` installs (not, say, the right to mount)."""
        self.skipped += 1
        if required:
            self.required_skipped += 1

    def exit_code(self):
        print(f"{self.passed} passed, {self.failed} failed, {self.skipped} skipped", flush=True)
        if self.failed:
            return 1
        if self.required_skipped and os.environ.get(REQUIRE):
            print(f"FAILED  {self.required_skipped} skipped cases must run under {REQUIRE}", flush=True)
            return 1
        return SKIPPED if self.skipped else 0
