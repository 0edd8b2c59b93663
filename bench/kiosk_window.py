"""What the screen benchmarks need to watch the real kiosk from outside: its
window on the X server (keys through XTest, every repaint through XDamage,
pixels through XGetImage), the CPU time and memory of its processes, and a
kiosk started against the test bed's stand-ins in a folder prepared first.

Only the X server's own client libraries are used (through ctypes), so the
watcher adds no toolkit of its own to the display it measures."""
import contextlib
import ctypes
import ctypes.util
import fcntl
import json
import os
import pwd
import select
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "screen"))
import e2e_screen as bed  # noqa: E402
from forecast_memory import descendants  # noqa: E402
import xserver  # noqa: E402

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_xdamage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XFree.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xdamage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                           ctypes.POINTER(ctypes.c_int)]
_xdamage.XDamageCreate.restype = ctypes.c_ulong
_xdamage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]

_DAMAGE_REPORT_RAW_RECTANGLES = 0
_DAMAGE_NOTIFY = 0


class Window:
    """One top-level window, watched and typed on through a connection of
    its own to the display of $DISPLAY."""

    def __init__(self, window_id):
        self.display = _x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")
        self.window = window_id
        base, error = ctypes.c_int(), ctypes.c_int()
        if not _xdamage.XDamageQueryExtension(self.display, ctypes.byref(base), ctypes.byref(error)):
            raise RuntimeError("the X server has no DAMAGE extension")
        self._damage_event = base.value + _DAMAGE_NOTIFY
        # Raw rectangles: an event for every drawing, none to acknowledge.
        _xdamage.XDamageCreate(self.display, window_id, _DAMAGE_REPORT_RAW_RECTANGLES)
        _x11.XSync(self.display, 0)
        self._fd = _x11.XConnectionNumber(self.display)
        self._event = ctypes.create_string_buffer(192)  # sizeof(XEvent)
        self.repaints = []  # the time every repaint was seen at

    def close(self):
        _x11.XCloseDisplay(self.display)

    def key(self, name, down):
        """Presses or releases a key; the monotonic time right before the
        request goes out."""
        code = _x11.XKeysymToKeycode(self.display, _x11.XStringToKeysym(name.encode()))
        sent = time.monotonic()
        _xtst.XTestFakeKeyEvent(self.display, code, 1 if down else 0, 0)
        _x11.XFlush(self.display)
        return sent

    def wait_repaint(self, timeout):
        """Waits for the window to be drawn on; the monotonic time the last
        of the repaints that came together was seen at, or None when none
        came in `timeout` seconds."""
        seen = None
        deadline = time.monotonic() + timeout
        while seen is None:
            if not _x11.XPending(self.display):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self._fd], [], [], left)[0]:
                    return None
            while _x11.XPending(self.display):
                _x11.XNextEvent(self.display, self._event)
                if ctypes.c_int.from_buffer(self._event).value == self._damage_event:
                    seen = time.monotonic()
                    self.repaints.append(seen)
        return seen

    def pause(self, seconds):
        """Waits, reading the repaints as they come, so that each is seen
        at its own time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.wait_repaint(max(0.0, deadline - time.monotonic()))

    def frame_intervals(self, since):
        """Milliseconds between the frames seen since `since`: a frame's
        drawing comes in several repaints close together."""
        starts = []
        for seen in (t for t in self.repaints if t >= since):
            if not starts or seen - last > 0.004:
                starts.append(seen)
            last = seen
        return [(b - a) * 1000 for a, b in zip(starts, starts[1:])]

    def grab(self, x, y, width, height):
        """The window's pixels in that box, 4 bytes each (BGRX), row by row."""
        return xserver.grab(_x11, self.display, self.window, x, y, width, height)[0]

    def wait_for(self, condition, timeout, what):
        """Waits for the window's content to satisfy `condition(self)`,
        looking at every repaint (and every 50 ms besides); the time the
        repaint that made it true was seen at."""
        deadline = time.monotonic() + timeout
        while True:
            seen = self.wait_repaint(0.05)
            if condition(self):
                return seen or time.monotonic()
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for " + what)


def kiosk_window():
    """The kiosk's window, found by its title, with the keyboard's focus."""
    found = subprocess.run(["xdotool", "search", "--sync", "--name", "^PaviloOrq$"],
                           capture_output=True, text=True, timeout=120).stdout.split()
    window = int(found[0])
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=30)
    return window


# The kiosk's processes -------------------------------------------------------

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of a process, all its threads, in seconds."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICK


def memory_kib(pid):
    """(PSS, RSS, anonymous) of a process in KiB. Anonymous memory (heap,
    thread arenas, buffers: what the process made itself) is the figure to
    follow for growth on a shared machine: PSS and the private part of RSS
    rise and fall with the other programs that map the same libraries."""
    values = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as rollup:
            for line in rollup:
                name, _, rest = line.partition(":")
                if name in ("Pss", "Rss", "Anonymous"):
                    values[name] = int(rest.split()[0])
    except OSError:
        pass
    return values.get("Pss", 0), values.get("Rss", 0), values.get("Anonymous", 0)


def web_engine_processes(pid):
    """The kiosk's web engine processes by kind ("zygote", "renderer", ...).
    A process forked by a zygote keeps the zygote's command line: one whose
    parent is a zygote is a renderer."""
    kinds, kind_of = {}, {}
    for child in descendants(pid):  # parents come before their children
        try:
            with open("/proc/%d/cmdline" % child, "rb") as cmdline:
                words = cmdline.read().decode(errors="replace").split("\0")
            with open("/proc/%d/stat" % child) as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError):
            continue
        kind = next((w.split("=", 1)[1] for w in words if w.startswith("--type=")), "other")
        if kind == "zygote" and kind_of.get(parent) in ("zygote", "renderer"):
            kind = "renderer"
        kind_of[child] = kind
        kinds.setdefault(kind, []).append(child)
    return kinds


# The passenger's voice -------------------------------------------------------

def speaking_microphone():
    """Makes the sound server's default microphone a pipe that a steady
    tone is written into in real time (16 kHz mono, 20 ms at a time), so
    every recording is speech enough for the kiosk to send it. Needs the
    sound server of tests/isolated --sound."""
    deadline = time.monotonic() + 60
    while subprocess.run(["pactl", "info"], capture_output=True).returncode != 0:
        if time.monotonic() > deadline:
            raise RuntimeError("the sound server does not answer")
        time.sleep(0.1)
    fifo = os.path.join(tempfile.mkdtemp(), "mic")
    subprocess.run(["pactl", "load-module", "module-pipe-source", "source_name=benchmic",
                    "file=" + fifo, "format=s16le", "rate=16000", "channels=1"],
                   check=True, capture_output=True)
    subprocess.run(["pactl", "set-default-source", "benchmic"], check=True)
    chunk = b"".join((3000 if (i // 8) % 2 else -3000).to_bytes(2, "little", signed=True)
                     for i in range(320))

    def feed():
        # As a real microphone: a pipe of one page (128 ms), 20 ms every 20 ms,
        # what nobody takes is dropped, and time lost is never caught up.
        pipe = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        fcntl.fcntl(pipe, fcntl.F_SETPIPE_SZ, 4096)
        due = time.monotonic()
        while True:
            try:
                os.write(pipe, chunk)
            except BlockingIOError:
                pass
            due += 0.02
            time.sleep(max(0.0, due - time.monotonic()))
            if time.monotonic() - due > 0.02:
                due = time.monotonic()

    threading.Thread(target=feed, daemon=True).start()


# The kiosk against the stand-ins ----------------------------------------------

class Args:
    pass


def test_bed(pavilo, testbed, speech=False):
    """The transit and map stand-ins (and the speech service's when asked),
    and the settings that point a kiosk at them."""
    bed.ARGS = Args()
    bed.ARGS.pavilo, bed.ARGS.testbed = pavilo, testbed
    services = [bed.StandIn("transit_service.py", "--key", bed.KEY, "--seed", "11"),
                bed.StandIn("map_service.py", "--key", bed.MAP_KEY)]
    changes = {}
    if speech:
        services.append(bed.StandIn("speech_service.py", "--token", "bench-token"))
        changes = {"speechServiceHost": services[2].host, "speechServiceToken": "bench-token"}
    return services, changes


# What the map page shows once the kiosk is at work, and once it has loaded.
VEHICLES_SHOWN = "typeof vehiclesGroup !== 'undefined' && vehiclesGroup.getLayers().length > 0"
PAGE_LOADED = "document.readyState === 'complete'"


def board_bed(pavilo, testbed, board, speech=False):
    """The stand-ins, settings and map page readiness of a board: "busy"
    (the whole test bed: the board slides the directions too long for their
    rows all the time, so the screen is redrawn at every frame the render
    loop gives) or "quiet" (no transit service: an empty board over the
    map, a redraw a second for the clock)."""
    services, changes = test_bed(pavilo, testbed, speech)
    if board == "quiet":
        changes["transitServiceHost"] = bed.ABSENT
        return services, changes, PAGE_LOADED
    return services, changes, VEHICLES_SHOWN


@contextlib.contextmanager
def kiosk_on_screen(services, changes, ready, prepare=None):
    """The kiosk in a folder of its own (`prepare(folder)` runs before it
    starts), its window and the map page once `ready` holds on it; the
    kiosk and the stand-ins are ended afterwards. The web engine keeps the
    user's own home, where the test CA is trusted, even where the sound
    server's sandbox moved HOME."""
    os.environ["HOME"] = pwd.getpwuid(os.getuid()).pw_dir
    kiosk = page = window = None
    try:
        kiosk = bed.Kiosk(services[0], services[1], changes, prepare=prepare)
        window = Window(kiosk_window())
        page = bed.DevTools(kiosk.debug_port)
        bed.wait_until(lambda: page.evaluate(ready), 90, "the map page")
        yield kiosk, window
    finally:
        if page:
            page.close()
        if window:
            window.close()
        if kiosk:
            kiosk.stop()
        for service in services:
            service.stop()


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


# What the screen shows --------------------------------------------------------

BOARD_DARK = b"\x5f\x5d\x5c"  # the board's dark grey (#5c5d5f) as BGR


def map_area(window):
    """(x, y, width, height) of the map under the board: the board ends
    with its dark footer, the map fills the rest of the window."""
    info = bed.window_info("PaviloOrq")
    column = window.grab(2, 0, 1, info["height"])
    rows = [y for y in range(info["height"]) if column[4 * y:4 * y + 3] == BOARD_DARK]
    top = rows[-1] + 1
    return 0, top, info["width"], info["height"] - top


def share_of(pixels, test, step=16):
    """The share of every `step`-th pixel of a grab for which `test(b, g, r)`
    holds."""
    sampled = range(0, len(pixels) - 3, 4 * step)
    return sum(1 for i in sampled if test(pixels[i], pixels[i + 1], pixels[i + 2])) / len(sampled)


# The advertisement schedule ------------------------------------------------------

def midday_zone():
    """A time zone in which it is about noon now, and its offset from UTC
    in seconds: the kiosk run in it has the whole day left for the daily
    windows of a schedule, whatever the hour of the benchmark."""
    hours = (12 - time.gmtime().tm_hour + 12) % 24 - 12
    # POSIX zones count west of Greenwich as positive.
    return "PVL%+d" % -hours, hours * 3600


def clock_text(seconds):
    """"HH:MM" of a time of day in seconds."""
    return "%02d:%02d" % (seconds // 3600 % 24, seconds // 60 % 60)


def write_schedule(media, entries):
    """The kiosk's advertisement schedule in its folder `media`: entries of
    (start, end, interval, movie), the times of day in seconds."""
    schedule = [{"startTime": clock_text(start), "endTime": clock_text(end),
                 "intervalSeconds": interval, "movieName": movie}
                for start, end, interval, movie in entries]
    with open(os.path.join(media, "schedule.json"), "w") as file:
        json.dump(schedule, file)


def make_clip(make_clip_script, path, seconds, width, height):
    subprocess.run([make_clip_script, path, str(seconds), "%dx%d" % (width, height)], check=True)


def video_box(area, size=(120, 60)):
    """A box in the middle of the advertisement player, which fills the
    map area less its 10 px margin: inside every clip's picture."""
    x, y, width, height = area
    return x + (width - size[0]) // 2, y + (height - size[1]) // 2, size[0], size[1]


def video_up(window, box):
    """Whether the test clips' black ground fills the box: a clip is on."""
    return share_of(window.grab(*box), lambda b, g, r: max(b, g, r) < 48, step=4) > 0.8
