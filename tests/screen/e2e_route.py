#!/usr/bin/python3
"""The route search of the real kiosk's map page against the map service
stand-in: which catalogue search a text takes, the route request, the state
channel into the health record, the result panel, its 30 s close and the
return of the vehicles and the home view.

Usage: e2e_route.py --pavilo P --record-reader R --testbed DIR --shots DIR
(the same options as e2e_screen.py, whose helpers it uses).
"""
import json
import sys
import time
import unittest
from urllib.parse import parse_qs

import e2e_screen
from e2e_screen import Record, ScreenCase, screenshot, wait_until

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

    def test_1_start_is_the_nearest_platform_of_the_stop(self):
        source = wait_until(lambda: self.page.evaluate(
            "routeQuery.source && routeQuery.source.object_id !== '70000001' ? routeQuery.source : null"),
            20, "the start settled from the stop's station")
        # The hub stop's first platform is the one the kiosk stands at.
        self.assertEqual(source["name"], "Площадь Свободы")
        self.assertEqual(source["object_id"], "70031000")

    def test_2_the_text_chooses_the_search(self):
        cases = [
            # text, search path, route request expected
            ("остановка Кремль", STATION, True),
            ("ОСТАНОВКА театральная", STATION, True),
            ("Адрес Садовая, 5", GEO, True),
            ("Кафе Ромашка", BRANCH, True),
            ("остановка Кремль, остановка", BRANCH, False),
        ]
        for text, path, routed in cases:
            with self.subTest(text=text):
                self.maps.control(clearLog=True)
                before = Record()["twoGISStateCount"]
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
                    self.assertEqual(self.record_after_copy()["twoGISStateCount"], before)
                    continue
                self.assertEqual(sent[1]["path"], "/ctx/1.0/testcity/")
                self.assertEqual(sent[1]["query"], "key=" + e2e_screen.MAP_KEY)
                body = json.loads(sent[1]["body"])
                self.assertEqual(list(body), ["locale", "source", "target", "purpose", "transport"])
                self.assertEqual(body["transport"], ["bus", "shuttle_bus", "pedestrian"])
                self.assertEqual(list(body["target"]), ["name", "point", "object_id"])
                record = self.record_after_copy()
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
        time.sleep(1.5)
        screenshot("route-drawn")

    def test_4_hostile_reply_texts_are_plain_text(self):
        hostile = '<img src=x onerror="document.title=1"> & <b>"\'</b>'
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

    def test_5_empty_route_list_and_failures(self):
        # An empty list is still an answer: state 1 and the panel opens.
        self.maps.control(routeReply=[])
        self.find_route("Аптека Здоровье")
        self.wait_for_requests(2)
        record = self.record_after_copy()
        self.assertEqual(record["twoGISState"], 1)
        self.assertEqual(self.panel()["width"], "250px")

        before = record["twoGISStateCount"]
        mark = self.kiosk.mark()
        self.maps.control(mode="http500", **{"for": ["route"]})
        self.find_route("Аптека Здоровье")
        self.kiosk.wait_for_line("Find route error. Response: 500", mark)
        self.kiosk.wait_for_line("ERROR TO FIND ROUTE", mark)
        record = self.record_after_copy()
        self.assertEqual((record["twoGISState"], record["twoGISStateCount"]), (-1, before + 1))

        # A failed catalogue search sends no route request and no state.
        mark = self.kiosk.mark()
        self.maps.control(mode="http500", clearLog=True, **{"for": ["branch"]})
        self.find_route("Аптека Здоровье")
        self.kiosk.wait_for_line("findOrganization() error. Response code 500", mark)
        self.kiosk.wait_for_line("ERROR TO FIND ROUTE", mark)
        self.assertEqual([e["path"] for e in self.searches()], [BRANCH])
        self.assertEqual(self.record_after_copy()["twoGISStateCount"], before + 1)

    def test_6_panel_closes_30_s_after_the_last_route(self):
        self.find_route("Банк Волга")
        wait_until(lambda: self.panel()["routeOnMap"], 15, "the route on the map")
        # The user has moved the map meanwhile.
        self.page.evaluate("void map.setView(DG.latLng(56.30, 43.98), 12, {animate: false})")
        time.sleep(10)
        # A second route while the panel is open starts the 30 s again.
        self.find_route("Музей истории города")
        shown = time.monotonic()
        wait_until(lambda: "Музей истории города" in self.panel()["names"], 15, "the second route")
        time.sleep(25)
        self.assertEqual(self.panel()["width"], "250px")
        closed = wait_until(lambda: (lambda p: p if p["width"] == "0px" else None)(self.panel()),
                            15, "the panel to close")
        self.assertGreater(time.monotonic() - shown, 29)
        self.assertEqual(closed["elements"], 0)
        home = wait_until(lambda: (lambda p: p if p["atHome"] and p["vehiclesOnMap"] else None)(
            self.panel()), 10, "the vehicles and the home view back")
        self.assertTrue(home["stopOnMap"])
        self.assertFalse(home["routeOnMap"])
        self.assertEqual(home["mapLeft"], "0px")


def main():
    e2e_screen.ARGS = e2e_screen.parse_arguments(sys.argv[1:], with_suite=False)
    if e2e_screen.ARGS is None:
        sys.exit(77)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(RouteTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
