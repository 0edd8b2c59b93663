"""The transit service stand-in over its real HTTPS socket."""

import http.client
import json
import math
import socket
import time
import unittest

from standin_process import StandIn

KEY = "5f0c3a9e7b214d6c8e1f2a3b4c5d6e7f"
QUERY3 = "?v=0.3&key=%s&format=json" % KEY
QUERY5 = "?v=0.5&key=%s&format=json" % KEY
HUB = 1000

STOPS = "/stop/list/all/" + QUERY3
ROUTES = "/route/platform/%d" % HUB + QUERY5
FORECAST = "/forecast/platform/id/%d" % HUB + QUERY5


class TransitServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = StandIn("transit_service.py", "--key", KEY, "--seed", "7")

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def tearDown(self):
        self.service.control(mode="ok", names={}, rate=1, extraRoutes=0, predicts=None,
                             size=200 * 1024 * 1024, chunked=False)

    def test_answers_the_three_requests_and_refuses_others(self):
        cases = [
            # target, status
            (STOPS, 200),
            (ROUTES, 200),
            (FORECAST, 200),
            ("/stop/list/all/?v=0.3&key=%s&format=json" % KEY.upper(), 403),
            ("/stop/list/all/?v=0.3&format=json", 403),
            ("/route/platform/1000?v=0.5&key=&format=json", 403),
            ("/forecast/platform/id/1000?v=0.5&key=%s&key=%s&format=json" % (KEY, KEY), 403),
            ("/stop/list/all/" + QUERY5, 400),
            ("/route/platform/1000" + QUERY3, 400),
            ("/forecast/platform/id/1000?v=0.5&key=%s" % KEY, 400),
            ("/forecast/platform/id/1000?v=0.5&key=%s&format=xml" % KEY, 400),
            ("/forecast/platform/1000" + QUERY5, 404),
            ("/route/platform/abc" + QUERY5, 404),
            ("/stop/list/all" + QUERY3, 404),
        ]
        self.service.control(clearLog=True)
        for target, status in cases:
            with self.subTest(target=target):
                got, headers, body, _ = self.service.get(target)
                self.assertEqual(got, status, body[:200])
                reply = json.loads(body)
                if status == 200:
                    self.assertIsInstance(reply["data"], list)
                    self.assertTrue(headers["Content-Type"].startswith("application/json"))
                else:
                    self.assertNotIn("data", reply)
        # The log gives each request as sent, query text untouched and in order.
        sent = [(e["method"], e["path"] + "?" + e["query"]) for e in self.service.log()]
        self.assertEqual(sent, [("GET", target) for target, _ in cases])

    def test_also_answers_on_localhost(self):
        status, _, _, _ = self.service.get(FORECAST, host="localhost")
        self.assertEqual(status, 200)

    def test_only_get_is_served(self):
        status, _, _, _ = self.service.request("POST", STOPS, body="{}")
        self.assertEqual(status, 405)

    def test_city_has_a_hub_of_eight_routes_of_every_type(self):
        stops = self.service.get_json(STOPS)["data"]
        self.assertGreaterEqual(len(stops), 36)
        owners = [s["title"] for s in stops for p in s["platforms"] if p["id"] == HUB]
        self.assertEqual(owners, ["Площадь Свободы"])
        for stop in stops:
            self.assertTrue(stop["platforms"])
            for platform in stop["platforms"]:
                self.assertEqual(set(platform), {"id", "lat", "lng"})

        routes = self.service.get_json(ROUTES)["data"]
        self.assertEqual(len(routes), 8)
        self.assertEqual({r["type_transport"] for r in routes}, {1, 2, 3, 8})
        names = {s["title"] for s in stops}
        for route in routes:
            self.assertIn(route["name_begin"], names)
            self.assertIn(route["name_end"], names)
            self.assertNotEqual(route["name_begin"], route["name_end"])
        # A route's id begins with the integer that forecasts call its alias.
        aliases = {int(r["id"].split("_")[0]) for r in routes}
        forecast = self.service.get_json(FORECAST)["data"]
        self.assertEqual({f["id_alias"] for f in forecast}, aliases)

    def test_routes_of_other_platforms(self):
        summary = self.service.get_json("/__city")
        cases = [
            # platform, expected number of routes (None: some)
            (summary["idlePlatform"], 0),
            (999999, 0),
            (HUB + 1, 8),
        ]
        for platform, count in cases:
            with self.subTest(platform=platform):
                routes = self.service.get_json("/route/platform/%d%s" % (platform, QUERY5))["data"]
                self.assertEqual(len(routes), count)
                forecast = self.service.get_json(
                    "/forecast/platform/id/%d%s" % (platform, QUERY5))["data"]
                self.assertEqual(len(forecast), count)

    def test_vehicles_move_between_forecasts(self):
        self.service.control(clock=600, rate=0)
        before = self.service.get_json(FORECAST)["data"]
        self.assertEqual(before, self.service.get_json(FORECAST)["data"], "clock stopped")
        self.service.control(advance=10)
        after = self.service.get_json(FORECAST)["data"]

        def vehicles(forecast):
            return {v["id"]: v for route in forecast for v in route.get("marker", [])}

        first, second = vehicles(before), vehicles(after)
        self.assertTrue(all(r.get("marker") for r in before), "every hub route has vehicles")
        self.assertEqual(set(first), set(second))
        for vehicle, was in first.items():
            now = second[vehicle]
            with self.subTest(vehicle=vehicle):
                self.assertNotEqual((was["lat"], was["lng"]), (now["lat"], now["lng"]))
                if was["predict"] > 15:
                    self.assertAlmostEqual(now["predict"], was["predict"] - 10, delta=1)
                self.assertTrue(0 <= now["azimuth"] < 360)

    def test_a_vehicle_is_at_the_platform_when_its_forecast_says(self):
        stops = self.service.get_json(STOPS)["data"]
        platform = [p for s in stops for p in s["platforms"] if p["id"] == HUB][0]
        self.service.control(clock=300, rate=0)
        for route in self.service.get_json(FORECAST)["data"]:
            soonest = min(route["marker"], key=lambda v: v["predict"])
            with self.subTest(route=route["id_alias"], vehicle=soonest["id"]):
                self.service.control(clock=300 + soonest["predict"], rate=0)
                later = self.service.get_json(FORECAST)["data"]
                vehicle = [v for r in later for v in r.get("marker", [])
                           if v["id"] == soonest["id"]][0]
                north = (vehicle["lat"] - platform["lat"]) * 111320
                east = (vehicle["lng"] - platform["lng"]) * 111320 * math.cos(math.radians(platform["lat"]))
                # The platform stands beside the street the vehicle drives on.
                self.assertLess(math.hypot(north, east), 30)
            self.service.control(clock=300, rate=0)

    def test_city_is_laid_out_by_the_seed(self):
        same = StandIn("transit_service.py", "--key", KEY, "--seed", "7")
        other = StandIn("transit_service.py", "--key", KEY, "--seed", "8")
        try:
            for service in (self.service, same, other):
                service.control(clock=1234, rate=0)
            mine = [self.service.get_json(t) for t in (STOPS, ROUTES, FORECAST)]
            self.assertEqual(mine, [same.get_json(t) for t in (STOPS, ROUTES, FORECAST)])
            self.assertNotEqual(mine[0], other.get_json(STOPS))
        finally:
            same.stop()
            other.stop()

    def test_failure_modes(self):
        def fails_with_status(status):
            def check(target):
                got, _, _, _ = self.service.get(target)
                self.assertEqual(got, status)
            return check

        def answers_not_json(target):
            status, _, body, _ = self.service.get(target)
            self.assertEqual(status, 200)
            with self.assertRaises(ValueError):
                json.loads(body)

        def answers_without_data(target):
            reply = self.service.get_json(target)
            self.assertIsInstance(reply, dict)
            self.assertNotIn("data", reply)

        def answers_late(target):
            status, _, body, took = self.service.get(target)
            self.assertEqual(status, 200)
            self.assertIn("data", json.loads(body))
            self.assertGreaterEqual(took, 0.8)

        def never_answers(target):
            with self.assertRaises(socket.timeout):
                self.service.get(target, timeout=1.5)

        def closes_without_answer(target):
            with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
                self.service.get(target)

        cases = [
            ("http500", fails_with_status(500)),
            ("notjson", answers_not_json),
            ("nodata", answers_without_data),
            ("slow", answers_late),
            ("noanswer", never_answers),
            ("drop", closes_without_answer),
        ]
        for mode, check in cases:
            with self.subTest(mode=mode):
                self.service.control(mode=mode, delay=0.8)
                for target in (STOPS, ROUTES, FORECAST):
                    check(target)
                # A failure limited to forecasts leaves discovery working.
                self.service.control(mode=mode, **{"for": ["forecast"]})
                self.assertIn("data", self.service.get_json(STOPS))
                self.assertIn("data", self.service.get_json(ROUTES))
                check(FORECAST)
                self.service.control(mode="ok")
                self.assertIn("data", self.service.get_json(FORECAST))

    def open_forecast(self, timeout=10):
        connection = http.client.HTTPSConnection("127.0.0.1", self.service.port,
                                                 context=self.service.tls, timeout=timeout)
        connection.request("GET", FORECAST)
        return connection, connection.getresponse()

    def test_trickle_sends_headers_then_a_byte_a_second(self):
        # A still city: the same forecast each time.
        self.service.control(rate=0)
        normal = self.service.get(FORECAST)[2]
        self.service.control(mode="trickle", **{"for": ["forecast"]})
        self.assertIn("data", self.service.get_json(ROUTES))
        connection, response = self.open_forecast()
        try:
            self.assertEqual(response.status, 200)
            self.assertEqual(int(response.getheader("Content-Length")), len(normal))
            # A byte a second: in 3 s, 3 or 4 of them, and a spare.
            received = b""
            started = time.monotonic()
            while time.monotonic() - started < 3:
                received += response.read(1)
            self.assertLessEqual(len(received), 5)
            self.assertEqual(received, normal[:len(received)])
        finally:
            connection.close()

    def test_huge_body(self):
        for chunked in (False, True):
            with self.subTest(chunked=chunked):
                self.service.control(mode="hugebody", size=3000000, chunked=chunked,
                                     **{"for": ["forecast"]})
                status, headers, body, _ = self.service.get(FORECAST)
                self.assertEqual(status, 200)
                self.assertEqual(len(body), 3000000)
                if chunked:
                    self.assertEqual(headers.get("Transfer-Encoding"), "chunked")
                    self.assertNotIn("Content-Length", headers)
                else:
                    self.assertEqual(headers.get("Content-Length"), "3000000")
                reply = json.loads(body)
                self.assertEqual(len(reply["data"]), 8)
                self.assertEqual(set(reply["padding"]), {"x"})
                self.assertEqual(self.service.control()["huge"], {"sent": 3000000, "ended": True})
                # Discovery is answered as usual.
                self.assertIn("data", self.service.get_json(ROUTES))

    def test_huge_body_stops_when_the_client_goes(self):
        self.service.control(mode="hugebody", **{"for": ["forecast"]})
        connection, response = self.open_forecast()
        try:
            self.assertEqual(int(response.getheader("Content-Length")), 200 * 1024 * 1024)
            self.assertEqual(len(response.read(1000000)), 1000000)
        finally:
            connection.close()
        deadline = time.monotonic() + 30
        while not self.service.control()["huge"]["ended"] and time.monotonic() < deadline:
            time.sleep(0.1)
        huge = self.service.control()["huge"]
        self.assertTrue(huge["ended"])
        self.assertLess(huge["sent"], 100 * 1024 * 1024)

    def test_extra_routes_and_waiting_times(self):
        self.service.control(extraRoutes=300, predicts=[{}, "abc", None, 5])
        routes = self.service.get_json(ROUTES)["data"]
        self.assertEqual(len(routes), 308)
        self.assertEqual(routes[-1]["id"], "10299_0")
        self.assertEqual(routes[-1]["title"], "Э299")
        forecast = self.service.get_json(FORECAST)["data"]
        self.assertEqual(len(forecast), 308)
        self.assertEqual(forecast[-1]["id_alias"], 10299)
        vehicles = [v for entry in forecast for v in entry.get("marker", [])]
        self.assertEqual([v["predict"] for v in vehicles[:6]], [{}, "abc", None, 5, {}, "abc"])
        self.service.control(predicts=None)
        forecast = self.service.get_json(FORECAST)["data"]
        extra = [entry["marker"][0]["predict"] for entry in forecast[8:]]
        self.assertEqual(extra, sorted(extra, reverse=True))
        self.assertTrue(all(isinstance(p, int) for p in extra))

    def test_a_broken_service_fails_whatever_the_key(self):
        # A broken service fails whatever the key; a working one checks it.
        self.service.control(mode="http500")
        self.assertEqual(self.service.get("/stop/list/all/?v=0.3&key=x&format=json")[0], 500)
        self.service.control(mode="slow", delay=0)
        self.assertEqual(self.service.get("/stop/list/all/?v=0.3&key=x&format=json")[0], 403)

    def test_hostile_names_reach_the_replies_unchanged(self):
        hostile = 'Дом "Книги" \\ <b>&amp;</b>\n\'Угол\''
        number = '7"<i>&\\\n'
        route = self.service.get_json(ROUTES)["data"][0]
        alias = int(route["id"].split("_")[0])
        self.service.control(names={"stops": {"1": hostile}, "routes": {str(alias): number}})
        stops = self.service.get_json(STOPS)["data"]
        self.assertEqual([s["title"] for s in stops if s["id"] == 1], [hostile])
        routes = self.service.get_json(ROUTES)["data"]
        self.assertEqual([r["title"] for r in routes if r["id"] == route["id"]], [number])
        # A terminus renamed shows in the direction texts of its routes.
        terminus = [s["id"] for s in stops if s["title"] == route["name_begin"]][0]
        self.service.control(names={"stops": {str(terminus): hostile}})
        routes = self.service.get_json(ROUTES)["data"]
        self.assertEqual([r["name_begin"] for r in routes if r["id"] == route["id"]], [hostile])
        self.service.control(names={})
        self.assertEqual(self.service.get_json(STOPS)["data"][0]["title"], "Площадь Свободы")

    def test_control_refuses_malformed_commands(self):
        cases = [
            '{"mode": "broken"}',
            '{"delay": -1}',
            '{"mode": "http500", "for": ["stops", "weather"]}',
            '{"names": {"stops": {"1": 5}}}',
            '{"rate": -2}',
            '{"size": -1}',
            '{"size": 1.5}',
            '{"chunked": 1}',
            '{"extraRoutes": "many"}',
            '{"predicts": []}',
            '[1, 2]',
            'not json',
        ]
        for body in cases:
            with self.subTest(body=body):
                status, _, reply, _ = self.service.request("POST", "/__control", body=body)
                self.assertEqual(status, 400)
                self.assertIn("error", json.loads(reply))
        self.assertEqual(self.service.control()["mode"], "ok")


class BigCityTest(unittest.TestCase):
    def test_big_city_has_three_thousand_stops(self):
        service = StandIn("transit_service.py", "--key", KEY, "--big-city")
        try:
            stops = service.get_json(STOPS)["data"]
            self.assertEqual(len(stops), 3000)
            platforms = {p["id"] for s in stops for p in s["platforms"]}
            self.assertGreaterEqual(len(platforms), 5800)
            self.assertEqual(len(service.get_json(ROUTES)["data"]), 8)
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
