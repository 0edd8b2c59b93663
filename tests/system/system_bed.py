"""The whole system as a stop's operator deploys it, for the whole-system
tests: a deployment folder of the test's own holding copies of Orvento and
Pavilo and a "Pavilo.json" pointing at the test bed (transit, map and speech
stand-ins, the emergency line's registrar and operator), Orvento started there
with that folder as its current directory, a notification area (trayer) for
its icon, and the outside views of it: the status port read by a plain TCP
client, the health record in the test's /dev/shm (record_reader), the kiosk
processes in /proc, the window stack and screenshots of the X server.

Run under tests/isolated --display --net --shm --sound.
"""
import argparse
import ctypes
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "screen"))
sys.path.insert(0, os.path.join(HERE, "..", "speech"))
# The kiosk processes, as the watchdog's benchmarks find them.
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench", "monitor"))

from PIL import Image  # noqa: E402

import e2e_screen  # noqa: E402
from e2e_screen import StandIn, record, wait_until  # noqa: E402
from xserver import ask_to_close, child_windows, viewable, x11  # noqa: E402
from hang_restart import processes_of, started_at as boot_time_start  # noqa: E402

ARGS = None
TOKEN = "c3lzdGVtLXRlc3QtYXNyLXRva2Vu.a2lvc2stc3lzdGVt"
STATUS_PORT = 51632
KIOSK_TITLE = "PaviloOrq"
TRAY_PANEL = "panel"       # trayer's window
SIP_PORT = 5070

# A kiosk start with its web engine on a loaded machine; the health check's
# limits (60 s Stopped after a launch, 30 s without a new stamp, the one
# second pause of a restart) come on top.
START_S = 120
STOPPED_S = 60
SILENT_S = 30

STATUS = re.compile(rb"Main=(-?\d+) Bus=(-?\d+)\[(-?\d+)\] Speech=(-?\d+)\[(-?\d+)\] "
                    rb"GIS=(-?\d+)\[(-?\d+)\] Call=(-?\d+)\[(-?\d+)\]\0")
ZEROS = {"Main": 0, "Bus": 0, "BusCount": 0, "Speech": 0, "SpeechCount": 0, "GIS": 0,
         "GISCount": 0, "Call": 0, "CallCount": 0}


def log(text):
    """A line of the test's log (what CTest shows)."""
    print(time.strftime("%H:%M:%S ") + text, flush=True)


def parse_arguments(cases):
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=cases)
    parser.add_argument("--pavilo", required=True)
    parser.add_argument("--orvento", required=True)
    parser.add_argument("--record-reader", required=True)
    parser.add_argument("--testbed", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    # Each case's pictures and logs in a folder of its own: the cases run
    # side by side.
    args.shots = os.path.join(args.shots, args.case)
    # The stand-ins and screenshots of the whole-window runs use the same
    # options.
    e2e_screen.ARGS = args
    return args


# The status port ------------------------------------------------------------

def status_text():
    """The whole of what the status port sends on one connection (the client
    sends nothing), or None when nothing listens."""
    try:
        with socket.create_connection(("127.0.0.1", STATUS_PORT), timeout=20) as connection:
            data = b""
            while True:
                chunk = connection.recv(4096)
                if not chunk:
                    return data
                data += chunk
    except OSError:
        return None


def status():
    """The status text as channel values, None when nothing answers. A text
    that is not exactly the status format (with its one zero byte at the
    end) fails the test."""
    text = status_text()
    if text is None:
        return None
    match = STATUS.fullmatch(text)
    if not match:
        raise AssertionError("not a status text: %r" % text)
    names = ("Main", "Bus", "BusCount", "Speech", "SpeechCount", "GIS", "GISCount", "Call",
             "CallCount")
    return dict(zip(names, (int(v) for v in match.groups())))


def healthy(values):
    return bool(values) and all(values[c] == 1 for c in ("Main", "Bus", "Speech", "GIS", "Call"))


# The health record ------------------------------------------------------------

# How long before a kiosk's start a stamp in the record is taken for the
# kiosk before it: longer than the old one can have been hung at a restart.
STALE_STAMP_MS = 120 * 1000


def day_ms(seconds):
    """Milliseconds since local midnight of a time.time() value: the clock of
    the record's stamps."""
    local = time.localtime(seconds)
    return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + int(seconds % 1 * 1000)


def ms_between(earlier, later):
    """Later minus earlier, both times of day in ms, across a midnight."""
    return (later - earlier) % 86400000


# Processes ---------------------------------------------------------------------

def let_go(pid):
    """Whether the process has closed its files: gone, or a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as file:
            stat = file.read()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2:].split()[0] == "Z"


def started_at(pid):
    """When the process started, as a time.time() value (its start in /proc is
    on the boot clock)."""
    return time.time() - (time.clock_gettime(time.CLOCK_BOOTTIME) - boot_time_start(pid))


# The X server --------------------------------------------------------------------

class Screen:
    """The test's X display seen as a desktop sees it: the stacking order of
    the mapped top-level windows, a window of the test's own to cover the
    kiosk with, and the close button of a window manager."""

    def __init__(self):
        x = x11()
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_void_p)]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
        x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        # A window that goes away between the listing and the look at it
        # is an X error, which by default ends the process.
        self._handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda display, error: 0)
        x.XSetErrorHandler(self._handler)
        self.x = x
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            raise AssertionError("no X display")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.cover_window = 0

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def stack(self):
        """The mapped top-level windows, bottom to top."""
        return [w for w in child_windows(self.x, self.dpy, self.root)
                if viewable(self.x, self.dpy, w)]

    def title(self, window):
        name = ctypes.c_void_p()
        if not self.x.XFetchName(self.dpy, window, ctypes.byref(name)) or not name.value:
            return ""
        text = ctypes.cast(name, ctypes.c_char_p).value.decode("utf-8", "replace")
        self.x.XFree(name)
        return text

    def described_stack(self):
        return ", ".join('%d "%s"' % (w, self.title(w)) for w in self.stack())

    def kiosk_window(self):
        return next((w for w in self.stack() if self.title(w) == KIOSK_TITLE), 0)

    def kiosk_on_top(self):
        """The kiosk window above every other, the notification area's panel
        (which keeps to its own strip of the screen) aside."""
        windows = [w for w in self.stack() if self.title(w) != TRAY_PANEL]
        return bool(windows) and self.title(windows[-1]) == KIOSK_TITLE

    def cover(self):
        """A window of the test's own over the kiosk's corner, on top."""
        if not self.cover_window:
            self.cover_window = self.x.XCreateSimpleWindow(self.dpy, self.root, 0, 0, 400, 400, 0,
                                                           0, 0)
            self.x.XStoreName(self.dpy, self.cover_window, b"cover")
        self.x.XMapRaised(self.dpy, self.cover_window)
        self.x.XSync(self.dpy, 0)

    def ask_to_close(self, window):
        """WM_DELETE_WINDOW, as a window manager's close button sends it."""
        ask_to_close(self.x, self.dpy, window)


# The monitor's icon in the notification area: the colours of the state
# pictures (grey disc with a red cross for Stopped, white disc with a dark
# green mark, also with rays, for Starting..., with a bright green one for
# Started).
RED, BRIGHT_GREEN, DARK_GREEN = (255, 0, 0), (0, 255, 0), (0, 128, 0)
TRAY_AREA = (720, 0, 1280, 48)   # right of the kiosk window, where the panel stands


def tray_icon(name):
    """The state the tray icon shows on a screenshot saved as `name`:
    "Stopped", "Starting...", "Started" or None."""
    colours = set(Image.open(e2e_screen.screenshot(name)).convert("RGB").crop(TRAY_AREA).getdata())
    if RED in colours:
        return None if BRIGHT_GREEN in colours else "Stopped"
    if DARK_GREEN in colours:
        return "Starting..."
    if BRIGHT_GREEN in colours:
        return "Started"
    return None


# The deployment --------------------------------------------------------------------

class Deployment:
    """The stand-ins and a deployment folder with the two programs; Orvento
    is started by start_monitor."""

    def __init__(self, name, with_kiosk_program=True, changes=None):
        self.name = name
        self.things = []       # what to end, in reverse order
        try:
            self._set_up(with_kiosk_program, changes or {})
        except BaseException:
            self.close()
            raise

    def _set_up(self, with_kiosk_program, changes):
        self.folder = tempfile.mkdtemp(prefix="pavilo-system-")
        self.things.append(lambda: shutil.rmtree(self.folder, ignore_errors=True))
        self.orvento = os.path.join(self.folder, "Orvento")
        shutil.copy2(ARGS.orvento, self.orvento)
        # Restarts end the first process of the kiosk path on the machine: a
        # path of this test's alone.
        self.kiosk_path = os.path.join(os.path.realpath(self.folder), "Pavilo")
        if with_kiosk_program:
            self.install_kiosk_program()
        self.transit = StandIn("transit_service.py", "--key", e2e_screen.KEY, "--seed", "11")
        self.things.append(self.transit.stop)
        self.maps = StandIn("map_service.py", "--key", e2e_screen.MAP_KEY)
        self.things.append(self.maps.stop)
        self.speech = StandIn("speech_service.py", "--token", TOKEN)
        self.things.append(self.speech.stop)
        config = {
            "stationPlatformId": e2e_screen.PLATFORM,
            "transitServiceHost": self.transit.host, "transitServiceKey": e2e_screen.KEY,
            "mapScriptHost": self.maps.host, "mapCatalogHost": self.maps.host,
            "mapCatalogKey": e2e_screen.MAP_KEY, "mapRouteRegion": "testcity",
            "mapInitialCenterLat": 56.3269, "mapInitialCenterLon": 44.0059,
            "routeSourceName": "Вокзал", "routeSourceLat": 56.32, "routeSourceLon": 43.94,
            "routeSourceObjectId": "70000001", "mapZoomLevel": 15,
            "busStopXOffset": e2e_screen.X_OFFSET, "busStopYOffset": e2e_screen.Y_OFFSET,
            "maxVehiclesPerRoute": 2,
            "sipUser": "7301", "sipPass": "system-line-7301",
            "sipRegistrar": "127.0.0.1:%d" % SIP_PORT, "callNumber": "112",
            "speechServiceHost": self.speech.host, "speechServiceToken": TOKEN,
            # The window does not keep itself on top: whatever raises it is
            # the monitor.
            "stayOnTop": 0, "windowX": 0, "windowY": 0, "windowWidth": 720, "windowHeight": 1024,
        }
        config.update(changes)
        self.config_file = os.path.join(self.folder, "Pavilo.json")
        with open(self.config_file, "w", encoding="utf-8") as file:
            json.dump(config, file, ensure_ascii=False)
        # The emergency line's registrar and operator, for the account above.
        self.sip = subprocess.Popen([os.path.join(ARGS.testbed, "sip", "peer"), self.config_file,
                                     "answer"], stdout=subprocess.DEVNULL)
        self.things.append(lambda: (self.sip.terminate(), self.sip.wait()))
        wait_until(lambda: ":%04X " % SIP_PORT in open("/proc/net/udp").read(), 60,
                   "the SIP registrar on its port")
        # A notification area for the monitor's icon.
        self.tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                      "request", "--height", "24"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.things.append(lambda: (self.tray.kill(), self.tray.wait()))
        self.screen = Screen()
        self.things.append(self.screen.close)
        self.monitor = None
        self.lines = []
        self._lock = threading.Lock()
        # Every kiosk process this run has seen, in order.
        self.seen = []
        self.things.append(self._end_programs)

    def install_kiosk_program(self):
        """Pavilo at the kiosk path, whole before it has its name."""
        part = self.kiosk_path + ".part"
        shutil.copy2(ARGS.pavilo, part)
        os.rename(part, self.kiosk_path)

    def write_profile(self, text):
        """The monitor's profile in the test's own configuration folder."""
        folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "Kestrova-Orq")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "Orvento.conf"), "w", encoding="utf-8") as file:
            file.write(text)

    def environment(self, extra=None):
        """The programs' environment: a web engine profile of the deployment's
        own; HOME stays the user's, for the test CA in NSS."""
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.folder, "data"),
                   XDG_CACHE_HOME=os.path.join(self.folder, "cache"))
        env.update(extra or {})
        return env

    def start_monitor(self, extra_env=None):
        """Orvento in the deployment folder; its output and that of the
        kiosks it launches (they inherit it) are collected line by line."""
        self.monitor = subprocess.Popen([self.orvento], cwd=self.folder,
                                        env=self.environment(extra_env), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, errors="replace")
        self.monitor_started = started_at(self.monitor.pid)
        threading.Thread(target=self._read, args=(self.monitor.stdout,), daemon=True).start()
        return self.monitor

    def stop_monitor(self):
        if self.monitor and self.monitor.poll() is None:
            self.monitor.terminate()
            self.monitor.wait(60)

    def _read(self, stream):
        for line in stream:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def mark(self):
        with self._lock:
            return len(self.lines)

    def log_since(self, mark):
        with self._lock:
            return self.lines[mark:]

    def kiosks(self):
        pids = processes_of(self.kiosk_path)
        for pid in pids:
            if pid not in self.seen:
                self.seen.append(pid)
        return pids

    def _end_programs(self):
        self.stop_monitor()
        # The monitor leaves its kiosk running; the test ends it.
        for pid in self.kiosks():
            for sig in (18, 9):   # SIGCONT, SIGKILL
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass
        wait_until(lambda: not self.kiosks(), START_S, "the kiosks to end")
        os.makedirs(ARGS.shots, exist_ok=True)
        with open(os.path.join(ARGS.shots, self.name + ".log"), "w", encoding="utf-8") as file:
            file.write("\n".join(self.lines) + "\n")
        if TOKEN in "\n".join(self.lines):
            raise AssertionError("the speech token reached the programs' output")

    def close(self):
        errors = []
        while self.things:
            try:
                self.things.pop()()
            except Exception as error:  # noqa: BLE001 - every thing is ended
                errors.append(error)
        if errors:
            raise errors[0]

    # What the test waits for ----------------------------------------------------------

    def new_kiosk(self, previous=(), timeout=SILENT_S + 1 + 90):
        """The one kiosk process running that is none of `previous`."""
        def look():
            now = [p for p in self.kiosks() if p not in previous]
            return now[0] if len(now) == 1 else None
        return wait_until(look, timeout, "a new kiosk process")

    def first_stamp(self, pid, old=(), old_stamp=None, timeout=START_S):
        """The first record the kiosk `pid` writes (its stamp differs from
        the last one of the kiosk before it), read as soon as it is there.
        A restart does not wait for the old kiosk to end: its record is
        taken for the new one's only once the old kiosks `old` have let go
        of it (gone, or dead and not yet reaped). Nor is a stamp written in
        the two minutes before the new kiosk started: a record held open by
        the watchdog at the restart outlives the old kiosk, and the new one
        takes it over as it stands until its own first write."""
        launched = day_ms(started_at(pid))

        def look():
            if pid not in self.kiosks():
                raise AssertionError("the kiosk %d ended" % pid)
            if not all(let_go(p) for p in old):
                return None
            values = record()
            if not values or values["writeTime"] == old_stamp:
                return None
            if ms_between(values["writeTime"], launched) < STALE_STAMP_MS:
                return None
            return values
        return wait_until(look, timeout, "the new kiosk's record", interval=0.05)

    def await_started(self, pid, name):
        """The monitor brings the kiosk `pid` to the front once its record is
        looked at again: covered as soon as its window is there, the kiosk
        window is on top again only when the monitor has raised it. Then the
        channels are healthy on the status port and the tray shows Started."""
        launched = started_at(pid)
        # The monitor is Stopped for a minute after the launch: the record is
        # not looked at.
        wait_until(lambda: tray_icon(name + "-stopped") == "Stopped", 60, "the Stopped icon")
        self.cover_kiosk()
        wait_until(self.screen.kiosk_on_top, STOPPED_S + START_S,
                   "the kiosk window brought to the front (stack: %s)"
                   % self.screen.described_stack(), interval=0.1)
        raised = time.time()
        # Not within the 60 s after a launch (the timer may run up to 5 %
        # early).
        if raised - launched < 0.95 * STOPPED_S:
            raise AssertionError("raised %.1f s after the launch" % (raised - launched))
        if pid not in self.kiosks():
            raise AssertionError("the kiosk %d was replaced" % pid)
        e2e_screen.screenshot(name + "-front")
        values = wait_until(lambda: (lambda v: v if healthy(v) else None)(status()), 30,
                            "healthy channels on the status port")
        wait_until(lambda: tray_icon(name + "-started") == "Started", 30, "the Started icon")
        log("%s: kiosk %d in front %.1f s after its launch; %s"
            % (name, pid, raised - launched, values))
        return values

    def cover_kiosk(self):
        wait_until(self.screen.kiosk_window, START_S, "the kiosk window")
        self.screen.cover()
        if self.screen.kiosk_on_top():
            raise AssertionError("the cover did not cover: " + self.screen.described_stack())

    def first_start(self, name="first-start"):
        """The monitor started without a kiosk: it launches one (Stopped,
        nothing read: the status text all zeros), then Started with the kiosk
        window in front and healthy channels. Gives the kiosk's id."""
        pid = self.new_kiosk(timeout=START_S)
        self.assertZeros()
        values = self.await_started(pid, name)
        return pid, values

    def assertZeros(self, timeout=60):
        try:
            values = wait_until(status, timeout, "the status port")
        except AssertionError:
            raise AssertionError("the status port does not answer; the monitor %s"
                                 % ("runs" if self.monitor.poll() is None
                                    else "ended with %s" % self.monitor.returncode))
        if values != ZEROS:
            raise AssertionError("the status text before the first evaluation: %s" % values)
