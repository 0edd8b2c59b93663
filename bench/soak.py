"""The whole system for a long while, as the demo (scripts/run) starts it,
with a fault every few minutes, in turn: the kiosk killed (-9), the kiosk
hung (SIGSTOP), the transit service answering 500 until the kiosk's bus run
passes the watchdog's limit. Reports each fault's restart and the time from
the fault to the new kiosk's first stamp, the restarts that no fault caused,
and the memory and CPU time of Orvento and of Pavilo with its web engine at
the start and at the end.

Runs in a network namespace of its own (tests/isolated --net, which also
gives it a /dev/shm of its own): the demo starts its own virtual display with
the tray host.

    soak.py TOP BUILD [MINUTES [FAULT_MINUTES]]
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "monitor"))
from hang_restart import processes_of as running_from, record, started_at, wait  # noqa: E402
# The status port's client and its healthy text, as the demo's test reads them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "scripts"))
from demo_run import HEALTHY, status_text  # noqa: E402
from proc_memory import rollup  # noqa: E402

RECOVERY_DEADLINE = 900  # a bus run of eleven failures on a loaded machine, then the launch
TICK = os.sysconf("SC_CLK_TCK")


def now():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def shown(text):
    return (text or b"(no answer)").rstrip(b"\0").decode(errors="replace")


def children():
    """Parent id -> child ids, of every process."""
    tree = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            tree.setdefault(parent, []).append(int(entry))
    return tree


def with_descendants(pid):
    tree, found, pending = children(), [], [pid]
    while pending:
        p = pending.pop()
        found.append(p)
        pending.extend(tree.get(p, []))
    return found


def usage(pid):
    """(RSS kB, Pss_Anon kB, CPU s) of the process, zeros when it is gone."""
    rss = pss_anon = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        pss_anon = rollup(pid, ("Pss_Anon",))["Pss_Anon"]
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / TICK
    except OSError:
        return 0, 0, 0.0
    return rss, pss_anon, cpu


def report_usage(when, monitor, kiosk):
    for name, pids in (("Orvento", [monitor]), ("Pavilo with its web engine", with_descendants(kiosk))):
        figures = [usage(p) for p in pids]
        print("%s: %s: RSS %d MB, Pss_Anon %d MB, CPU %.1f s (%d processes, %s %.0f s old)" % (
            when, name, sum(f[0] for f in figures) / 1024, sum(f[1] for f in figures) / 1024,
            sum(f[2] for f in figures), len(pids), "the oldest" if len(pids) > 1 else "",
            now() - started_at(pids[0])), flush=True)


def transit_mode(port, mode):
    subprocess.run(["curl", "-sf", "--noproxy", "*", "-X", "POST", "-d", '{"mode": "%s"}' % mode,
                    "https://127.0.0.1:%d/__control" % port], check=True, stdout=subprocess.DEVNULL)


class Soak:
    def __init__(self, folder, transit):
        self.kiosk_path = os.path.join(folder, "Pavilo")
        self.transit = transit
        self.kiosk = None
        self.launches = []  # (pid, boot-time start) of every kiosk seen
        self.unprovoked = []

    def current_kiosk(self):
        """The kiosk running now; a new one counts as a launch."""
        pids = [p for p in running_from(self.kiosk_path) if p != self.kiosk]
        for pid in pids:
            try:
                self.launches.append((pid, started_at(pid)))
            except OSError:
                continue
            self.kiosk = pid
        return self.kiosk

    def watch(self, until):
        """Runs until that boot-time second, noting restarts that no fault caused."""
        while now() < until:
            before = self.kiosk
            if self.current_kiosk() != before:
                self.unprovoked.append((now(), shown(status_text())))
                print("restart without a fault at %+.0f s; status then %s" % (
                    now() - self.t0, self.unprovoked[-1][1]), flush=True)
            time.sleep(0.5)

    def fault(self, kind):
        old = self.current_kiosk()
        before = record()
        if kind == "kill -9":
            os.kill(old, signal.SIGKILL)
        elif kind == "SIGSTOP":
            os.kill(old, signal.SIGSTOP)
        else:
            transit_mode(self.transit, "http500")
        at = now()
        new = wait(lambda: [p for p in running_from(self.kiosk_path) if p != old], RECOVERY_DEADLINE)
        status = shown(status_text())
        if kind == "transit 500":
            transit_mode(self.transit, "ok")
        if not new:
            sys.exit("soak: no new kiosk within %d s of the fault %s" % (RECOVERY_DEADLINE, kind))
        self.current_kiosk()
        launched = started_at(self.kiosk)
        fresh = wait(lambda: (record() or (before[0], 0))[0] != before[0] and record(), RECOVERY_DEADLINE)
        if not fresh:
            sys.exit("soak: the new kiosk wrote no record")
        stamped = now()
        if kind == "SIGSTOP":
            # The watchdog ends the hung kiosk; one that it missed is ended here.
            try:
                os.kill(old, signal.SIGCONT)
                os.kill(old, signal.SIGKILL)
            except OSError:
                pass
        print("%+6.0f s  %-11s  to launch %6.1f s  to the new kiosk's first stamp %6.1f s  status at launch %s"
              % (at - self.t0, kind, launched - at, stamped - at, status), flush=True)
        return kind, launched - at, stamped - at


def main():
    top, build = sys.argv[1], sys.argv[2]
    minutes = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    fault_minutes = float(sys.argv[4]) if len(sys.argv) > 4 else 4
    folder = os.path.realpath(tempfile.mkdtemp())
    data = tempfile.mkdtemp()
    env = dict(os.environ, PAVILO_BUILD_DIR=build, PAVILO_DEMO_NO_BUILD="1", PAVILO_DEMO_DIR=folder,
               XDG_DATA_HOME=data)
    env.pop("DISPLAY", None)
    log = open(os.path.join(folder + ".log"), "w+")
    demo = subprocess.Popen(["bash", os.path.join(top, "scripts", "run")], env=env, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        def transit_port():
            log.seek(0)
            m = re.search(r"transit service on 127\.0\.0\.1:(\d+)", log.read())
            return m and int(m.group(1))
        transit = wait(transit_port, 300)
        if not transit:
            sys.exit("soak: the demo did not start its stand-ins")
        soak = Soak(folder, transit)
        if not wait(soak.current_kiosk, 300) or not wait(lambda: HEALTHY.fullmatch(status_text() or b""), 400):
            sys.exit("soak: the system did not come up healthy; status %s" % shown(status_text()))
        monitor = running_from(os.path.join(folder, "Orvento"))[0]
        soak.t0 = now()
        print("healthy at start: %s" % shown(status_text()), flush=True)
        report_usage("start", monitor, soak.kiosk)
        monitor_cpu = usage(monitor)[2]

        kinds = ["kill -9", "SIGSTOP", "transit 500"]
        results = []
        end = soak.t0 + minutes * 60
        next_fault = soak.t0 + fault_minutes * 60
        while next_fault < end:
            soak.watch(next_fault)
            results.append(soak.fault(kinds[len(results) % len(kinds)]))
            # The next fault on a kiosk that the watchdog reads again (its
            # first 60 s after a launch) and that is healthy.
            next_fault = max(next_fault + fault_minutes * 60, now() + 90)
            wait(lambda: HEALTHY.fullmatch(status_text() or b""), 300)
        soak.watch(end)

        print("end, after %.0f min: %s" % ((now() - soak.t0) / 60, shown(status_text())), flush=True)
        report_usage("end", monitor, soak.current_kiosk())
        print("Orvento's CPU share over the run: %.2f %%" % (
            100 * (usage(monitor)[2] - monitor_cpu) / (now() - soak.t0)))
        print("restarts: %d, %d of them after a fault (%d faults), %d without one" % (
            len(soak.launches) - 1, len(results), len(results), len(soak.unprovoked)))
        for kind in kinds:
            times = [r[2] for r in results if r[0] == kind]
            if times:
                print("%-11s fault to the new kiosk's first stamp: min %.1f s, max %.1f s over %d" % (
                    kind, min(times), max(times), len(times)))
    finally:
        # TERM, not Ctrl+C's INT: a benchmark started in the background has
        # INT ignored, and so would the demo.
        demo.send_signal(signal.SIGTERM)
        try:
            demo.wait(120)
        except subprocess.TimeoutExpired:
            os.killpg(demo.pid, signal.SIGKILL)
        left = [pid for name in ("Pavilo", "Orvento") for suffix in ("", " (deleted)")
                for pid in running_from(os.path.join(folder, name) + suffix)]
        if left:
            # A fault of the demo's clean-up: reported, then ended here.
            print("soak: left running after the demo ended: %s" % left)
            for pid in left:
                try:
                    os.kill(pid, signal.SIGCONT)
                    os.killpg(os.getpgid(pid), signal.SIGKILL)
                except OSError:
                    pass
        log.close()
        subprocess.run(["rm", "-rf", folder, data, folder + ".log"])


if __name__ == "__main__":
    main()
