"""The demo (scripts/run) runs the whole system and ends whole. On the test's
display and on a virtual one of the demo's own: the watchdog runs from the
deployment folder with the demo's own settings, the kiosk it launched runs
there from the deployment's program and writes its record, the status port
reports healthy channels, the user's configuration folder is left alone, and on
the virtual display the watchdog's icon sits in the tray host. After Ctrl+C
and after a TERM no process that the demo started remains (the detached kiosk
and its web engine included) and the ports it used are free.

Usage: demo_run.py --top DIR --build DIR --record-reader R
Runs in a sandbox of its own (tests/isolated --display --net --shm): every
listener in its network namespace is the demo's.
"""
import argparse
import ctypes
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import uuid

# The processes of a program file and their start, as the watchdog's
# benchmarks find them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "monitor"))
from hang_restart import processes_of as running_from, started_at  # noqa: E402

# The status port and the waiting, as the whole-system tests have them, and
# the Xlib calls of the tests that look at the X server.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "screen"))
from system_bed import STATUS_PORT, status_text, wait_until  # noqa: E402
from xserver import child_windows, viewable, x11  # noqa: E402

ARGS = None
START_DEADLINE = 240  # a kiosk with its web engine on a loaded machine
END_DEADLINE = 120  # the demo's clean-up waits up to 10 s for each of its steps
SIP_PORTS = (5060, 5070)  # the kiosk's own, the operator's
# Every channel healthy; Main needs the watchdog's first 60 s after the launch.
HEALTHY = re.compile(rb"Main=1 Bus=1\[\d+\] Speech=1\[\d+\] GIS=1\[\d+\] Call=1\[\d+\]\0")


def marked_processes(mark):
    """Process ids whose environment carries the mark the demo was given."""
    found = []
    needle = ("PAVILO_DEMO_MARK=" + mark).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def web_engine_running(mark):
    for pid in marked_processes(mark):
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().startswith("QtWebEngine"):
                    return True
        except OSError:
            pass
    return False


def environment_of(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
    return {k.decode(): v.decode(errors="replace") for k, v in pairs}


def running_as_itself(program, mark):
    """The first process of the deployment's program once it runs as itself.
    A process caught in the middle of its exec already names the new program
    but has no environment yet; it is taken once it has the demo's mark."""
    found = running_from(program)
    try:
        if found and environment_of(found[0]).get("PAVILO_DEMO_MARK") == mark:
            return found[0]
    except OSError:
        pass
    return None


def record_present():
    out = subprocess.run([ARGS.record_reader], capture_output=True, text=True)
    return out.returncode == 0


def tcp_listening(port):
    """Whether anything still listens on the TCP port. A bind test would also
    count the TIME-WAIT of a connection that a stand-in closed first, which
    outlives every process by a minute."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            local, state = row.split()[1], row.split()[3]
            if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                return True
    return False


def port_free(kind, port):
    s = socket.socket(socket.AF_INET, kind)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


class Xlib:
    """The few Xlib calls the test needs, on the display named."""

    def __init__(self, display):
        self.x = x11()
        self.dpy = self.x.XOpenDisplay(display.encode())

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)

    def children(self, window):
        return child_windows(self.x, self.dpy, window)

    def pid_of(self, window, atom):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        items, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        ok = self.x.XGetWindowProperty(self.dpy, window, atom, 0, 1, 0, 6,  # XA_CARDINAL
                                       ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(items),
                                       ctypes.byref(after), ctypes.byref(data)) == 0
        pid = None
        if ok and data.value and items.value == 1 and fmt.value == 32:
            pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]
        if data.value:
            self.x.XFree(data)
        return pid

    def viewable(self, window):
        return viewable(self.x, self.dpy, window)


def tray_icon_docked(display, pid):
    """Whether a window of that process is mapped inside another client's
    window (the tray host's), not on the root window: its docked icon."""
    xlib = Xlib(display)
    if not xlib.dpy:
        return False
    try:
        atom = xlib.x.XInternAtom(xlib.dpy, b"_NET_WM_PID", 0)
        root = xlib.x.XDefaultRootWindow(xlib.dpy)
        pending = [(child, root) for child in xlib.children(root)]
        while pending:
            window, parent = pending.pop()
            if parent != root and xlib.pid_of(window, atom) == pid and xlib.viewable(window):
                return True
            pending.extend((child, window) for child in xlib.children(window))
        return False
    finally:
        xlib.close()


class DemoRunTest(unittest.TestCase):
    CASES = [
        # display of the test's own (the programs on the current display), or
        # none; how the demo is ended; whether the run waits for healthy
        # channels (the watchdog's first minute after the launch): once per
        # display, as the ending does not change what the demo starts
        ("current display", "Ctrl+C", True),
        ("current display", "TERM", False),
        ("virtual display", "Ctrl+C", True),
        ("virtual display", "TERM", False),
    ]

    def test_the_whole_system_runs_and_ends_with_the_demo(self):
        for display, ending, until_healthy in self.CASES:
            with self.subTest(display=display, ending=ending):
                self.run_case(display == "current display", ending, until_healthy)

    def run_case(self, on_display, ending, until_healthy):
        mark = uuid.uuid4().hex
        # A deployment folder of its own, and a web-engine profile of its own,
        # as another test's kiosk may run at the same time; HOME stays, for
        # the test CA.
        deployment = tempfile.TemporaryDirectory()
        self.addCleanup(deployment.cleanup)
        data = tempfile.TemporaryDirectory()
        self.addCleanup(data.cleanup)
        folder = os.path.realpath(deployment.name)
        env = dict(os.environ, PAVILO_BUILD_DIR=ARGS.build, PAVILO_DEMO_NO_BUILD="1",
                   PAVILO_DEMO_DIR=folder, PAVILO_DEMO_MARK=mark, XDG_DATA_HOME=data.name)
        if not on_display:
            env.pop("DISPLAY", None)
        # The sandbox's configuration folder stands for the user's own.
        users_config = os.environ["XDG_CONFIG_HOME"]
        users_before = sorted(os.listdir(users_config))
        # A session of its own, so that Ctrl+C can go to its process group as
        # a terminal sends it.
        demo = subprocess.Popen(["bash", os.path.join(ARGS.top, "scripts", "run")], env=env,
                                stdout=subprocess.PIPE, text=True, start_new_session=True)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(demo.stdout), daemon=True)
        reader.start()
        try:
            monitor = wait_until(lambda: running_as_itself(os.path.join(folder, "Orvento"), mark),
                                 START_DEADLINE, "the watchdog")
            monitor_env = environment_of(monitor)
            self.assertEqual(os.readlink("/proc/%d/cwd" % monitor), folder)
            config = monitor_env.get("XDG_CONFIG_HOME")
            self.assertEqual(config, os.path.join(folder, "config"))
            with open(os.path.join(config, "Kestrova-Orq", "Orvento.conf")) as f:
                self.assertIn("Path=%s\n" % os.path.join(folder, "Pavilo"), f.read())

            # The kiosk: launched by the watchdog (after it, detached, from the
            # deployment's program) in the deployment folder, where its
            # configuration is.
            kiosk = wait_until(lambda: running_as_itself(os.path.join(folder, "Pavilo"), mark),
                               START_DEADLINE, "the kiosk launched by the watchdog")
            self.assertGreaterEqual(started_at(kiosk), started_at(monitor))
            self.assertNotEqual(os.getsid(kiosk), os.getsid(monitor))
            self.assertEqual(os.readlink("/proc/%d/cwd" % kiosk), folder)
            self.assertEqual(environment_of(kiosk).get("PAVILO_DEMO_MARK"), mark)
            wait_until(record_present, START_DEADLINE, "the kiosk's health record")
            if until_healthy:
                wait_until(lambda: HEALTHY.fullmatch(status_text() or b""), START_DEADLINE,
                           "healthy channels on the status port")
            if not on_display:
                display = monitor_env.get("DISPLAY", "")
                self.assertNotEqual(display, os.environ.get("DISPLAY"))
                wait_until(lambda: tray_icon_docked(display, monitor), START_DEADLINE,
                         "the watchdog's icon in the tray host")
            # Ended once all of it runs, the web engine's processes too.
            wait_until(lambda: web_engine_running(mark), START_DEADLINE, "the kiosk's web engine")
            ports = wait_until(lambda: self.ports(lines), START_DEADLINE, "the stand-ins' ports")
            if ending == "Ctrl+C":
                os.killpg(demo.pid, signal.SIGINT)
            else:
                demo.send_signal(signal.SIGTERM)

            demo.wait(END_DEADLINE)
            left = []
            try:
                wait_until(lambda: not marked_processes(mark), END_DEADLINE, "the demo's processes")
            except AssertionError:
                left = [open("/proc/%d/cmdline" % pid, "rb").read().replace(b"\0", b" ")
                        for pid in marked_processes(mark)]
            self.assertEqual(left, [])
            self.assertFalse(record_present())
            for port in ports + [STATUS_PORT]:
                self.assertFalse(tcp_listening(port), "TCP port %d still listened on" % port)
            for port in SIP_PORTS:
                self.assertTrue(port_free(socket.SOCK_DGRAM, port), "UDP port %d" % port)
            self.assertEqual(sorted(os.listdir(users_config)), users_before)
        finally:
            for pid in marked_processes(mark):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            if demo.poll() is None:
                demo.kill()
                demo.wait()
            reader.join(END_DEADLINE)
            demo.stdout.close()

    @staticmethod
    def ports(lines):
        for line in lines:
            m = re.match(r"transit service on 127\.0\.0\.1:(\d+), map service on 127\.0\.0\.1:(\d+), "
                         r"speech service on 127\.0\.0\.1:(\d+)", line)
            if m:
                return [int(g) for g in m.groups()]
        return None


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--top", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--record-reader", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
