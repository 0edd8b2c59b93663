"""The demo (scripts/run) ends whole: after the kiosk window is closed, after
Ctrl+C and after a TERM, on the test's display and on a virtual one of the
demo's own, no process that the demo started remains and the ports it used
are free.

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
import time
import unittest
import uuid

ARGS = None
START_DEADLINE = 240  # a kiosk with its web engine on a loaded machine
END_DEADLINE = 60
SIP_PORTS = (5060, 5070)  # the kiosk's own, the operator's


def wait_for(condition, deadline, what):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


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


def record_present():
    out = subprocess.run([ARGS.record_reader], capture_output=True, text=True)
    return out.returncode == 0


def tcp_listening(port):
    """Whether anything still listens on the TCP port. A bind test would also
    count the TIME-WAIT of a connection that a stand-in closed first, which
    outlives every process by a minute."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            rows = open(table).read().splitlines()[1:]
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


def close_window(title):
    """Closes the top-level window of that title as a window manager does:
    WM_DELETE_WINDOW. Returns whether one was found."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]

    dpy = x.XOpenDisplay(None)
    if not dpy:
        return False
    try:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x.XQueryTree(dpy, x.XDefaultRootWindow(dpy), ctypes.byref(root), ctypes.byref(parent),
                     ctypes.byref(children), ctypes.byref(count))
        for i in range(count.value):
            name = ctypes.c_char_p()
            if x.XFetchName(dpy, children[i], ctypes.byref(name)) and name.value == title:
                event = ClientMessage()
                event.type = 33  # ClientMessage
                event.window = children[i]
                event.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
                event.format = 32
                event.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
                x.XSendEvent(dpy, children[i], 0, 0, ctypes.byref(event))
                x.XFlush(dpy)
                return True
        return False
    finally:
        x.XCloseDisplay(dpy)


class DemoRun(unittest.TestCase):
    CASES = [
        # display of the test's own (the kiosk on the current display), or none
        ("current display", "window closed"),
        ("current display", "Ctrl+C"),
        ("current display", "TERM"),
        ("virtual display", "Ctrl+C"),
        ("virtual display", "TERM"),
    ]

    def test_everything_ends_with_the_demo(self):
        for display, ending in self.CASES:
            with self.subTest(display=display, ending=ending):
                self.run_case(display == "current display", ending)

    def run_case(self, on_display, ending):
        mark = uuid.uuid4().hex
        # A web-engine profile of its own, as another test's kiosk may run at
        # the same time; HOME stays, for the test CA.
        data = tempfile.TemporaryDirectory()
        self.addCleanup(data.cleanup)
        env = dict(os.environ, PAVILO_BUILD_DIR=ARGS.build, PAVILO_DEMO_NO_BUILD="1",
                   PAVILO_DEMO_MARK=mark, XDG_DATA_HOME=data.name)
        if not on_display:
            env.pop("DISPLAY", None)
        # A session of its own, so that Ctrl+C can go to its process group as
        # a terminal sends it.
        demo = subprocess.Popen(["bash", os.path.join(ARGS.top, "scripts", "run")], env=env,
                                stdout=subprocess.PIPE, text=True, start_new_session=True)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(demo.stdout), daemon=True)
        reader.start()
        try:
            wait_for(record_present, START_DEADLINE, "the kiosk's health record")
            # Ended once all of it runs, the web engine's processes too.
            wait_for(lambda: web_engine_running(mark), START_DEADLINE, "the kiosk's web engine")
            ports = wait_for(lambda: self.ports(lines), START_DEADLINE, "the stand-ins' ports")
            if ending == "window closed":
                wait_for(lambda: close_window(b"PaviloOrq"), START_DEADLINE, "the kiosk window")
            elif ending == "Ctrl+C":
                os.killpg(demo.pid, signal.SIGINT)
            else:
                demo.send_signal(signal.SIGTERM)

            demo.wait(END_DEADLINE)
            left = []
            try:
                wait_for(lambda: not marked_processes(mark), END_DEADLINE, "the demo's processes")
            except AssertionError:
                left = [open("/proc/%d/cmdline" % pid, "rb").read().replace(b"\0", b" ")
                        for pid in marked_processes(mark)]
            self.assertEqual(left, [])
            self.assertFalse(record_present())
            for port in ports:
                self.assertFalse(tcp_listening(port), "TCP port %d still listened on" % port)
            for port in SIP_PORTS:
                self.assertTrue(port_free(socket.SOCK_DGRAM, port), "UDP port %d" % port)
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
