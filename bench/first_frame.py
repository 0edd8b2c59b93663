"""Starts the kiosk several times and prints the time from process start to
the scene graph's first rendered frame, and the resident memory 10 s later."""
import os
import statistics
import subprocess
import sys
import time

program, runs = sys.argv[1], int(sys.argv[2])
env = dict(os.environ, QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true")
firsts, rss = [], []
for run in range(runs):
    start = time.monotonic()
    kiosk = subprocess.Popen([program], env=env, stderr=subprocess.PIPE, text=True)
    for line in kiosk.stderr:
        if "Frame rendered" in line:
            firsts.append((time.monotonic() - start) * 1000)
            break
    if run == runs - 1:
        time.sleep(10)
        with open(f"/proc/{kiosk.pid}/status") as status:
            rss = [l.split()[1] for l in status if l.startswith("VmRSS")]
    kiosk.kill()
    kiosk.wait()
print(f"first frame: median {statistics.median(firsts):.0f} ms, "
      f"min {min(firsts):.0f} ms, max {max(firsts):.0f} ms over {runs} starts")
print(f"resident memory after 10 s: {int(rss[0]) / 1024:.1f} MiB")
