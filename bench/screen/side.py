#!/usr/bin/python3
"""One side of the paired screen benchmark, run inside a sandbox of its own
(tests/isolated --display --net) by paired.py.

SIDE "kiosk" is Pavilo against the demo's city: the stand-ins that
scripts/run starts (transit, map and speech services, the emergency line's
registrar and operator) and the demo's "Pavilo.json" pointed at them; no
advertisement schedule, so the player stays idle. SIDE "bare" and "slide"
are the bare window against the map stand-in, at rest and with its one
sliding name.

The side prepares everything, says "ready" on stdout and waits for a line on
stdin: the runner releases both sides at the same moment. Then:

  steady MINUTES   starts the program, samples every process of it every
                   10 s and counts its frames; prints "sample {...}" lines
                   and one "done {...}"
  first RUNS       starts the program RUNS times warm (a profile used by a
                   start before) and RUNS times with a new profile, each
                   start released by a line of its own; prints one
                   "start {...}" for each

Usage: side.py SIDE steady|first N PAVILO BARE_WINDOW TOP"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import websocket

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kiosk_window as kw  # noqa: E402
from kiosk_window import bed  # noqa: E402
from proc_memory import rollup  # noqa: E402

SAMPLE = 10
TICK = kw.TICK
# Every frame the scene graph renders, whichever render loop draws it.
FRAME_LOG = "qt.scenegraph.time.renderloop=true"
DEMO_TRANSIT_KEY = "5f0c3a9be27d41c68a0d9e13b7f24c55"
DEMO_MAP_KEY = "demogr2026"
DEMO_SPEECH_TOKEN = "demo-asr-2026"


def stat_fields(path):
    with open(path) as stat:
        text = stat.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    return name, text.rsplit(")", 1)[1].split()


def tree(pid):
    """The program and its live descendants, parents first."""
    return [pid] + kw.descendants(pid)


def cpu_of_tree(pid):
    """CPU seconds of the program and every live descendant, each with the
    time of its children that have ended."""
    total = 0.0
    for process in tree(pid):
        try:
            fields = stat_fields("/proc/%d/stat" % process)[1]
        except (OSError, ValueError):
            continue
        total += sum(int(f) for f in fields[11:15]) / TICK
    return total


def process_kind(pid, top):
    """A short name of a process of the tree: the program, or the web
    engine's process type."""
    if pid == top:
        return "program"
    for kind, pids in kw.web_engine_processes(top).items():
        if pid in pids:
            return "web " + kind
    return "other"


def threads(pid):
    """CPU seconds by (process kind, thread name with its number dropped)."""
    kinds = {pid: "program"}
    for kind, pids in kw.web_engine_processes(pid).items():
        for child in pids:
            kinds[child] = "web " + kind
    result = {}
    for process, kind in kinds.items():
        try:
            tasks = os.listdir("/proc/%d/task" % process)
        except OSError:
            continue
        for task in tasks:
            try:
                name, fields = stat_fields("/proc/%d/task/%s/stat" % (process, task))
            except (OSError, ValueError):
                continue
            key = "%s: %s" % (kind, re.sub(r"[\d:]+$", "", name) or name)
            result[key] = result.get(key, 0.0) + (int(fields[11]) + int(fields[12])) / TICK
    return result


class Program:
    """The side's program, started with the frame log on; every frame's
    arrival time is kept."""

    def __init__(self, command, cwd, env):
        self.frames = []
        self.first_frame = None
        self.lines = 0
        self.started = time.monotonic()
        self.started_wall = time.time()
        self.process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, errors="replace")
        self.got_first = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stderr:
            self.lines += 1
            if "Frame rendered" in line:
                now = time.monotonic()
                if self.first_frame is None:
                    self.first_frame = now
                    self.got_first.set()
                self.frames.append(now)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Side:
    def __init__(self, side, pavilo, bare, top):
        self.side, self.pavilo, self.bare, self.top = side, pavilo, bare, top
        bed.ARGS = kw.Args()
        bed.ARGS.testbed = os.path.join(top, "testbed")
        self.folder = tempfile.mkdtemp(prefix="pavilo-screen-")
        self.services = []
        self.peer = None
        if side == "kiosk":
            transit = self.stand_in("transit_service.py", "--key", DEMO_TRANSIT_KEY)
            self.maps = self.stand_in("map_service.py", "--key", DEMO_MAP_KEY)
            speech = self.stand_in("speech_service.py", "--token", DEMO_SPEECH_TOKEN)
            speech.control(text="Кремль")
            self.transit = transit
            with open(os.path.join(top, "testbed", "demo", "Pavilo.json"), encoding="utf-8") as f:
                text = f.read()
            text = (text.replace("@TRANSIT_HOST@", transit.host)
                    .replace("@MAP_HOST@", self.maps.host).replace("@SPEECH_HOST@", speech.host))
            with open(os.path.join(self.folder, "Pavilo.json"), "w", encoding="utf-8") as f:
                f.write(text)
            self.peer = subprocess.Popen(
                [os.path.join(top, "testbed", "sip", "peer"),
                 os.path.join(self.folder, "Pavilo.json"), "answer"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            self.command = [pavilo]
        else:
            self.transit = None
            self.maps = self.stand_in("map_service.py", "--key", DEMO_MAP_KEY)
            self.command = [bare, self.maps.host] + (["slide"] if side == "slide" else [])
        self.profile = None

    def stand_in(self, *args):
        service = bed.StandIn(*args)
        self.services.append(service)
        return service

    def environment(self, new_profile, debug_port=None):
        """The program's environment; a web engine profile (and compiled-QML
        cache) of the side's own, kept from start to start unless a new one
        is asked for. HOME stays: the test CA is trusted in its NSS store."""
        if new_profile or self.profile is None:
            if self.profile:
                shutil.rmtree(self.profile, ignore_errors=True)
            self.profile = tempfile.mkdtemp(prefix="profile-", dir=self.folder)
        env = dict(os.environ, QT_LOGGING_RULES=FRAME_LOG,
                   XDG_DATA_HOME=os.path.join(self.profile, "data"),
                   XDG_CACHE_HOME=os.path.join(self.profile, "cache"),
                   XDG_RUNTIME_DIR=self.folder)
        if debug_port:
            env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:%d" % debug_port
        return env

    def start(self, new_profile=False, debug_port=None):
        return Program(self.command, self.folder, self.environment(new_profile, debug_port))

    def close(self):
        if self.peer:
            os.killpg(self.peer.pid, 15)
            self.peer.wait()
        for service in self.services:
            service.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


def say(kind, value):
    print(kind, json.dumps(value), flush=True)


def wait_for_release():
    say("ready", {})
    if not sys.stdin.readline():
        raise SystemExit("the runner went away")


def steady(side, minutes):
    wait_for_release()
    program = side.start()
    pid = program.process.pid
    end = program.started + minutes * 60
    due = program.started
    thread_first = None
    while True:
        now = time.monotonic()
        processes = {}
        for process in tree(pid):
            processes[str(process)] = dict(rollup(process), kind=process_kind(process, pid))
        sample = {"t": now - program.started, "cpu": cpu_of_tree(pid),
                  "frames": len(program.frames), "processes": processes}
        if now - program.started >= 60 and thread_first is None:
            thread_first = (now, threads(pid))
            sample["threads"] = thread_first[1]
        if now >= end:
            sample["threads"] = threads(pid)
        say("sample", sample)
        if now >= end or program.process.poll() is not None:
            break
        due += SAMPLE
        time.sleep(max(0.0, due - time.monotonic()))
    # Frame times relative to the start, for the per-second histogram.
    frames = [t - program.started for t in program.frames]
    program.stop()
    say("done", {"frames": frames, "exit": program.process.returncode,
                 "forecasts": len(side.transit.requests_of("/forecast/")) if side.transit else 0})


def first_frames(side, runs):
    """Starts the program `runs` times warm (after one start that fills the
    profile) and `runs` times with a new profile."""
    plan = [("prime", False)] + [("warm", False)] * runs + [("new", True)] * runs
    for label, new in plan:
        wait_for_release()
        port = bed.free_port()
        log_mark = len(side.transit.log()) if side.transit else 0
        program = side.start(new_profile=new, debug_port=port)
        result = {"label": label}
        if program.got_first.wait(120):
            result["first_frame"] = program.first_frame - program.started
        result.update(where_time_goes(side, program, port, log_mark))
        program.stop()
        say("start", result)


def where_time_goes(side, program, port, log_mark):
    """Seconds after the start: the web engine's first process, the map
    page's navigation start and its load event, the first forecast asked
    for (kiosk only)."""
    found = {}
    pid = program.process.pid
    try:
        own_start = int(stat_fields("/proc/%d/stat" % pid)[1][19])
        children = kw.descendants(pid)
        if children:
            first_child = min(int(stat_fields("/proc/%d/stat" % c)[1][19]) for c in children)
            found["web_engine_start"] = (first_child - own_start) / TICK
    except (OSError, ValueError):
        pass
    try:
        target = bed.wait_until(lambda: page_target(port), 90, "the page")
        page = websocket.create_connection(target["webSocketDebuggerUrl"], timeout=20)
        try:
            expression = ("document.readyState === 'complete' && performance.timing.loadEventEnd"
                          " > 0 ? JSON.stringify(performance.timing) : ''")
            timing = json.loads(bed.wait_until(lambda: evaluate(page, expression), 90,
                                               "the page's load"))
        finally:
            page.close()
        found["page_navigation"] = timing["navigationStart"] / 1000 - program.started_wall
        found["page_loaded"] = timing["loadEventEnd"] / 1000 - program.started_wall
    except (AssertionError, OSError, websocket.WebSocketException) as error:
        found["page_error"] = str(error)
    if side.transit:
        try:
            bed.wait_until(lambda: len(side.transit.requests_of("/forecast/")) > 0
                           and len(side.transit.log()) > log_mark, 90, "a forecast")
            requests = [e for e in side.transit.log()[log_mark:] if "/forecast/" in e["path"]]
            found["first_forecast"] = requests[0]["time"] - program.started_wall
        except (AssertionError, IndexError) as error:
            found["forecast_error"] = str(error)
    return found


def evaluate(page, expression):
    """The value of a script on the page (one request at a time)."""
    page.send(json.dumps({"id": 1, "method": "Runtime.evaluate",
                          "params": {"expression": expression, "returnByValue": True}}))
    while True:
        message = json.loads(page.recv())
        if message.get("id") == 1:
            return message.get("result", {}).get("result", {}).get("value")


def page_target(port):
    """The web view's page (the kiosk's map page or the bare window's) in
    the remote debugging list."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/json" % port, timeout=2) as reply:
            targets = json.loads(reply.read().decode())
    except OSError:
        return None
    return next((t for t in targets if t.get("type") == "page"
                 and t.get("url", "").startswith("qrc:")), None)


def main():
    name, mode, count, pavilo, bare, top = sys.argv[1:7]
    side = Side(name, pavilo, bare, top)
    try:
        if mode == "steady":
            steady(side, float(count))
        else:
            first_frames(side, int(count))
    finally:
        side.close()


if __name__ == "__main__":
    main()
