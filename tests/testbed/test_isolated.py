"""tests/isolated, the sandbox every test runs in: a display server that
fails to start is tried again, and whatever its first try left behind, the
test's own exit status stands and everything the sandbox made is removed."""

import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ISOLATED = os.path.join(HERE, "..", "isolated")

# A display server that gives up at its first start, as one that loses the
# race for a display number's lock does, and comes up at its second. It stops
# cleanly when told to, as the real one does.
FAKE_XVFB = """#!/bin/sh
if [ ! -e "$FAKE_STATE/tried" ]; then
  : > "$FAKE_STATE/tried"
  exit 1
fi
echo $$ > "$FAKE_STATE/pid"
trap 'exit 0' TERM
echo 99 >&3
while :; do sleep 0.1; done
"""


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class IsolatedTest(unittest.TestCase):
    def test_display_server_tried_again(self):
        for status in (0, 3):
            with self.subTest(status=status), tempfile.TemporaryDirectory() as state:
                bin_dir = os.path.join(state, "bin")
                os.mkdir(bin_dir)
                fake = os.path.join(bin_dir, "Xvfb")
                with open(fake, "w") as f:
                    f.write(FAKE_XVFB)
                os.chmod(fake, 0o755)
                env = dict(os.environ, FAKE_STATE=state,
                           PATH=bin_dir + os.pathsep + os.environ["PATH"])
                run = subprocess.run(
                    [ISOLATED, "--display", "sh", "-c",
                     'echo "$DISPLAY $XDG_CACHE_HOME"; exit %d' % status],
                    env=env, capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn("Xvfb attempt 1 gave no display", run.stderr)
                display, cache = run.stdout.split()
                self.assertEqual(display, ":99")
                # The server of the second try is stopped and the sandbox's
                # folders are gone.
                with open(os.path.join(state, "pid")) as f:
                    pid = int(f.read())
                self.assertFalse(running(pid), "the display server outlived its test")
                self.assertFalse(os.path.exists(cache))


if __name__ == "__main__":
    unittest.main()
