#!/usr/bin/env python3
"""Stand-in of the map service, over HTTPS on 127.0.0.1.

  /2.0/loader.js?pkg=full   the map script loader: the `DG` operations of
                            map_api/loader.js (with the WKT reader of
                            map_api/wkt.js), built on Leaflet
  /2.0/leaflet/...          Leaflet's own files, which the loader fetches
  /2.0/transport/station/search, /2.0/geo/search, /2.0/catalog/branch/search
                            the catalogue searches (GET, access key checked)
  /ctx/1.0/REGION/?key=KEY  the public-transport route request (POST)

Leaflet comes from Debian's libjs-leaflet (PAVILO_LEAFLET_DIR overrides
/usr/share/javascript/leaflet). The catalogue is that of the simulated city
of city.py with the same --seed as the transit stand-in (catalog.py).

Control (see testbed/README.md): POST /__control, GET /__log.
"""

import hmac
import json
import mimetypes
import os
import re
import sys
from urllib.parse import parse_qs

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import standin  # noqa: E402
from catalog import Catalog  # noqa: E402
from city import City  # noqa: E402
from standin import Reply  # noqa: E402

LEAFLET_DIR = os.environ.get("PAVILO_LEAFLET_DIR", "/usr/share/javascript/leaflet")
API_DIR = os.path.join(HERE, "map_api")


class MapService(standin.Service):
    kinds = ("loader", "library", "station", "geo", "branch", "route")

    def __init__(self, key, seed=1, leaflet_dir=LEAFLET_DIR):
        super().__init__()
        self.key = key
        self.catalog = Catalog(City(seed))
        # A route answer set by the test, given in place of the planned one.
        self.route_reply = None
        self.leaflet_dir = os.path.realpath(leaflet_dir)
        if not os.path.isfile(os.path.join(self.leaflet_dir, "leaflet.js")):
            raise SystemExit("Leaflet not found in %s (Debian package libjs-leaflet)"
                             % self.leaflet_dir)
        with open(os.path.join(API_DIR, "loader.js"), encoding="utf-8") as f:
            loader = f.read()
        with open(os.path.join(API_DIR, "wkt.js"), encoding="utf-8") as f:
            self.loader_template = loader.replace("/*@WKT@*/", f.read())
        # kind, method, path pattern, answer(match, query, body)
        self.requests = [
            ("loader", "GET", re.compile(r"/2\.0/loader\.js"), self.loader),
            ("library", "GET", re.compile(r"/2\.0/leaflet/(.+)"), self.library),
            ("station", "GET", re.compile(r"/2\.0/transport/station/search"), self.search),
            ("geo", "GET", re.compile(r"/2\.0/geo/search"), self.search),
            ("branch", "GET", re.compile(r"/2\.0/catalog/branch/search"), self.search),
            ("route", "POST", re.compile(r"/ctx/1\.0/([a-z_]+)/"), self.route),
        ]

    def classify(self, method, path):
        for kind, _, pattern, _ in self.requests:
            if pattern.fullmatch(path):
                return kind
        return None

    def answer(self, method, path, query, body, headers):
        for _, allowed, pattern, handler in self.requests:
            match = pattern.fullmatch(path)
            if match:
                if method != allowed:
                    return Reply.json({"error": "method not allowed"}, status=405)
                return handler(match, parse_qs(query, keep_blank_values=True), body, headers)
        return Reply.json({"error": "not found"}, status=404)

    def loader(self, match, query, body, headers):
        if query.get("pkg") != ["full"]:
            return Reply(400, "// unknown package", "application/javascript; charset=utf-8")
        # The library is fetched from the address the page used for the loader.
        host = headers.get("Host") or "127.0.0.1"
        if not re.fullmatch(r"[A-Za-z0-9.:\[\]-]+", host):
            return Reply(400, "// bad host", "application/javascript; charset=utf-8")
        script = self.loader_template.replace("@BASE@", "https://" + host)
        return Reply(200, script, "application/javascript; charset=utf-8")

    def library(self, match, query, body, headers):
        wanted = os.path.realpath(os.path.join(self.leaflet_dir, match.group(1)))
        if not wanted.startswith(self.leaflet_dir + os.sep) or not os.path.isfile(wanted):
            return Reply.json({"error": "not found"}, status=404)
        kind = mimetypes.guess_type(wanted)[0] or "application/octet-stream"
        if kind.startswith("text/") or kind.endswith("javascript"):
            kind += "; charset=utf-8"
        with open(wanted, "rb") as f:
            return Reply(200, f.read(), kind)

    def key_refused(self, query):
        given = (query.get("key") or [""])[0]
        return not self.key or not hmac.compare_digest(given.encode(), self.key.encode())

    def search(self, match, query, body, headers):
        if self.key_refused(query):
            return Reply.json({"meta": {"code": 403, "error": {"type": "keyError"}}}, status=403)
        if query.get("format") != ["json"] or query.get("page_size") != ["1"]:
            return Reply.json({"meta": {"code": 400}}, status=400)
        text = (query.get("q") or [""])[0]
        fields = (query.get("fields") or [""])[0].split(",")
        path = match.string
        with self.lock:
            if "station" in path:
                return Reply.json(self.catalog.station(text))
            if "geo" in path:
                return Reply.json(self.catalog.address(text, fields))
            return Reply.json(self.catalog.organization(text, fields))

    def route(self, match, query, body, headers):
        if self.key_refused(query):
            return Reply.json({"error": "key"}, status=403)
        try:
            request = json.loads(body.decode("utf-8"))
            with self.lock:
                if self.route_reply is not None:
                    return Reply.json(self.route_reply)
                return Reply.json(self.catalog.route(request))
        except (ValueError, KeyError, TypeError):
            return Reply.json({"error": "bad route query"}, status=400)

    def control(self, command):
        if "catalog" in command:
            if not isinstance(command["catalog"], dict):
                raise ValueError("catalog is an object")
            try:
                self.catalog.add(command["catalog"])
            except KeyError as missing:
                raise ValueError("catalog entry without %s" % missing)
        if "routeReply" in command:
            self.route_reply = command["routeReply"]

    def not_json_reply(self):
        # For the loader: a body that is no script at all.
        return Reply(200, "<html><body>Service temporarily unavailable</body></html>",
                     "text/html; charset=utf-8")


def main():
    parser = standin.common_arguments(__doc__.splitlines()[0])
    parser.add_argument("--key", default="",
                        help="the access key of the catalogue searches and route requests")
    parser.add_argument("--seed", type=int, default=1, help="the simulated city's seed")
    args = parser.parse_args()
    standin.serve(MapService(args.key, args.seed), args.port, args.cert_dir)


if __name__ == "__main__":
    main()
