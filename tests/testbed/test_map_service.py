"""The map service stand-in over its real HTTPS socket. What the loader's
operations do in a page is tried in the web engine (tst_standintrust)."""

import socket
import unittest

from standin_process import StandIn

LOADER = "/2.0/loader.js?pkg=full"


class MapServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = StandIn("map_service.py", "--key", "abcdef1234")

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def tearDown(self):
        self.service.control(mode="ok")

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
        self.service.get(LOADER)
        self.service.request("POST", "/ctx/1.0/city/?key=abcdef1234", body='{"locale": "ru"}')
        self.assertEqual(self.service.log(), [
            {"method": "GET", "path": "/2.0/loader.js", "query": "pkg=full"},
            {"method": "POST", "path": "/ctx/1.0/city/", "query": "key=abcdef1234",
             "body": '{"locale": "ru"}'},
        ])

    def test_answers_a_cross_origin_preflight(self):
        status, headers, _, _ = self.service.request("OPTIONS", "/ctx/1.0/city/?key=k")
        self.assertEqual(status, 204)
        self.assertEqual(headers["Access-Control-Allow-Origin"], "*")
        self.assertIn("POST", headers["Access-Control-Allow-Methods"])


if __name__ == "__main__":
    unittest.main()
