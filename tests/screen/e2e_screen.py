#!/usr/bin/python3
"""Whole-window runs of the real kiosk program against the test bed's transit
and map service stand-ins, on the display of tests/isolated.

The kiosk is looked at from outside only: the X server (window title and
geometry, screenshots), the health segment (record_reader), its log, the
stand-ins' request logs, and the map page through the web engine's remote
debugging port (the page's own globals and DOM, read by script).

Usage: e2e_screen.py window|failures|map --pavilo P --record-reader R
                     --testbed DIR --shots DIR
"""
import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

import websocket

HERE = os.path.dirname(os.path.abspath(__file__))
# The stand-ins' starter, as the stand-ins' own tests use it.
sys.path.insert(0, os.path.join(HERE, "..", "testbed"))
import standin_process  # noqa: E402
from xserver import save_screenshot  # noqa: E402

ARGS = None
KEY = "5f0c3a9be27d41c68a0d9e13b7f24c55"
MAP_KEY = "kestro2026"
PLATFORM = 1000           # the hub stop's first platform
HUB_ALIASES = (105, 137, 152, 203, 217, 301, 309, 845)
X_OFFSET, Y_OFFSET = -120, -220
# How long a kiosk may take from its start to a window, a loaded map page and
# its first forecast drawn. A loaded machine (load 40 and more on 8 cores, or
# 2 cores shared with other work) has taken over a minute for that.
START_S = 180
ABSENT = object()         # a setting left out of the kiosk's configuration

# Texts that break naive quoting in scripts, JSON and HTML.
HOSTILE_STOP = 'Кремль "west" \\ exit\nline 2 <b>bold</b> & \'more\''
HOSTILE_ROUTES = {
    "105": '5<img src=x onerror="document.title=1">',
    "137": '37"\\n\'</div><b>&amp;',
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout, what, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


class StandIn(standin_process.StandIn):
    """A stand-in of the test bed named by --testbed."""

    def __init__(self, script, *args):
        super().__init__(script, *args, testbed=ARGS.testbed)


class DevTools:
    """The map page, reached through the web engine's remote debugging port."""

    def __init__(self, port):
        def page():
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/json" % port, timeout=2) as reply:
                    targets = json.loads(reply.read().decode())
            except OSError:
                return None
            return next((t for t in targets
                         if t.get("url", "").startswith("qrc:///html/map.html")), None)
        target = wait_until(page, START_S, "the map page in the remote debugging list")
        self.url = target["url"]
        self.socket = websocket.create_connection(target["webSocketDebuggerUrl"], timeout=20)
        self.next_id = 0
        # Notifications of the domains enabled, as they came in.
        self.events = []

    def call(self, method, params=None):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method,
                                     "params": params or {}}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise AssertionError("%s failed: %s" % (method, message["error"]))
                return message["result"]
            if "method" in message:
                self.events.append(message)

    def requests_sent(self):
        """Addresses of the page's requests since Network.enable, as far as
        the notifications have been read (every call reads those before its
        answer)."""
        self.evaluate("0")
        return [e["params"]["request"]["url"] for e in self.events
                if e["method"] == "Network.requestWillBeSent"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise AssertionError("page script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    def close(self):
        self.socket.close()


# The fields of the health record that the tests read: offset, size, signed.
RECORD_FIELDS = {
    "writeTime": (0, 4, True), "drawStateCount": (36, 4, False),
    "busServiceStateCount": (40, 4, False), "speechRecognitionStateCount": (44, 4, False),
    "twoGISStateCount": (48, 4, False), "n112StateCount": (52, 4, False),
    "drawState": (56, 1, True), "busServiceState": (57, 1, True),
    "speechRecognitionState": (58, 1, True), "twoGISState": (59, 1, True),
    "n112State": (60, 1, True), "writeTimeCopy": (1020, 4, True)}


def record():
    """The live health record as the watchdog reads it, field by field; None
    when there is none, or when the copy was taken in the middle of a write
    (its two stamps differ)."""
    text = subprocess.run([ARGS.record_reader], capture_output=True, text=True).stdout.strip()
    if len(text) != 2048:
        return None
    raw = bytes.fromhex(text)
    values = {name: int.from_bytes(raw[offset:offset + size], "little", signed=signed)
              for name, (offset, size, signed) in RECORD_FIELDS.items()}
    return values if values["writeTime"] == values["writeTimeCopy"] else None


def wait_for_record(condition, what, timeout=20):
    """The first whole health record that `condition` accepts. The notifier
    copies the record every 2 s, so a value written shows within a copy."""
    def look():
        values = record()
        return values if values and condition(values) else None
    return wait_until(look, timeout, what, interval=0.1)


def record_after_copies(copies=1, timeout=20):
    """The health record once the notifier has copied it `copies` more times:
    it holds every value written before the call. Two copies span at least one
    whole copy period, a window for a value that should not come."""
    stamps = []

    def copied(record):
        if not stamps or record["writeTime"] != stamps[-1]:
            stamps.append(record["writeTime"])
        return len(stamps) > copies

    return wait_for_record(copied, "%d copies of the health record" % copies, timeout)


class Kiosk:
    """Pavilo in a folder of its own with a deployment configuration that
    points at the stand-ins; its log is collected line by line."""

    def __init__(self, transit, maps, changes=None, prepare=None):
        self.folder = tempfile.mkdtemp(prefix="pavilo-e2e-")
        config = {
            "stationPlatformId": PLATFORM,
            "transitServiceHost": transit.host, "transitServiceKey": KEY,
            "mapScriptHost": maps.host, "mapCatalogHost": maps.host, "mapCatalogKey": MAP_KEY, "mapRouteRegion": "testcity",
            "mapInitialCenterLat": 56.3269, "mapInitialCenterLon": 44.0059,
            "routeSourceName": "Вокзал", "routeSourceLat": 56.32, "routeSourceLon": 43.94,
            "routeSourceObjectId": "70000001",
            "mapZoomLevel": 15, "busStopXOffset": X_OFFSET, "busStopYOffset": Y_OFFSET,
            "maxVehiclesPerRoute": 2,
        }
        # Settings of the test's own; ABSENT leaves the key out.
        for name, value in (changes or {}).items():
            config.pop(name, None)
            if value is not ABSENT:
                config[name] = value
        with open(os.path.join(self.folder, "Pavilo.json"), "w", encoding="utf-8") as file:
            json.dump(config, file, ensure_ascii=False)
        # Files of the deployment that the kiosk reads at start (its schedule).
        if prepare:
            prepare(self.folder)
        self.debug_port = free_port()
        # A web engine profile of its own (kiosks of parallel tests would lock
        # each other's cookie store); HOME stays, for the test CA in NSS.
        env = dict(os.environ, QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:%d" % self.debug_port,
                   XDG_RUNTIME_DIR=self.folder, XDG_DATA_HOME=os.path.join(self.folder, "data"),
                   XDG_CACHE_HOME=os.path.join(self.folder, "cache"))
        self.process = subprocess.Popen([ARGS.pavilo], cwd=self.folder, env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, errors="replace")
        self.lines = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stderr:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def log_since(self, mark):
        with self._lock:
            return self.lines[mark:]

    def mark(self):
        with self._lock:
            return len(self.lines)

    def wait_for_line(self, text, mark=0, timeout=30):
        return wait_until(lambda: any(text in line for line in self.log_since(mark)), timeout,
                          "the log line %r" % text)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


@contextlib.contextmanager
def kiosk_of_its_own(changes=None, transit_mode=None, map_mode=None):
    """Stand-ins and a kiosk for one case, the map page watched through the
    remote debugging port with its network notifications on; all of them
    ended afterwards."""
    transit = StandIn("transit_service.py", "--key", KEY, "--seed", "11")
    maps = StandIn("map_service.py", "--key", MAP_KEY)
    kiosk = page = None
    try:
        if transit_mode:
            transit.control(**transit_mode)
        if map_mode:
            maps.control(**map_mode)
        kiosk = Kiosk(transit, maps, changes)
        page = DevTools(kiosk.debug_port)
        page.call("Network.enable")
        yield transit, maps, kiosk, page
    finally:
        if page:
            page.close()
        if kiosk:
            kiosk.stop()
        transit.stop()
        maps.stop()


def screenshot(name):
    """The screen saved as `name`.png in the folder of the run's pictures."""
    os.makedirs(ARGS.shots, exist_ok=True)
    return save_screenshot(os.path.join(ARGS.shots, name + ".png"))


def window_info(title):
    """Geometry of the top-level window with that name, as xwininfo gives it."""
    out = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    info = {}
    for key, pattern in (("x", r"Absolute upper-left X:\s+(-?\d+)"),
                         ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                         ("width", r"Width:\s+(\d+)"), ("height", r"Height:\s+(\d+)")):
        info[key] = int(re.search(pattern, out.stdout).group(1))
    return info


# Page-side probes ---------------------------------------------------------

VEHICLES = """(function () {
    if (typeof vehiclesGroup === 'undefined' || !vehiclesGroup) return null;
    return {
        tag: vehiclesGroup.__e2eTag || null,
        onMap: map.hasLayer(vehiclesGroup),
        markers: vehiclesGroup.getLayers().map(function (m) {
            var ll = m.getLatLng();
            return [ll.lat, ll.lng];
        }),
        domIcons: document.querySelectorAll('.vehimg').length,
        labels: Array.prototype.map.call(document.querySelectorAll('.veh-route-text'),
            function (d) { return { text: d.textContent, children: d.children.length }; })
    };
})()"""

# Keeps the page's own time of every vehicle layer update the screen asks for.
DRAW_LOG = """(function () {
    if (!window.__e2eDraws) {
        window.__e2eDraws = [];
        var draw = window.updateVehiclesMarkers;
        window.updateVehiclesMarkers = function (markersJSON) {
            window.__e2eDraws.push(Date.now());
            return draw(markersJSON);
        };
    }
    return window.__e2eDraws.length;
})()"""

STOP_MARKER = """(function () {
    if (typeof mapCenter === 'undefined' || !mapCenter) return null;
    var img = document.querySelector('img[src="qrc:///img/bus_stop.png"]');
    var box = document.getElementById('map').getBoundingClientRect();
    var r = img.getBoundingClientRect();
    return { x: r.left + r.width / 2 - box.left, y: r.top + r.height / 2 - box.top,
             width: box.width, height: box.height, loaded: img.complete && img.naturalWidth };
})()"""


class ScreenCase(unittest.TestCase):
    """Starts the stand-ins and the kiosk once for the whole class."""

    initial_transit_mode = {"mode": "ok"}

    @classmethod
    def setUpClass(cls):
        cls.transit = StandIn("transit_service.py", "--key", KEY, "--seed", "11")
        cls.maps = StandIn("map_service.py", "--key", MAP_KEY)
        cls.transit.control(**cls.initial_transit_mode)
        cls.kiosk = Kiosk(cls.transit, cls.maps)
        cls.page = None

    @classmethod
    def tearDownClass(cls):
        if cls.page:
            cls.page.close()
        cls.kiosk.stop()
        os.makedirs(ARGS.shots, exist_ok=True)
        with open(os.path.join(ARGS.shots, "kiosk.log"), "w", encoding="utf-8") as file:
            file.write("\n".join(cls.kiosk.lines) + "\n")
        cls.transit.stop()
        cls.maps.stop()

    @classmethod
    def connect_page(cls):
        if cls.page is None:
            cls.page = DevTools(cls.kiosk.debug_port)
        return cls.page

    def vehicles(self):
        return self.connect_page().evaluate(VEHICLES)

    def wait_for_vehicles(self, timeout=40):
        return wait_until(lambda: (lambda v: v if v and v["markers"] else None)(self.vehicles()),
                          timeout, "vehicle markers on the map")

    def tag_vehicle_layer(self, tag):
        self.connect_page().evaluate("vehiclesGroup.__e2eTag = %s" % json.dumps(tag))

    def wait_for_new_vehicle_layer(self, tag, timeout=25):
        return wait_until(lambda: (lambda v: v if v and v["tag"] != tag else None)(self.vehicles()),
                          timeout, "the vehicle layer to be rebuilt")



class WindowTest(ScreenCase):
    # Discovery fails first: that leaves time to watch the page receive
    # the stop once the service recovers.
    initial_transit_mode = {"mode": "http500",
                            "names": {"stops": {"1": HOSTILE_STOP}, "routes": HOSTILE_ROUTES}}

    def test_1_window_and_discovery_failure(self):
        info = wait_until(lambda: window_info("PaviloOrq"), START_S, "the PaviloOrq window")
        self.assertEqual((info["x"], info["y"], info["width"], info["height"]), (0, 0, 720, 1024))
        self.kiosk.wait_for_line("getBusStopInfo() response code 500")
        self.kiosk.wait_for_line("getBusStopRoutes() response code 500")
        query = self.transit.requests_of("/stop/list/all/")[0]["query"]
        self.assertEqual(query, "v=0.3&key=%s&format=json" % KEY)
        query = self.transit.requests_of("/route/platform/%d" % PLATFORM)[0]["query"]
        self.assertEqual(query, "v=0.5&key=%s&format=json" % KEY)
        wait_for_record(lambda r: r["busServiceState"] == -1, "the bus health -1 in the record")

    def test_2_page_loads_with_its_query(self):
        page = self.connect_page()
        wait_until(lambda: page.evaluate("typeof map !== 'undefined' && !!map"), 30,
                   "the map object of the page")
        query = page.evaluate("getQueryParams()")
        self.assertTrue(query["stateHandlerUrl"].startswith("ws://127.0.0.1:"), query)
        self.assertEqual(query["mapCatalogKey"], MAP_KEY)
        self.assertEqual(query["routeSourceName"], "Вокзал")
        self.assertEqual(query["mapInitialCenterLat"], "56.3269")
        # A name given more than once becomes a list; values are URL-decoded.
        repeated = page.evaluate("""(function () {
            var address = location.href;
            history.replaceState(null, '', '?a=1&b=x%26y%3Dz&a=2&a=3');
            var params = getQueryParams();
            history.replaceState(null, '', address);
            return params; })()""")
        self.assertEqual(repeated, {"a": ["1", "2", "3"], "b": "x&y=z"})

    def test_3_hostile_texts_reach_the_page_unchanged(self):
        page = self.connect_page()
        # Route search belongs to another script; here a probe takes the
        # stop name that the screen hands over.
        page.evaluate("window.findSrcStation = function (name) {"
                      " (window.__e2eStations = window.__e2eStations || []).push(name); }")
        self.transit.control(mode="ok")
        stations = wait_until(lambda: page.evaluate("window.__e2eStations || null"), 20,
                              "the stop name in the page")
        self.assertEqual(stations, [HOSTILE_STOP])
        routes = wait_until(lambda: page.evaluate(
            "Object.keys(busStopRoutes).length ? busStopRoutes : null"), 20, "the route table")
        for alias, name in HOSTILE_ROUTES.items():
            self.assertEqual(routes[alias]["name"], name)
        self.assertEqual(sorted(routes), sorted(str(a) for a in HUB_ALIASES))
        self.assertEqual(sorted(routes["203"]), ["name", "type"])
        self.assertEqual(routes["203"]["type"], "tbus")
        # Labels show the names as plain text, with no markup made of them.
        vehicles = self.wait_for_vehicles()
        shown = {label["text"] for label in vehicles["labels"]}
        self.assertTrue(all(label["children"] == 0 for label in vehicles["labels"]), vehicles)
        self.assertTrue(shown <= {str(r["name"]) for r in routes.values()}, shown)
        hostile_shown = shown & set(HOSTILE_ROUTES.values())
        self.assertTrue(hostile_shown, "no vehicle of a route with a hostile name: %s" % shown)
        self.assertNotEqual(page.evaluate("document.title"), "1")
        screenshot("screen-hostile-names")

    def test_4_stop_marker_stands_at_its_offset(self):
        page = self.connect_page()
        stop = wait_until(lambda: page.evaluate(STOP_MARKER), 20, "the home view")
        self.assertTrue(stop["loaded"])
        self.assertAlmostEqual(stop["x"], stop["width"] / 2 + X_OFFSET, delta=1.5)
        self.assertAlmostEqual(stop["y"], stop["height"] / 2 + Y_OFFSET, delta=1.5)

    def test_5_vehicles_move_between_forecasts(self):
        before = self.wait_for_vehicles()
        self.assertTrue(before["onMap"])
        self.assertLessEqual(len(before["markers"]), 2 * len(HUB_ALIASES))
        self.tag_vehicle_layer("first")
        screenshot("screen-forecast-1")
        after = self.wait_for_new_vehicle_layer("first")
        screenshot("screen-forecast-2")
        self.assertNotEqual(sorted(before["markers"]), sorted(after["markers"]))
        # The layer is rebuilt whole: no icon of an older layer stays behind.
        self.assertEqual(after["domIcons"], len(after["markers"]))

    def test_6_health_record_counts_grow(self):
        # Frames come when something changes on the screen: here the vehicle
        # layer, at every forecast.
        first = wait_for_record(lambda r: True, "a whole health record")
        self.tag_vehicle_layer("counting")
        self.wait_for_new_vehicle_layer("counting")
        second = wait_for_record(
            lambda r: (r["drawStateCount"] > first["drawStateCount"]
                       and r["busServiceStateCount"] > first["busServiceStateCount"]),
            "the drawing and bus-data counts to grow")
        self.assertGreater(second["drawStateCount"], first["drawStateCount"])
        self.assertEqual(second["drawState"], 1)
        self.assertGreater(second["busServiceStateCount"], first["busServiceStateCount"])
        self.assertEqual(second["busServiceState"], 1)

    def test_7_state_channel_lands_in_the_record(self):
        page = self.connect_page()
        wait_until(lambda: page.evaluate("stateHandlerSocket.readyState === 1"), 10,
                   "the state channel to open")
        before = wait_for_record(lambda r: True, "a whole health record")["twoGISStateCount"]
        for sent, value in enumerate((-1, 1), start=1):
            page.evaluate("stateHandlerSocket.send('{ \"searchRouteState\": %d }')" % value)
            record = wait_for_record(lambda r: r["twoGISStateCount"] >= before + sent,
                                     "the state %d in the record" % value)
            self.assertEqual(record["twoGISState"], value)
        self.assertEqual(record["twoGISStateCount"], before + 2)


    def test_8_vehicle_icons(self):
        """The page's marker drawing on a vehicle table of our own, read back
        in the same script turn, before any forecast can replace it."""
        cases = [
            # vehicle, expected: None when skipped, else (turn, image)
            ({"lat": 56.33, "lon": 44.0, "azimuth": 0, "routeid": 105}, ("rotate(360deg)", "bus")),
            ({"lat": 56.33, "lon": 44.0, "azimuth": 90, "routeid": "203"}, ("rotate(270deg)", "tbus")),
            ({"lat": 56.33, "lon": 44.0, "azimuth": 45, "routeid": 845}, ("rotate(315deg)", "shuttle")),
            ({"lat": 56.33, "lon": 44.0, "azimuth": 10, "routeid": 301}, ("rotate(350deg)", "tram")),
            ({"lat": 56.33, "lon": 44.0, "azimuth": 0, "routeid": 999}, None),
        ]
        page = self.connect_page()
        mark = self.kiosk.mark()
        for vehicle, expected in cases:
            with self.subTest(vehicle=vehicle):
                drawn = page.evaluate("""(function () {
                    updateVehiclesMarkers(%s);
                    return Array.prototype.map.call(document.querySelectorAll('.vehimg img'),
                        function (img) { return [img.getAttribute('style'), img.getAttribute('src')]; });
                })()""" % json.dumps(json.dumps({"v1": vehicle})))
                if expected is None:
                    self.assertEqual(drawn, [])
                else:
                    turn, image = expected
                    self.assertEqual(len(drawn), 1)
                    self.assertEqual(drawn[0][0], "width: 85%%; transform:%s; " % turn)
                    self.assertEqual(drawn[0][1], "qrc:///img/%s.png" % image)
        # The route type goes into the image address as text, never as markup.
        hostile_type = 'x" onload="document.title=2'
        drawn = page.evaluate("""(function () {
            var table = busStopRoutes;
            busStopRoutes = { "7": { name: "7", type: %s } };
            updateVehiclesMarkers(JSON.stringify({ v1: { lat: 56.33, lon: 44.0, azimuth: 0, routeid: 7 } }));
            busStopRoutes = table;
            var img = document.querySelector('.vehimg img');
            return [img.getAttribute('src'), img.hasAttribute('onload')];
        })()""" % json.dumps(hostile_type))
        self.assertEqual(drawn, ["qrc:///img/%s.png" % hostile_type, False])
        self.kiosk.wait_for_line("Unknown route id 999", mark=mark, timeout=5)
        # An empty table empties the layer.
        self.assertEqual(page.evaluate(
            "updateVehiclesMarkers('{}'), document.querySelectorAll('.vehimg').length"), 0)

    def test_8_vehicles_without_a_place_are_left_out(self):
        """One vehicle whose coordinates are no finite numbers among two good
        ones: the good ones are drawn, the bad one is left out. A NaN from the
        forecast reaches the page as null (the screen hands JSON over)."""
        good = [{"lat": 56.331, "lon": 44.001, "azimuth": 0, "routeid": 105},
                {"lat": 56.332, "lon": 44.002, "azimuth": 90, "routeid": 203}]
        cases = [
            # what the bad vehicle holds in place of good coordinates
            {"lat": None},
            {"lat": ABSENT},
            {"lon": ABSENT},
            {"lat": "abc"},
            {"lon": "44.0"},
            {"lat": {}},
            {"lon": [44.0]},
            {"lat": True},
            # Python writes infinity as Infinity, which is no JSON; the
            # page gets 1e999, which parses as infinity.
            {"lat": float("inf")},
        ]
        page = self.connect_page()
        for change in cases:
            with self.subTest(change={k: "absent" if v is ABSENT else v
                                      for k, v in change.items()}):
                bad = {"lat": 56.333, "lon": 44.003, "azimuth": 45, "routeid": 845}
                for name, value in change.items():
                    bad.pop(name)
                    if value is not ABSENT:
                        bad[name] = value
                table = json.dumps({"v1": good[0], "v2": bad, "v3": good[1]})
                drawn = page.evaluate("""(function () {
                    updateVehiclesMarkers(%s);
                    return { onMap: map.hasLayer(vehiclesGroup),
                             markers: vehiclesGroup.getLayers().map(function (m) {
                                 var ll = m.getLatLng();
                                 return [ll.lat, ll.lng];
                             }),
                             icons: document.querySelectorAll('.vehimg').length };
                })()""" % json.dumps(table.replace("Infinity", "1e999")))
                self.assertTrue(drawn["onMap"])
                self.assertEqual(drawn["markers"], [[v["lat"], v["lon"]] for v in good])
                self.assertEqual(drawn["icons"], 2)


    def test_9_replaced_markers_are_freed(self):
        """A kiosk redraws its vehicle layer every 10 s all day: the markers
        each redraw takes off the map must be freed by the engine within a
        few redraws, not pile up as nodes no longer in the document. Many
        redraws of a full table of our own, with frames between them and no
        collection forced after the first; the page's node count (garbage
        not yet freed included) is watched after every batch."""
        page = self.connect_page()
        page.evaluate("""window.__e2eTable = (function () {
            var ids = Object.keys(busStopRoutes), table = {};
            for (var i = 0; i < 16; ++i)
                table["e2e" + i] = { lat: 56.32 + i * 0.001, lon: 44.0, azimuth: i * 20,
                                     routeid: ids[i % ids.length] };
            return JSON.stringify(table);
        })()""")
        # Nodes of one drawn layer: each icon with everything in it.
        layer_nodes = page.evaluate("""(updateVehiclesMarkers(window.__e2eTable),
            Array.prototype.reduce.call(document.querySelectorAll('.vehimg'), function (sum, icon) {
                var walker = document.createTreeWalker(icon), count = 1;
                while (walker.nextNode()) ++count;
                return sum + count;
            }, 0))""")
        self.assertGreater(layer_nodes, 16)
        # What lives when all garbage is gone: the one forced collection.
        page.call("HeapProfiler.collectGarbage")
        live = page.call("Memory.getDOMCounters")["nodes"]
        batch = """new Promise(function (done) {
            var left = 10;
            (function next() {
                updateVehiclesMarkers(window.__e2eTable);
                if (--left === 0) done(true);
                else requestAnimationFrame(function () { setTimeout(next, 0); });
            })();
        })"""
        most = 0
        for _ in range(15):
            self.assertTrue(page.call("Runtime.evaluate", {"expression": batch, "awaitPromise": True,
                                                           "returnByValue": True})["result"]["value"])
            most = max(most, page.call("Memory.getDOMCounters")["nodes"])
        # Left to the engine's own schedule, 150 redraws leave more than a
        # hundred layers' worth of nodes unfreed; a few dozen is the margin.
        self.assertLess(most, live + 40 * layer_nodes,
                        "%d nodes, %d live, %d in one layer" % (most, live, layer_nodes))


class ForecastFailureTest(ScreenCase):
    """Each failure mode of the forecast request, one after another on one
    kiosk: the log line, the health value, and a screen that keeps what it
    showed."""

    def setUp(self):
        self.transit.control(mode="ok")
        self.wait_for_vehicles(timeout=START_S)
        self.connect_page().evaluate(DRAW_LOG)
        # A good forecast has been drawn just now: start from a fresh layer.
        self.tag_vehicle_layer("before")
        self.shown = self.wait_for_new_vehicle_layer("before")
        self.tag_vehicle_layer("kept")

    def forecast_requests(self):
        return len(self.transit.requests_of("/forecast/platform/id/%d" % PLATFORM))

    def one_failed_forecast(self, mode, line, health):
        """Switches the forecast to `mode` and lets exactly one request of it
        be answered while the record is watched; gives the log of that time
        and the records before and after."""
        mark = self.kiosk.mark()
        self.transit.control(mode=mode, **{"for": ["forecast"]})
        while True:
            # The answers to every request so far are in this record...
            seen = self.forecast_requests()
            before = record_after_copies(2)
            # ...unless one came meanwhile: it was under `mode` already.
            if self.forecast_requests() == seen:
                break
        wait_until(lambda: self.forecast_requests() > seen, 15, "a forecast request")
        if line:
            self.kiosk.wait_for_line(line, mark)
        if health is None:
            # A value written for that answer would show within two copies.
            after = record_after_copies(2)
        else:
            after = wait_for_record(
                lambda r: r["busServiceStateCount"] > before["busServiceStateCount"],
                "the health value of the %s answer" % mode)
        return self.kiosk.log_since(mark), before, after

    def assertScreenKept(self, mode):
        now = self.vehicles()
        self.assertEqual(now["tag"], "kept", "the vehicle layer was rebuilt under " + mode)
        self.assertEqual(sorted(now["markers"]), sorted(self.shown["markers"]))
        self.assertTrue(now["onMap"])
        screenshot("screen-forecast-" + mode)

    def test_failures(self):
        cases = [
            # mode, log line, health value (None: nothing written)
            ("http500", "getArrivalForecast() response code 500", -1),
            ("drop", "getArrivalForecast() response code 0", -1),
            ("nodata", None, 0),
            ("notjson", "SyntaxError", None),
            # Given up after 10 s, as a request that got no answer.
            ("noanswer", "getArrivalForecast() response code 0", -1),
        ]
        # No good forecast comes between the modes, so the screen keeps the
        # layer drawn before the first of them all along.
        for mode, line, health in cases:
            with self.subTest(mode=mode):
                log, before, after = self.one_failed_forecast(mode, line, health)
                forecast_lines = [l for l in log if "getArrivalForecast()" in l]
                if line:
                    self.assertTrue(any(line in l for l in log), (mode, log))
                if line is None or "response code" not in line:
                    self.assertEqual(forecast_lines, [], mode)
                if health is None:
                    self.assertEqual(after["busServiceStateCount"],
                                     before["busServiceStateCount"], mode)
                else:
                    self.assertEqual(after["busServiceStateCount"],
                                     before["busServiceStateCount"] + 1, mode)
                    self.assertEqual(after["busServiceState"], health, mode)
                self.assertScreenKept(mode)

    def test_slow_reply_is_drawn_late(self):
        page = self.connect_page()
        self.transit.control(mode="slow", delay=4, **{"for": ["forecast"]})
        seen = self.forecast_requests()
        wait_until(lambda: self.forecast_requests() > seen, 15, "a forecast request")
        request = self.transit.requests_of("/forecast/platform/id/%d" % PLATFORM)[seen]
        drawn = page.evaluate("window.__e2eDraws.length")
        written = wait_for_record(lambda r: True, "a whole health record")["busServiceStateCount"]
        # Meanwhile the screen keeps the last vehicles...
        self.assertScreenKept("slow-waiting")
        # ...and the late reply is drawn like any other.
        self.wait_for_new_vehicle_layer("kept", timeout=15)
        draws = page.evaluate("window.__e2eDraws")
        self.assertEqual(len(draws), drawn + 1, "a forecast drawn while the slow one was awaited")
        # Drawn when the answer came, 4 s after the request (the page's and
        # the stand-in's clock are the machine's).
        self.assertGreaterEqual(draws[-1] / 1000 - request["time"], 3.9)
        record = wait_for_record(lambda r: r["busServiceStateCount"] > written,
                                 "the health value of the late answer")
        self.assertEqual(record["busServiceState"], 1)


def assertPageWorksWithoutMapService(test, kiosk, page, reloads=()):
    """What the page still does when it has no map service to reach (no host
    configured, or no map API): its load handlers have run without a script
    error, the state channel reaches the health record, and a route search
    ends as one that found nothing, with nothing sent. `reloads` are the
    spans of the log that `reload_page` gave."""
    wait_until(lambda: page.evaluate(
        "!!stateHandlerSocket && stateHandlerSocket.readyState === 1"), 20, "the state channel")
    test.assertEqual(page.evaluate("routeQuery.source"),
                     {"name": "Вокзал", "point": {"lat": 56.32, "lon": 43.94},
                      "object_id": "70000001"})
    before = wait_for_record(lambda r: True, "a whole health record")
    page.evaluate("stateHandlerSocket.send('{ \"searchRouteState\": -1 }')")
    record = wait_for_record(
        lambda r: r["twoGISStateCount"] > before["twoGISStateCount"], "the state channel's value")
    test.assertEqual(record["twoGISState"], -1)
    mark = kiosk.mark()
    sent = len(page.requests_sent())
    page.evaluate("void findRoute('Кафе Ромашка')")
    kiosk.wait_for_line("ERROR TO FIND ROUTE", mark)
    # A state sent for the search would show within two copies.
    test.assertEqual(record_after_copies(2)["twoGISStateCount"], record["twoGISStateCount"])
    test.assertEqual(page.requests_sent()[sent:], [])
    errors = [line for number, line in enumerate(kiosk.log_since(0)) if "Uncaught" in line
              and not (RELOAD_RACE in line and any(a <= number < b for a, b in reloads))]
    test.assertEqual(errors, [])


# A forecast that reaches the page while the test reloads it finds the new
# document before its scripts have run. The kiosk loads its page once, before
# it asks for forecasts, so it never meets this; after the reload the same
# line is a fault again.
RELOAD_RACE = "Uncaught ReferenceError: updateVehiclesMarkers is not defined"


def reload_page(page, kiosk):
    """The kiosk's map page loaded anew, as the kiosk loads it at its start
    (the web engine's cache left aside); back once the new document is
    complete. Gives the span of the kiosk's log lines written meanwhile."""
    start = kiosk.mark()
    page.evaluate("window.__e2eOldPage = true")
    page.call("Page.reload", {"ignoreCache": True})

    def loaded():
        try:
            return page.evaluate("!window.__e2eOldPage && document.readyState === 'complete'")
        except AssertionError:
            return False    # the old document is going, the new one not there yet
    wait_until(loaded, START_S, "the page loaded again")
    # The page's console reaches the kiosk's log in the order it was written:
    # once this line is there, so is every message of the reload.
    token = "e2e: the page reloaded after line %d" % start
    page.evaluate("console.log(%s)" % json.dumps(token))
    kiosk.wait_for_line(token, start)
    return start, kiosk.mark()


class MapScriptFailureTest(unittest.TestCase):
    """The map service failing at the page's load: the page shows no map for
    the rest of the run, yet it has loaded, so the transit polling, the state
    channel and the route search's own code work. A map script that has not
    come within 30 s is given up the same way, even when it comes later. The
    failure happens at the load, so one kiosk serves every case: it loads its
    page again once the stand-in fails the next way. The first case meets the
    kiosk's own first load: a script host that never answers must not keep
    the board empty."""

    def test_map_script_failures(self):
        cases = [
            # request kind, mode, seconds of "slow"
            ("loader", "noanswer", None),
            ("loader", "http500", None),
            ("loader", "notjson", None),
            ("library", "drop", None),
            ("library", "noanswer", None),
            # Well after the 30 s, and it comes: still no map.
            ("loader", "slow", 45),
        ]

        def failing(kind, mode, delay):
            command = {"mode": mode, "for": [kind]}
            if delay:
                command["delay"] = delay
            return command
        with kiosk_of_its_own(map_mode=failing(*cases[0])) as (transit, maps, kiosk, page):
            forecast = "/forecast/platform/id/%d" % PLATFORM
            reloads = []
            for number, (kind, mode, delay) in enumerate(cases):
                with self.subTest(kind=kind, mode=mode):
                    if number:
                        maps.control(clearLog=True, **failing(kind, mode, delay))
                        reloads.append(reload_page(page, kiosk))
                        # The vehicles of the forecasts from now on go to the
                        # page loaded under this case's failure.
                        values = wait_for_record(lambda r: True, "a whole health record")
                        start = values["busServiceStateCount"]
                    else:
                        start = 2    # the stop and its routes come first
                    forecasts = len(transit.requests_of(forecast))
                    wait_until(lambda: maps.requests_of("/2.0/" + ("loader" if kind == "loader"
                                                                   else "leaflet")),
                               20, "the map script request")
                    wait_until(lambda: len(transit.requests_of(forecast)) > forecasts, 30,
                               "a forecast request")
                    record = wait_for_record(lambda r: r["busServiceStateCount"] > start,
                                             "bus health values")
                    self.assertEqual(record["busServiceState"], 1)
                    # A script that does not come is given up 30 s after it
                    # was asked for.
                    wait_until(lambda: page.evaluate("mapApiState") != "loading", 60,
                               "the map script given up")
                    self.assertEqual(page.evaluate("mapApiState"), "failed")
                    if mode == "slow":
                        # It has come and set itself up, in vain.
                        wait_until(lambda: page.evaluate("typeof DG.map === 'function'"),
                                   delay + 30, "the late map script")
                        drawn = page.evaluate(DRAW_LOG)
                        wait_until(lambda: page.evaluate(DRAW_LOG) > drawn, 30,
                                   "a forecast handed to the page after the late script")
                    # Seconds of record copies: ample time after the forecast
                    # for the page to have drawn anything it could.
                    assertPageWorksWithoutMapService(self, kiosk, page, reloads)
                    self.assertEqual(
                        page.evaluate("document.querySelectorAll('.vehimg').length"), 0)
                    self.assertFalse(page.evaluate(
                        "typeof map !== 'undefined' && !!map"), "a map without its script")
                    screenshot("screen-map-%s-%s" % (kind, mode))


class MapSettingsTest(unittest.TestCase):
    """The stop's zoom and offsets from the deployment reach the page as data:
    text in them never runs in the page, and a value that is no number is
    handled as one left out: the view keeps the zoom it has (14, the map's
    first), the stop stands in the middle of the map on that axis."""

    def test_settings_that_are_no_numbers(self):
        injected = '15); document.title = "INJECTED"; (0'
        cases = [
            # settings, the home view's zoom, the stop's offset from the middle
            ({"mapZoomLevel": "abc", "busStopXOffset": ABSENT, "busStopYOffset": Y_OFFSET},
             14, (0, Y_OFFSET)),
            ({"mapZoomLevel": injected, "busStopXOffset": X_OFFSET, "busStopYOffset": "-220"},
             14, (X_OFFSET, 0)),
        ]
        for changes, zoom, (x_offset, y_offset) in cases:
            with self.subTest(changes={k: "absent" if v is ABSENT else v
                                       for k, v in changes.items()}), kiosk_of_its_own(
                    changes) as (transit, maps, kiosk, page):
                stop = wait_until(lambda: page.evaluate(STOP_MARKER), START_S, "the home view")
                self.assertEqual(page.evaluate("document.title"), "Vehicles Map")
                self.assertEqual(page.evaluate("[mapZoom, map.getZoom()]"), [zoom, zoom])
                self.assertTrue(stop["loaded"])
                self.assertAlmostEqual(stop["x"], stop["width"] / 2 + x_offset, delta=1.5)
                self.assertAlmostEqual(stop["y"], stop["height"] / 2 + y_offset, delta=1.5)
                self.assertEqual([line for line in kiosk.log_since(0) if "Uncaught" in line], [])


RENDERER_ENDED = "Map page renderer ended"


def renderers_of(pid):
    """The web engine's renderer processes below the process `pid`. The
    engine's zygote forks them without a program of their own, so they carry
    the zygote's arguments: a renderer is a zygote's child that has them (or,
    started otherwise, says --type=renderer)."""
    parents, types = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as file:
                # The name in parentheses may hold blanks: the fields after it.
                fields = file.read().rsplit(")", 1)[1].split()
            # A process may rewrite its arguments into one text of blanks.
            with open("/proc/%s/cmdline" % entry, "rb") as file:
                arguments = re.split(rb"[\0 ]", file.read())
        except (OSError, IndexError):
            continue
        parents[int(entry)] = int(fields[1])
        types[int(entry)] = next((a[len(b"--type="):].decode() for a in arguments
                                  if a.startswith(b"--type=")), None)

    def below(child):
        while child in parents and child != pid:
            child = parents[child]
        return child == pid

    return [child for child in parents if child != pid and below(child) and (
        types[child] == "renderer"
        or types[child] == "zygote" and types.get(parents[child]) == "zygote")]


def whole_page(page):
    """What a page that has been fed as after a first load shows, or None
    while some of it is missing: the stop at its offset, the start of routes
    found from the stop's station, the route table and vehicles drawn."""
    try:
        stop = page.evaluate(STOP_MARKER)
        state = page.evaluate("""(function () {
            return { routes: Object.keys(busStopRoutes).sort(),
                     start: routeQuery.source.object_id,
                     vehicles: vehiclesGroup ? vehiclesGroup.getLayers().length : 0,
                     vehiclesOnMap: !!vehiclesGroup && map.hasLayer(vehiclesGroup),
                     born: performance.timeOrigin };
        })()""")
    except (AssertionError, OSError, websocket.WebSocketException):
        return None
    if not stop or state["start"] == "70000001" or not state["vehicles"]:
        return None
    state["stop"] = stop
    return state


class RendererEndTest(unittest.TestCase):
    """The renderer of the map page killed, as the system kills a process for
    memory: the page is loaded again with one log line and gets the stop, its
    routes and the vehicles as after its first load. Killed again soon after,
    it is loaded again after a pause."""

    def test_page_comes_back_after_its_renderer_is_killed(self):
        with kiosk_of_its_own() as (transit, maps, kiosk, page):
            wait_until(lambda: whole_page(page), START_S, "the page fed after its load")
            page.close()
            for kill in range(2):
                with self.subTest(kill=kill + 1):
                    renderers = renderers_of(kiosk.process.pid)
                    self.assertEqual(len(renderers), 1, renderers)
                    mark = kiosk.mark()
                    killed = time.time()
                    os.kill(renderers[0], signal.SIGKILL)
                    kiosk.wait_for_line(RENDERER_ENDED, mark)
                    page = DevTools(kiosk.debug_port)
                    try:
                        state = wait_until(lambda: (lambda s: s if s and s["born"] / 1000 > killed
                                                    else None)(whole_page(page)),
                                           START_S, "the page fed after its new load")
                    finally:
                        page.close()
                    self.assertEqual(state["routes"], sorted(str(a) for a in HUB_ALIASES))
                    self.assertEqual(state["start"], "70031000")
                    self.assertTrue(state["vehiclesOnMap"])
                    self.assertAlmostEqual(state["stop"]["x"],
                                           state["stop"]["width"] / 2 + X_OFFSET, delta=1.5)
                    self.assertAlmostEqual(state["stop"]["y"],
                                           state["stop"]["height"] / 2 + Y_OFFSET, delta=1.5)
                    lines = [l for l in kiosk.log_since(mark) if RENDERER_ENDED in l]
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn("exit code 9", lines[0])    # SIGKILL
                    if kill:
                        # Within a minute of the last new load: 1 s later.
                        self.assertGreaterEqual(state["born"] / 1000 - killed, 0.9)
                    screenshot("screen-renderer-back-%d" % (kill + 1))
            self.assertEqual(len(renderers_of(kiosk.process.pid)), 1)
            self.assertEqual([line for line in kiosk.log_since(0) if "Uncaught" in line], [])


def parse_arguments(argv, with_suite=True):
    """The options of the whole-window runs; None when the test bed lacks a
    stand-in (the run is then skipped)."""
    parser = argparse.ArgumentParser()
    if with_suite:
        parser.add_argument("suite", choices=("window", "failures", "map"))
    parser.add_argument("--pavilo", required=True)
    parser.add_argument("--record-reader", required=True)
    parser.add_argument("--testbed", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args(argv)
    for script in ("transit_service.py", "map_service.py"):
        if not os.path.exists(os.path.join(args.testbed, script)):
            print("skipped: the test bed has no " + script)
            return None
    return args


def main():
    global ARGS
    ARGS = parse_arguments(sys.argv[1:])
    if ARGS is None:
        sys.exit(77)
    cases = {"window": [WindowTest],
             "failures": [ForecastFailureTest, MapScriptFailureTest],
             "map": [MapSettingsTest, RendererEndTest]}[ARGS.suite]
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case)
                               for case in cases)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
