"""The map service stand-in over its real HTTPS socket. What the loader's
operations do in a page is tried in the web engine (tst_standintrust)."""

import json
import socket
import time
import unittest
from urllib.parse import quote

from standin_process import StandIn

LOADER = "/2.0/loader.js?pkg=full"
KEY = "abcdef1234"


def station_search(text, key=KEY):
    return ("/2.0/transport/station/search?q=%s&page_size=1&region_id=1&format=json&key=%s"
            % (quote(text), key))


def geo_search(text, key=KEY):
    return ("/2.0/geo/search?q=%s&sort=relevance&page_size=1&region_id=1"
            "&fields=items.geometry.selection&format=json&key=%s" % (quote(text), key))


def branch_search(text, key=KEY):
    return ("/2.0/catalog/branch/search?q=%s&page_size=1&region_id=1&fields=items.point"
            "&format=json&key=%s" % (quote(text), key))


def route_query(source, target):
    return json.dumps({
        "locale": "ru",
        "source": {"name": "Откуда", "point": {"lat": source[0], "lon": source[1]}, "object_id": "0"},
        "target": {"name": "Куда", "point": {"lat": target[0], "lon": target[1]}, "object_id": "1"},
        "purpose": "routeSearch", "transport": ["bus", "shuttle_bus", "pedestrian"]})


class MapServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = StandIn("map_service.py", "--key", KEY)

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def tearDown(self):
        self.service.control(mode="ok", catalog={}, routeReply=None)

    def first_item(self, target):
        status, _, body, _ = self.service.get(target)
        self.assertEqual(status, 200)
        reply = json.loads(body)
        return reply["result"]["items"][0] if "result" in reply else None

    def test_catalogue_searches(self):
        cases = [
            # search, the name found (None: a reply without "result"), members the kiosk reads
            (station_search("остановка Кремль"), "Кремль", "platforms"),
            (station_search("ОСТАНОВКА кремль"), "Кремль", "platforms"),
            (station_search("Площадь Свободы"), "Площадь Свободы", "platforms"),
            (station_search("остановка Несуществующая"), None, None),
            (geo_search("адрес Садовая, 5"), "Садовая, 5", "geometry"),
            (geo_search("адрес Луна, 1"), None, None),
            (branch_search("Кафе Ромашка"), "Кафе Ромашка", "point"),
            (branch_search("кафе ромашка у реки"), "Кафе Ромашка", "point"),
            (branch_search("Марс"), None, None),
        ]
        for target, name, member in cases:
            with self.subTest(target=target):
                item = self.first_item(target)
                if name is None:
                    self.assertIsNone(item)
                    continue
                self.assertEqual(item["name"], name)
                self.assertIn(member, item)
        station = self.first_item(station_search("остановка Кремль"))
        self.assertTrue(station["platforms"][0]["geometry"]["centroid"].startswith("POINT("))
        self.assertTrue(self.first_item(geo_search("адрес Садовая, 5"))["geometry"]["selection"]
                        .startswith("POLYGON(("))
        self.assertEqual(set(self.first_item(branch_search("Кафе Ромашка"))["point"]), {"lat", "lon"})

    def test_catalogue_and_route_check_the_key(self):
        for target in (station_search("Кремль", key="wrong"), geo_search("Садовая", key=""),
                       branch_search("Кафе", key="abcdef12345")):
            with self.subTest(target=target):
                self.assertEqual(self.service.get(target)[0], 403)
        status, _, _, _ = self.service.request("POST", "/ctx/1.0/city/?key=nope",
                                               body=route_query((56.32, 44.0), (56.33, 44.01)))
        self.assertEqual(status, 403)

    def test_route_request(self):
        status, _, body, _ = self.service.request(
            "POST", "/ctx/1.0/city/?key=" + KEY, body=route_query((56.3269, 44.0059), (56.34, 44.02)))
        self.assertEqual(status, 200)
        variants = json.loads(body)
        self.assertEqual(len(variants), 1)
        movements = variants[0]["movements"]
        self.assertEqual([m["type"] for m in movements], ["walkway", "passage", "walkway", "finish"])
        self.assertEqual(movements[0]["waypoint"]["name"], "Откуда")
        self.assertTrue(movements[1]["routes"][0]["names"])
        for movement in movements[:3]:
            self.assertTrue(movement["alternatives"][0]["geometry"][0]["selection"]
                            .startswith("LINESTRING("))
        self.assertIn("мин", variants[0]["ui_total_duration"])

        bad = self.service.request("POST", "/ctx/1.0/city/?key=" + KEY, body="not json")
        self.assertEqual(bad[0], 400)

    def test_test_entries_and_a_set_route_reply(self):
        self.service.control(catalog={"stations": [{"name": "Дальняя", "id": "s1",
                                                    "platforms": [{"id": "p1", "lat": 56.6, "lon": 44.5}]}],
                                      "organizations": [{"name": "<b>Кафе</b> & Co", "lat": 56.3,
                                                         "lon": 44.0, "id": "o1"}]},
                             routeReply=[])
        self.assertEqual(self.first_item(station_search("остановка Дальняя"))["platforms"][0]["id"], "p1")
        self.assertEqual(self.first_item(branch_search("<b>Кафе</b> & Co"))["id"], "o1")
        status, _, body, _ = self.service.request(
            "POST", "/ctx/1.0/city/?key=" + KEY, body=route_query((56.3, 44.0), (56.31, 44.0)))
        self.assertEqual((status, json.loads(body)), (200, []))
        status, _, _, _ = self.service.request("POST", "/__control",
                                               body=json.dumps({"catalog": {"stations": [{}]}}))
        self.assertEqual(status, 400)

    def test_failure_modes_of_the_catalogue(self):
        for mode, status in (("http500", 500), ("notjson", 200), ("nodata", 200)):
            with self.subTest(mode=mode):
                self.service.control(mode=mode, **{"for": ["station", "route"]})
                got, _, body, _ = self.service.get(station_search("Кремль"))
                self.assertEqual(got, status)
                if status == 200:
                    try:
                        self.assertNotIn("result", json.loads(body))
                    except ValueError:
                        pass
                # Searches not chosen answer as usual.
                self.assertIsNotNone(self.first_item(branch_search("Кафе Ромашка")))

    def test_serves_the_loader_and_the_library(self):
        cases = [
            # target, status, content type
            (LOADER, 200, "application/javascript"),
            ("/2.0/loader.js", 400, None),
            ("/2.0/loader.js?pkg=basic", 400, None),
            ("/2.0/leaflet/leaflet.js", 200, "text/javascript"),
            ("/2.0/leaflet/leaflet.css", 200, "text/css"),
            ("/2.0/leaflet/images/marker-icon.png", 200, "image/png"),
            ("/2.0/leaflet/missing.js", 404, None),
            ("/2.0/leaflet/../../../../etc/passwd", 404, None),
            ("/2.0/leaflet/%2e%2e/%2e%2e/%2e%2e/etc/passwd", 404, None),
            ("/1.0/loader.js?pkg=full", 404, None),
        ]
        for target, status, kind in cases:
            with self.subTest(target=target):
                got, headers, body, _ = self.service.get(target)
                self.assertEqual(got, status)
                if kind:
                    self.assertTrue(headers["Content-Type"].startswith(kind), headers)
                    self.assertTrue(body)

    def test_loader_fetches_the_library_from_the_address_it_was_loaded_from(self):
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                _, _, body, _ = self.service.get(LOADER, host=host)
                script = body.decode()
                origin = "https://%s:%d" % (host, self.service.port)
                self.assertIn("var base = '%s';" % origin, script)
                self.assertNotIn("@WKT@", script)
                self.assertIn("DG.then", script)

    def test_refuses_a_host_that_would_break_the_script(self):
        connection = socket.create_connection(("127.0.0.1", self.service.port))
        with self.service.tls.wrap_socket(connection, server_hostname="localhost") as tls:
            tls.sendall(b"GET " + LOADER.encode() + b" HTTP/1.1\r\nHost: x';alert(1);'\r\n"
                        b"Connection: close\r\n\r\n")
            reply = b""
            while True:
                chunk = tls.recv(4096)
                if not chunk:
                    break
                reply += chunk
        self.assertTrue(reply.startswith(b"HTTP/1.1 400"), reply[:80])

    def test_failure_modes_of_the_loader(self):
        cases = [
            ("http500", 500, None),
            ("notjson", 200, b"<html>"),
            ("slow", 200, b"// Map script loader"),
        ]
        for mode, status, start in cases:
            with self.subTest(mode=mode):
                self.service.control(mode=mode, delay=0.3, **{"for": ["loader"]})
                got, _, body, _ = self.service.get(LOADER)
                self.assertEqual(got, status)
                if start:
                    self.assertTrue(body.startswith(start), body[:40])
                # The library itself is not touched by a loader failure.
                self.assertEqual(self.service.get("/2.0/leaflet/leaflet.css")[0], 200)
        self.service.control(mode="noanswer")
        with self.assertRaises(socket.timeout):
            self.service.get(LOADER, timeout=1)

    def test_logs_requests_with_their_bodies(self):
        self.service.control(clearLog=True)
        start = time.time()
        self.service.get(LOADER)
        self.service.request("POST", "/ctx/1.0/city/?key=abcdef1234", body='{"locale": "ru"}')
        end = time.time()
        log = self.service.log()
        self.assertEqual([{k: v for k, v in e.items() if k != "time"} for e in log], [
            {"method": "GET", "path": "/2.0/loader.js", "query": "pkg=full"},
            {"method": "POST", "path": "/ctx/1.0/city/", "query": "key=abcdef1234",
             "body": '{"locale": "ru"}'},
        ])
        # Each request with the time it came in, by the machine's clock.
        self.assertTrue(start <= log[0]["time"] <= log[1]["time"] <= end, log)

    def test_answers_a_cross_origin_preflight(self):
        status, headers, _, _ = self.service.request("OPTIONS", "/ctx/1.0/city/?key=k")
        self.assertEqual(status, 204)
        self.assertEqual(headers["Access-Control-Allow-Origin"], "*")
        self.assertIn("POST", headers["Access-Control-Allow-Methods"])


if __name__ == "__main__":
    unittest.main()
