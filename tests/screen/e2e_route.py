#!/usr/bin/python3
"""The route search of the real kiosk's map page against the map service
stand-in: which catalogue search a text takes, the route request, the state
channel into the health record, the result panel, its 30 s close and the
return of the vehicles and the home view.

Usage: e2e_route.py --pavilo P --record-reader R --testbed DIR --shots DIR
(the same options as e2e_screen.py, whose helpers it uses).
"""
import json
import math
import re
import sys
import unittest
from urllib.parse import parse_qs

import e2e_screen
from e2e_screen import (ABSENT, ScreenCase, assertPageWorksWithoutMapService, kiosk_of_its_own,
                        record_after_copies, screenshot, wait_for_record, wait_until)

PANEL = """(function () {
    var panel = document.getElementById('route_results');
    var center = map.getCenter();
    return {
        width: panel.style.width,
        mapLeft: document.getElementById('map').style.left,
        html: panel.innerHTML,
        names: Array.prototype.map.call(panel.querySelectorAll('.routeResults__stepsItemName'),
                                        function (e) { return e.textContent; }),
        transports: Array.prototype.map.call(panel.querySelectorAll('.routeResults__transports'),
                                             function (e) { return e.textContent; }),
        header: (panel.querySelector('.routeResults__routeHeader') || {}).textContent || null,
        elements: panel.querySelectorAll('*').length,
        markup: panel.querySelectorAll('img, b, script').length,
        layers: routingGroup ? routingGroup.getLayers().length : -1,
        routeOnMap: !!routingGroup && map.hasLayer(routingGroup),
        vehiclesOnMap: map.hasLayer(vehiclesGroup),
        stopOnMap: map.hasLayer(busStopGroup),
        atHome: !!mapCenter && center.distanceTo(mapCenter) < 1 && map.getZoom() === mapZoom
    };
})()"""

LINES = """routingGroup.getLayers().filter(function (l) { return l.getLayers; }).map(function (outer) {
    var inner = outer.getLayers().filter(function (l) { return l.getLayers; })[0];
    function style(layer) {
        var line = layer.getLayers().filter(function (l) { return l.options && l.options.color; })[0];
        return [line.options.color, line.options.weight];
    }
    return [style(outer), style(inner)];
})"""

# True once the view has come to rest: no zoom or pan animation running and
# every tile of the base layer loaded and faded fully in.
VIEW_AT_REST = """(function () {
    if (map._animatingZoom || (map._panAnim && map._panAnim._inProgress)) return false;
    var ground;
    map.eachLayer(function (l) { if (l instanceof L.GridLayer) ground = l; });
    var tiles = ground.getContainer().querySelectorAll('.leaflet-tile');
    return !ground.isLoading() && tiles.length > 0 && Array.prototype.every.call(tiles, function (t) {
        return t.classList.contains('leaflet-tile-loaded') && getComputedStyle(t).opacity === '1';
    });
})()"""

# Keeps the page's own time of every route shown and of every closing of the
# panel from now on.
PANEL_TIMES = """(function () {
    if (!window.__e2ePanel) {
        var show = window.showRoutingView, close = window.closeRoutingView;
        window.showRoutingView = function () {
            window.__e2ePanel.shown.push(Date.now());
            return show();
        };
        window.closeRoutingView = function () {
            window.__e2ePanel.closed.push(Date.now());
            return close();
        };
    }
    window.__e2ePanel = { shown: [], closed: [] };
})()"""

# Keeps, for every forecast the screen hands to the page from now on, whether
# the result panel was open and whether the vehicles were on the map once the
# page had drawn them.
FORECAST_DRAWS = """(function () {
    var draw = window.updateVehiclesMarkers;
    window.__e2eForecasts = [];
    window.updateVehiclesMarkers = function (markersJSON) {
        var result = draw(markersJSON);
        window.__e2eForecasts.push({
            panelOpen: document.getElementById('route_results').style.width === '250px',
            vehiclesOnMap: map.hasLayer(vehiclesGroup)
        });
        return result;
    };
})()"""

# Keeps the stop names the screen hands to the start's station search.
STATION_CALLS = """(function () {
    var search = window.findSrcStation;
    window.__e2eStations = [];
    window.findSrcStation = function (name) {
        var pending = search(name);
        window.__e2eStations.push(name);
        return pending;
    };
})()"""

STATION = "/2.0/transport/station/search"
GEO = "/2.0/geo/search"
BRANCH = "/2.0/catalog/branch/search"


class RouteTest(ScreenCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        page = cls.connect_page()
        wait_until(lambda: page.evaluate("typeof mapCenter !== 'undefined' && !!mapCenter"), 60,
                   "the home view of the stop")
        wait_until(lambda: page.evaluate("stateHandlerSocket.readyState === 1"), 10,
                   "the state channel")

    def setUp(self):
        self.maps.control(mode="ok", catalog={}, routeReply=None, clearLog=True)
        self.page = self.connect_page()

    def panel(self):
        return self.page.evaluate(PANEL)

    def searches(self):
        """Catalogue searches and route requests sent since the test began."""
        return [entry for entry in self.maps.log()
                if entry["path"] in (STATION, GEO, BRANCH) or entry["path"].startswith("/ctx/")]

    def find_route(self, text):
        self.page.evaluate("void findRoute(%s)" % json.dumps(text))

    def wait_for_requests(self, count):
        return wait_until(lambda: (lambda s: s if len(s) >= count else None)(self.searches()), 20,
                          "%d requests at the map service" % count)

    def test_1_start_is_the_nearest_platform_within_10_km(self):
        source = wait_until(lambda: self.page.evaluate(
            "routeQuery.source && routeQuery.source.object_id !== '70000001' ? routeQuery.source : null"),
            20, "the start settled from the stop's station")
        # The hub stop's first platform is the one the kiosk stands at.
        self.assertEqual(source["name"], "Площадь Свободы")
        self.assertEqual(source["object_id"], "70031000")
        # The stop's station search again, each time finding a station of the
        # test's own with platforms at a given distance from the stop; the
        # start settled above comes back afterwards.
        self.addCleanup(self.page.evaluate, "routeQuery.source = %s" % json.dumps(source))
        lat, lon = self.page.evaluate("[thisStationLatLng.lat, thisStationLatLng.lng]")

        def platform(platform_id, north, east):
            """A platform `north` and `east` metres from the stop, on the
            sphere that the map's distances use."""
            radius = 6371000
            return {"id": platform_id, "lat": lat + math.degrees(north / radius),
                    "lon": lon + math.degrees(east / (radius * math.cos(math.radians(lat))))}
        cases = [
            # station name, its platforms, the start's object id ("0": the
            # stop's own point)
            ("Площадь Свободы север", [platform("7101", 10000.5, 0), platform("7102", 0, 25000)],
             "0"),
            ("Площадь Свободы юг", [platform("7103", -10000.5, 0), platform("7104", -9999.5, 0)],
             "7104"),
        ]
        for name, platforms, start in cases:
            with self.subTest(name=name):
                self.maps.control(catalog={"stations": [{"name": name, "id": "7100",
                                                         "platforms": platforms}]})
                self.page.evaluate("void findSrcStation(%s)" % json.dumps("Площадь Свободы"))
                found = wait_until(lambda: self.page.evaluate(
                    "routeQuery.source.name === %s ? routeQuery.source : null" % json.dumps(name)),
                    20, "the start from the station " + name)
                taken = next((p for p in platforms if p["id"] == start), {"lat": lat, "lon": lon})
                self.assertEqual(found["object_id"], start)
                self.assertAlmostEqual(found["point"]["lat"], taken["lat"], places=5)
                self.assertAlmostEqual(found["point"]["lon"], taken["lon"], places=5)

    def test_2_the_text_chooses_the_search(self):
        cases = [
            # text, search path, route request expected
            ("остановка Кремль", STATION, True),
            ("ОСТАНОВКА театральная", STATION, True),
            ("Адрес Садовая, 5", GEO, True),
            ("Кафе Ромашка", BRANCH, True),
            ("остановка Кремль, остановка", BRANCH, False),
            # A station without platforms is no place to go to.
            ("остановка Пустырь", STATION, False),
        ]
        for text, path, routed in cases:
            with self.subTest(text=text):
                self.maps.control(clearLog=True, catalog={"stations": [
                    {"name": "Пустырь", "id": "70029", "platforms": []}]})
                # Settled first: the state of the case before may still be on
                # its way into the record.
                before = record_after_copies(2)["twoGISStateCount"]
                mark = self.kiosk.mark()
                self.find_route(text)
                sent = self.wait_for_requests(2 if routed else 1)
                self.assertEqual(sent[0]["path"], path)
                query = parse_qs(sent[0]["query"])
                self.assertEqual(query["q"], [text])
                self.assertEqual(query["key"], [e2e_screen.MAP_KEY])
                if not routed:
                    self.kiosk.wait_for_line("ERROR TO FIND ROUTE", mark)
                    self.assertEqual(len(self.searches()), 1)
                    # A state sent for the search would show within two copies.
                    self.assertEqual(record_after_copies(2)["twoGISStateCount"], before)
                    continue
                self.assertEqual(sent[1]["path"], "/ctx/1.0/testcity/")
                self.assertEqual(sent[1]["query"], "key=" + e2e_screen.MAP_KEY)
                body = json.loads(sent[1]["body"])
                self.assertEqual(list(body), ["locale", "source", "target", "purpose", "transport"])
                self.assertEqual(body["transport"], ["bus", "shuttle_bus", "pedestrian"])
                self.assertEqual(list(body["target"]), ["name", "point", "object_id"])
                record = wait_for_record(lambda r: r["twoGISStateCount"] > before,
                                         "the route request's state in the record")
                self.assertEqual((record["twoGISState"], record["twoGISStateCount"]), (1, before + 1))
                wait_until(lambda: self.panel()["layers"] > 0, 10, "the route drawn")

    def test_3_a_drawn_route(self):
        self.find_route("Кафе Ромашка")
        panel = wait_until(lambda: (lambda p: p if p["routeOnMap"] else None)(self.panel()), 15,
                           "the route on the map")
        self.assertEqual((panel["width"], panel["mapLeft"]), ("250px", "250px"))
        self.assertFalse(panel["vehiclesOnMap"])
        self.assertFalse(panel["stopOnMap"])
        # Three lines (walk, ride, walk), each white under its colour, and the two markers.
        self.assertEqual(self.page.evaluate(LINES), [
            [["#ffffff", 14], ["#4e4e4e", 7]],
            [["#ffffff", 14], ["#496bc3", 7]],
            [["#ffffff", 14], ["#4e4e4e", 7]],
        ])
        self.assertEqual(panel["layers"], 5)
        self.assertEqual(panel["names"][0], "Площадь Свободы")
        self.assertEqual(panel["names"][-1], "Кафе Ромашка")
        self.assertTrue(any(t.startswith("Автобус:") for t in panel["transports"]), panel)
        wait_until(lambda: self.page.evaluate(VIEW_AT_REST), 15, "the view fitted to the route")
        screenshot("route-drawn")

    def test_4_hostile_reply_texts_are_plain_text(self):
        hostile = '<img src=x onerror="document.title=1"> & <b>"\'</b> &amp; &lt;i&gt; &#60;'
        self.maps.control(routeReply=[{
            "ui_total_duration": hostile, "transfer_comment": "<script>x()</script>",
            "movements": [
                {"type": "walkway", "waypoint": {"name": hostile, "comment": "<b>пешком</b>"}},
                {"type": "passage", "waypoint": {"name": "Кремль"},
                 "routes": [{"subtype_name": "автобус", "names": ["5", "<i>7</i>"]},
                            {"subtype_name": "трамвай", "names": ["1"]}]},
            ]}])
        self.find_route("Кафе Ромашка")
        panel = wait_until(lambda: (lambda p: p if hostile in p["names"] else None)(self.panel()),
                           15, "the hostile reply in the panel")
        self.assertEqual(panel["markup"], 0)
        self.assertEqual(panel["header"], hostile + "<script>x()</script>")
        self.assertEqual(panel["transports"], ["<b>пешком</b>", "Автобус:5, <i>7</i>", "Трамвай:1"])
        self.assertNotEqual(self.page.evaluate("document.title"), "1")

    def test_4_hostile_catalogue_names_are_plain_text(self):
        # Names the catalogue gives reach the panel through the route reply.
        name = 'Кафе <b>"Ромашка"</b> &amp; &lt;i&gt; <img src=x onerror="document.title=3">'
        self.maps.control(catalog={"organizations": [{"name": name, "id": "70049", "lat": 56.33,
                                                      "lon": 44.02}]})
        self.find_route(name)
        panel = wait_until(lambda: (lambda p: p if name in p["names"] else None)(self.panel()),
                           15, "the catalogue's name in the panel")
        self.assertEqual(panel["names"][-1], name)
        self.assertEqual(panel["markup"], 0)
        self.assertNotEqual(self.page.evaluate("document.title"), "3")

    def test_7_places_of_catalogue_replies(self):
        """What each catalogue search takes from a reply, straight from the
        page's reply handlers: a member the search needs that is missing or
        empty gives no place."""
        def items(*entries):
            return {"result": {"items": list(entries)}}
        platform = {"id": "7003", "geometry": {"centroid": "POINT(44.01 56.32)"}}
        cases = [
            # handler, reply, place (None: no place)
            ("handleStationData", items({"name": "Кремль", "platforms": [platform]}),
             ["Кремль", 56.32, 44.01, "7003"]),
            ("handleStationData", items({"name": "Кремль", "platforms": []}), None),
            ("handleStationData", items({"name": "Кремль"}), None),
            ("handleStationData", {"meta": {"code": 404}}, None),
            ("handleStationData", {"result": {"items": []}}, None),
            ("handleGeoLocationData",
             items({"name": "Садовая, 5", "id": "7001",
                    "geometry": {"selection": "POLYGON((44.0 56.3, 44.1 56.3, 44.0 56.3))"}}),
             ["Садовая, 5", 56.3, 44.0, "7001"]),
            ("handleGeoLocationData", items({"name": "Садовая, 5", "id": "7001"}), None),
            ("handleOrganizationData",
             items({"name": "Банк", "id": "7004", "point": {"lat": 56.3, "lon": 44.0}}),
             ["Банк", 56.3, 44.0, "7004"]),
            ("handleOrganizationData", items({"name": "Банк", "id": "7004"}), None),
        ]
        for handler, reply, place in cases:
            with self.subTest(handler=handler, reply=reply):
                got = self.page.evaluate("""(function () {
                    var place = null;
                    try {
                        %s(%s, function (name, lat, lon, oid) { place = [name, lat, lon, oid]; });
                    } catch (e) {
                        return "threw " + e;
                    }
                    return place;
                })()""" % (handler, json.dumps(reply)))
                self.assertEqual(got, place)

    def test_5_empty_route_list_and_failures(self):
        # An empty list is still an answer: state 1 and the panel opens.
        self.maps.control(routeReply=[])
        # Settled first: the state of the test before may still be on its way
        # into the record.
        start = record_after_copies(2)["twoGISStateCount"]
        self.find_route("Аптека Здоровье")
        self.wait_for_requests(2)
        record = wait_for_record(lambda r: r["twoGISStateCount"] > start,
                                 "the route request's state in the record")
        self.assertEqual(record["twoGISState"], 1)
        wait_until(lambda: self.panel()["width"] == "250px", 10, "the panel to open")

        before = record["twoGISStateCount"]
        mark = self.kiosk.mark()
        self.maps.control(mode="http500", **{"for": ["route"]})
        self.find_route("Аптека Здоровье")
        self.kiosk.wait_for_line("Find route error. Response: 500", mark)
        self.kiosk.wait_for_line("ERROR TO FIND ROUTE", mark)
        record = wait_for_record(lambda r: r["twoGISStateCount"] > before,
                                 "the failed route request's state in the record")
        self.assertEqual((record["twoGISState"], record["twoGISStateCount"]), (-1, before + 1))

        # A failed catalogue search sends no route request and no state.
        mark = self.kiosk.mark()
        self.maps.control(mode="http500", clearLog=True, **{"for": ["branch"]})
        self.find_route("Аптека Здоровье")
        self.kiosk.wait_for_line("findOrganization() error. Response code 500", mark)
        self.kiosk.wait_for_line("ERROR TO FIND ROUTE", mark)
        self.assertEqual([e["path"] for e in self.searches()], [BRANCH])
        # A state sent for the search would show within two copies.
        self.assertEqual(record_after_copies(2)["twoGISStateCount"], before + 1)

    def test_5_replies_that_are_no_route_reply(self):
        """A 200 reply that is not a list of route variants, or whose first
        variant holds what the drawing and the panel cannot read, is a failed
        route request: state -1, its line, and the map and the panel as they
        were. A list with a variant of nothing is still a route reply."""
        def passage(routes):
            return [{"movements": [{"type": "passage", "waypoint": {"name": "Кремль"},
                                    "routes": routes}]}]
        cases = [
            # control of the map service, the state, the JSON text logged
            ({"routeReply": {"error": {"code": 500, "message": "no route"}}}, -1,
             '{"error":{"code":500,"message":"no route"}}'),
            ({"routeReply": "Маршрут не найден"}, -1, '"Маршрут не найден"'),
            ({"routeReply": 42}, -1, "42"),
            ({"routeReply": [None]}, -1, "[null]"),
            ({"routeReply": [{"movements": "abc"}]}, -1, '[{"movements":"abc"}]'),
            ({"routeReply": [{"movements": [None]}]}, -1, None),
            ({"routeReply": [{"movements": [{"type": "walkway"}]}]}, -1, None),
            ({"routeReply": passage([{"subtype_name": "автобус", "names": "5"}])}, -1, None),
            ({"routeReply": [{"movements": [{"type": "walkway", "waypoint": {"name": "x"},
                                             "alternatives": []}]}]}, -1, None),
            ({"routeReply": [{"movements": [{"type": "walkway", "waypoint": {"name": "x"},
                                             "alternatives": [{"geometry": [{}]}]}]}]}, -1, None),
            # A body that is no JSON at all: the map API's own failure.
            ({"mode": "notjson", "for": ["route"]}, -1, "200"),
            ({"routeReply": [{}]}, 1, None),
        ]
        # The panel closed, with no route: what a failure must leave as it was.
        self.page.evaluate("if (routingViewTimer !== null) { clearTimeout(routingViewTimer);"
                           " closeRoutingView(); }")
        wait_until(lambda: self.page.evaluate(
            "routingPanel().style.width !== '250px' && map.hasLayer(vehiclesGroup)"), 10,
            "the panel closed")
        mark = self.kiosk.mark()
        for control, state, logged in cases:
            with self.subTest(control=control):
                self.maps.control(mode="ok", routeReply=None)
                self.maps.control(**control)
                before = record_after_copies(2)["twoGISStateCount"]
                shown = self.panel()
                case_mark = self.kiosk.mark()
                self.find_route("Аптека Здоровье")
                record = wait_for_record(lambda r: r["twoGISStateCount"] > before,
                                         "the route request's state in the record")
                self.assertEqual((record["twoGISState"], record["twoGISStateCount"]),
                                 (state, before + 1))
                if state == 1:
                    wait_until(lambda: self.panel()["width"] == "250px", 10, "the panel to open")
                    continue
                self.kiosk.wait_for_line("ERROR TO FIND ROUTE", case_mark)
                lines = [l for l in self.kiosk.log_since(case_mark)
                         if "Find route error. Response: " in l]
                self.assertEqual(len(lines), 1, lines)
                if logged:
                    self.assertTrue(lines[0].endswith("Find route error. Response: " + logged),
                                    lines[0])
                now = self.panel()
                for member in ("width", "html", "layers", "vehiclesOnMap", "stopOnMap"):
                    self.assertEqual(now[member], shown[member], member)
        self.assertEqual([l for l in self.kiosk.log_since(mark) if "Uncaught" in l], [])

    def test_6_panel_closes_30_s_after_the_last_route(self):
        self.page.evaluate(PANEL_TIMES)
        self.page.evaluate(FORECAST_DRAWS)
        self.find_route("Банк Волга")
        wait_until(lambda: self.panel()["routeOnMap"], 15, "the route on the map")
        # The user has moved the map meanwhile.
        self.page.evaluate("void map.setView(DG.latLng(56.30, 43.98), 12, {animate: false})")
        # A second route, a third of the way into the first one's 30 s,
        # starts them again.
        wait_until(lambda: self.page.evaluate("Date.now() - __e2ePanel.shown[0] >= 10000"), 20,
                   "10 s of the first route")
        self.find_route("Музей истории города")
        wait_until(lambda: "Музей истории города" in self.panel()["names"], 15, "the second route")
        closed = wait_until(lambda: (lambda p: p if p["width"] == "0px" else None)(self.panel()),
                            60, "the panel to close")
        times = self.page.evaluate("__e2ePanel")
        self.assertEqual(len(times["shown"]), 2, times)
        # Closed once, 30 s after the second route: not 30 s after the first.
        self.assertEqual(len(times["closed"]), 1, times)
        self.assertGreater(times["closed"][0] - times["shown"][1], 29000, times)
        self.assertEqual(closed["elements"], 0)
        # The forecasts of the 40 s the route was shown (one every 10 s) were
        # drawn without showing the vehicles.
        forecasts = [f for f in self.page.evaluate("__e2eForecasts") if f["panelOpen"]]
        self.assertGreaterEqual(len(forecasts), 3, forecasts)
        self.assertEqual([f for f in forecasts if f["vehiclesOnMap"]], [])
        home = wait_until(lambda: (lambda p: p if p["atHome"] and p["vehiclesOnMap"] else None)(
            self.panel()), 10, "the vehicles and the home view back")
        self.assertTrue(home["stopOnMap"])
        self.assertFalse(home["routeOnMap"])
        self.assertEqual(home["mapLeft"], "0px")


class NoServiceHostTest(unittest.TestCase):
    """Deployments that name no host for the map service's parts: nothing is
    sent for them, the stop's station search and a route search end as
    searches that found nothing, and the rest of the page works."""

    def test_nothing_is_sent_without_a_host(self):
        cases = [
            # settings of the deployment, the map shown. A setting that is
            # null, empty or left out names no host, and only the screen's
            # check of the setting tells the three apart: each of them meets
            # that check in one of the two kiosks.
            ({"mapScriptHost": None, "mapCatalogHost": ""}, False),
            ({"mapCatalogHost": ABSENT}, True),
        ]
        for changes, with_map in cases:
            shown = {k: "absent" if v is ABSENT else v for k, v in changes.items()}
            # The stop is held back until the page is watched.
            with self.subTest(changes=shown), kiosk_of_its_own(
                    changes, transit_mode={"mode": "http500", "for": ["stops"]}) as (
                    transit, maps, kiosk, page):
                # The map page itself: the blank document before it is complete
                # too, and what is put into it goes when the page replaces it.
                wait_until(lambda: page.evaluate(
                    "location.href.startsWith('qrc:///html/map.html')"
                    " && document.readyState === 'complete'"), 30,
                           "the page loaded")
                # The page's address names a host only for a service that
                # has one.
                query = page.evaluate("getQueryParams()")
                self.assertEqual(sorted(n for n in ("mapScriptHost", "mapCatalogHost")
                                        if n in query),
                                 sorted(n for n in ("mapScriptHost", "mapCatalogHost")
                                        if n not in changes))
                page.evaluate(STATION_CALLS)
                transit.control(mode="ok")
                stations = wait_until(lambda: page.evaluate(
                    "window.__e2eStations.length ? window.__e2eStations : null"), 30,
                    "the stop's station search")
                self.assertEqual(stations, ["Площадь Свободы"])
                self.assertEqual(page.evaluate("typeof map !== 'undefined' && !!map"), with_map)
                assertPageWorksWithoutMapService(self, kiosk, page)
                # Nothing but the map script's own files and the state
                # channel ever went out.
                own = ("https://%s/2.0/loader.js" % maps.host,
                       "https://%s/2.0/leaflet/" % maps.host, "ws://127.0.0.1:")
                sent = [url for url in page.requests_sent()
                        if re.match(r"(https?|wss?)://", url) and not url.startswith(own)]
                self.assertEqual(sent, [])
                self.assertEqual([e["path"] for e in maps.log()
                                  if not e["path"].startswith(("/2.0/loader.js",
                                                               "/2.0/leaflet/"))], [])


def main():
    e2e_screen.ARGS = e2e_screen.parse_arguments(sys.argv[1:], with_suite=False)
    if e2e_screen.ARGS is None:
        sys.exit(77)
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case)
                               for case in (RouteTest, NoServiceHostTest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
