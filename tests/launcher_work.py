"""A work folder of the drivers that run bin/corvella as a user does: the
folder the commands run in, the build they use, the cases they record."""
import os
import subprocess
import tempfile

from case_outcome import Cases

LAUNCHER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bin", "corvella")


class LauncherWork:
    def __init__(self, build, prefix):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.env = dict(os.environ, CORVELLA_BUILD=build)
        self.cases = Cases()

    def path(self, *names):
        return os.path.join(self.work, *names)

    def run(self, *args, timeout=120):
        """Runs the launcher in the work folder: (exit code, stdout, stderr)."""
        done = subprocess.run([LAUNCHER] + list(args), cwd=self.work, env=self.env, capture_output=True, text=True,
                              timeout=timeout)
        return done.returncode, done.stdout, done.stderr
