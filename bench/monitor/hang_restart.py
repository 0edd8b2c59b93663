"""From a kiosk that hangs to the first record of the kiosk that Orvento
launches in its place: the monitor's 30 s without a new stamp, its 1 s pause,
and the new kiosk's start up to its first copy of the record.

Copies of Orvento and Pavilo in a folder of their own (a restart ends the
first process of the kiosk path on the machine); the kiosk with its built-in
configuration. Once the monitor has read the kiosk's record for a while, the
kiosk is stopped (SIGSTOP) and the time is taken until the new kiosk's record
is in the segment; the launch itself is timed by the new process's start.

    hang_restart.py ORVENTO PAVILO [RUNS]
"""
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

SEGMENT = "/dev/shm/PvlSharedRegion2"


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as file:
            stat = file.read()
    except OSError:
        return 0
    return int(stat[stat.rindex(")") + 2:].split()[1])


def processes_of(path):
    """Ids of the live processes running the program at path. A child that
    a program has forked runs the same program until it executes its own
    (the web engine starts its helpers so): that is no second program."""
    pids = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == path:
                    pids.add(int(entry))
            except OSError:
                pass
    return sorted(pid for pid in pids if parent_of(pid) not in pids)


def started_at(pid):
    """The process's start, in seconds of the boot-time clock."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[19]) / os.sysconf("SC_CLK_TCK")


def record():
    """(inode, stamp) of the segment's record, or None."""
    try:
        with open(SEGMENT, "rb") as f:
            inode = os.fstat(f.fileno()).st_ino
            data = f.read(1024)
    except OSError:
        return None
    if len(data) < 1024 or not data[4:31] == b"PvlSharedRegion_Version_2.0":
        return None
    return inode, struct.unpack_from("<i", data, 0)[0]


def wait(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    return None


def one_run(folder, kiosk):
    monitor = subprocess.Popen([os.path.join(folder, "Orvento")], cwd=folder,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        first = wait(lambda: processes_of(kiosk), 120)
        if not first:
            sys.exit("no kiosk was launched")
        # The launch, the 60 s in which the record is not read, a few checks.
        time.sleep(max(0.0, started_at(first[0]) + 66 - time.clock_gettime(time.CLOCK_BOOTTIME)))
        before = record()
        if not before:
            sys.exit("the kiosk wrote no record")
        os.kill(first[0], signal.SIGSTOP)
        hang = time.clock_gettime(time.CLOCK_BOOTTIME)
        new = wait(lambda: [p for p in processes_of(kiosk) if p != first[0]], 180)
        if not new:
            sys.exit("no new kiosk")
        launched = started_at(new[0])
        fresh = wait(lambda: (record() or (before[0], 0))[0] != before[0] and record(), 180)
        if not fresh:
            sys.exit("the new kiosk wrote no record")
        recorded = time.clock_gettime(time.CLOCK_BOOTTIME)
        return launched - hang, recorded - launched, recorded - hang
    finally:
        monitor.send_signal(signal.SIGTERM)
        monitor.wait()
        for pid in processes_of(kiosk):
            os.kill(pid, signal.SIGCONT)
            os.kill(pid, signal.SIGKILL)


def main():
    orvento, pavilo = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    folder = tempfile.mkdtemp()
    try:
        shutil.copy(orvento, os.path.join(folder, "Orvento"))
        shutil.copy(pavilo, os.path.join(folder, "Pavilo"))
        kiosk = os.path.realpath(os.path.join(folder, "Pavilo"))
        results = []
        for _ in range(runs):
            results.append(one_run(folder, kiosk))
            wait(lambda: not processes_of(kiosk), 60)
        for name, index in (("hang to launch", 0), ("launch to first record", 1), ("hang to first record", 2)):
            values = [r[index] for r in results]
            print("%s: median %.1f s, min %.1f s, max %.1f s over %d runs" % (
                name, statistics.median(values), min(values), max(values), runs))
        print("(the health check's part: more than 30 s after the last new stamp, then a 1 s pause)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
