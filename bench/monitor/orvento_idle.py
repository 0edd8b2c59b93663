"""Orvento at rest: its CPU share of one core and its resident memory while it
checks a healthy kiosk once a second.

A copy of the Orvento program in a folder of its own finds there, as its
default kiosk, a "Pavilo" that runs the tests' record writer as a kiosk that
copies a new record every 2 s with a frame drawn and a bus report, and shows
a window titled "PaviloOrq". After the launch and the 60 s in which the
record is not looked at, the CPU time and the memory are sampled every
minute.

    orvento_idle.py ORVENTO RECORD_WRITER [MINUTES]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

KIOSK = """#!/bin/sh
{ echo create; echo "window PaviloOrq"; echo "count bus 1";
  while :; do echo beat; echo "report bus 1"; sleep 2; done; } | exec "%s" serve >/dev/null
"""


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def started_in(folder):
    """The processes whose working folder is `folder`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/cwd" % entry) == os.path.realpath(folder):
                    found.append(int(entry))
            except OSError:
                pass
    return found


def main():
    orvento, writer = sys.argv[1], os.path.realpath(sys.argv[2])
    minutes = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    folder = tempfile.mkdtemp()
    try:
        program = os.path.join(folder, "Orvento")
        shutil.copy(orvento, program)
        kiosk = os.path.join(folder, "Pavilo")
        with open(kiosk, "w") as f:
            f.write(KIOSK % writer)
        os.chmod(kiosk, 0o755)
        monitor = subprocess.Popen([program], cwd=folder, stderr=subprocess.DEVNULL)
        try:
            time.sleep(75)  # the launch, then 60 s before the record is read
            if monitor.poll() is not None:
                sys.exit("Orvento ended")
            start_cpu, start_wall = cpu_seconds(monitor.pid), time.monotonic()
            samples = [rss_kib(monitor.pid)]
            for _ in range(minutes):
                time.sleep(60)
                samples.append(rss_kib(monitor.pid))
            cpu = cpu_seconds(monitor.pid) - start_cpu
            wall = time.monotonic() - start_wall
            print("Orvento idle over %d min of checks on a live record: %.3f %% of one core "
                  "(target <= 0.5 %%); resident memory %d KiB at the start, %d KiB at the end, "
                  "most %d KiB" % (minutes, 100.0 * cpu / wall, samples[0], samples[-1], max(samples)))
        finally:
            monitor.send_signal(signal.SIGTERM)
            monitor.wait()
    finally:
        # The kiosk stand-in outlives the monitor, as a kiosk does: end the
        # processes that run in its folder.
        for pid in started_in(folder):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
