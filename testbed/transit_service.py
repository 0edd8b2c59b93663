#!/usr/bin/env python3
"""Stand-in of the city transport information service, over HTTPS on
127.0.0.1, answering from the simulated city of city.py.

Requests (GET only; the access key is checked first, then the API version):
  /stop/list/all/?v=0.3&key=KEY&format=json           every stop with its platforms
  /route/platform/ID?v=0.5&key=KEY&format=json        the routes serving platform ID
  /forecast/platform/id/ID?v=0.5&key=KEY&format=json  arrivals at platform ID
Every answer is a JSON object whose "data" holds an array.

Control (see testbed/README.md): POST /__control, GET /__log, GET /__city.

Beyond the common failure modes it can be hostile: a normal answer whose
body comes a byte a second after its headers (trickle), a forecast padded to
`size` bytes and written piece by piece, with or without its length
(hugebody), `extraRoutes` more routes at every platform, and `predicts` in
place of the vehicles' waiting times.
"""

import hmac
import json
import os
import re
import ssl
import sys
import time
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import standin  # noqa: E402
from city import City  # noqa: E402
from standin import Reply  # noqa: E402

REQUESTS = (
    # kind, path pattern, API version
    ("stops", re.compile(r"/stop/list/all/"), "0.3"),
    ("routes", re.compile(r"/route/platform/(\d+)"), "0.5"),
    ("forecast", re.compile(r"/forecast/platform/id/(\d+)"), "0.5"),
)

HOSTILE_MODES = ("trickle", "hugebody")
# What hugebody answers unless told: 200 MB.
DEFAULT_SIZE = 200 * 1024 * 1024
# The padding of a huge body, in pieces of this many bytes.
PIECE = 65536
# The extra routes' ids begin here, above every route of the city.
EXTRA_ROUTE_BASE = 10000


class TransitService(standin.Service):
    kinds = tuple(kind for kind, _, _ in REQUESTS)
    extra_modes = HOSTILE_MODES

    def __init__(self, key, seed, big):
        super().__init__()
        self.key = key
        self.city = City(seed, big)
        self.names = {}
        self._stop_list = None
        # The simulated clock: seconds since start, times `rate`, plus whatever
        # the tests have moved it on by.
        self.rate = 1.0
        self.clock_base = 0.0
        self.clock_start = time.monotonic()
        # The hostile answers: the size of a huge body and whether it goes
        # without its length, what became of the last one, the routes added
        # at every platform and the values put in place of the waiting times.
        self.size = DEFAULT_SIZE
        self.chunked = False
        self.huge = {"sent": 0, "ended": False}
        self.extra_routes = 0
        self.predicts = None

    def now(self):
        return self.clock_base + (time.monotonic() - self.clock_start) * self.rate

    def classify(self, method, path):
        for kind, pattern, _ in REQUESTS:
            if pattern.fullmatch(path):
                return kind
        return None

    def answer(self, method, path, query, body, headers):
        for kind, pattern, version in REQUESTS:
            match = pattern.fullmatch(path)
            if match:
                break
        else:
            return Reply.json({"error": "not found"}, status=404)
        if method != "GET":
            return Reply.json({"error": "method not allowed"}, status=405)

        fields = parse_qs(query, keep_blank_values=True)
        given = fields.get("key", [""])
        if len(given) != 1 or not hmac.compare_digest(given[0].encode(), self.key.encode()):
            return Reply.json({"error": "access denied: invalid key"}, status=403)
        if fields.get("v") != [version]:
            return Reply.json({"error": "unsupported API version"}, status=400)
        if fields.get("format") != ["json"]:
            return Reply.json({"error": "unsupported format"}, status=400)

        if kind == "stops":
            return Reply(200, self._stops_body())
        platform = int(match.group(1))
        with self.lock:
            names, now = self.names, self.now()
        if kind == "routes":
            return Reply.json({"data": self.city.route_list(platform, names) + self._extra_routes()})
        return Reply.json({"data": self._forecast(platform, now)})

    def _extra_routes(self):
        return [{"id": "%d_0" % (EXTRA_ROUTE_BASE + n), "title": "Э%d" % n, "name_begin": "Туда %d" % n,
                 "name_end": "Обратно %d" % n, "type_transport": 1} for n in range(self.extra_routes)]

    def _forecast(self, platform, now):
        data = self.city.forecast(platform, now)
        if self.extra_routes:
            here = next((p for s in self.city.stop_list({}) for p in s["platforms"]
                         if p["id"] == platform), {"lat": 0, "lng": 0})
            # One vehicle each, at the platform, the later routes sooner.
            data += [{"id_alias": EXTRA_ROUTE_BASE + n,
                      "marker": [{"id": "extra%d" % n, "predict": 60 + (self.extra_routes - n) * 7,
                                  "lat": here["lat"], "lng": here["lng"], "azimuth": 0}]}
                     for n in range(self.extra_routes)]
        if self.predicts is not None:
            vehicles = [v for entry in data for v in entry.get("marker", [])]
            for n, vehicle in enumerate(vehicles):
                vehicle["predict"] = self.predicts[n % len(self.predicts)]
        return data

    def _stops_body(self):
        # The stop list is the same until a test changes a name; a big city's
        # list is worth building once.
        with self.lock:
            if self._stop_list is None:
                self._stop_list = json.dumps({"data": self.city.stop_list(self.names)},
                                             ensure_ascii=False, separators=(",", ":")).encode()
            return self._stop_list

    def control(self, command):
        if "names" in command:
            names = command["names"] or {}
            if not isinstance(names, dict) or not all(
                    isinstance(names.get(k, {}), dict) and
                    all(isinstance(v, str) for v in names.get(k, {}).values())
                    for k in ("stops", "routes")):
                raise ValueError("\"names\" holds \"stops\" and \"routes\": id -> text")
            self.names = {k: {str(i): t for i, t in names.get(k, {}).items()}
                          for k in ("stops", "routes")}
            self._stop_list = None
        if any(k in command for k in ("clock", "rate", "advance")):
            clock = command.get("clock", self.now())
            rate = command.get("rate", self.rate)
            advance = command.get("advance", 0)
            if not all(isinstance(v, (int, float)) and not isinstance(v, bool)
                       for v in (clock, rate, advance)) or rate < 0:
                raise ValueError("\"clock\", \"rate\" and \"advance\" are numbers, rate at least 0")
            self.clock_base = clock + advance
            self.clock_start = time.monotonic()
            self.rate = float(rate)
        if "size" in command:
            if not isinstance(command["size"], int) or isinstance(command["size"], bool) \
                    or command["size"] < 0:
                raise ValueError("\"size\" is a number of bytes")
            self.size = command["size"]
        if "chunked" in command:
            if not isinstance(command["chunked"], bool):
                raise ValueError("\"chunked\" is true or false")
            self.chunked = command["chunked"]
        if "extraRoutes" in command:
            count = command["extraRoutes"]
            if not isinstance(count, int) or isinstance(count, bool) or count < 0:
                raise ValueError("\"extraRoutes\" is a number of routes")
            self.extra_routes = count
        if "predicts" in command:
            values = command["predicts"]
            if values is not None and (not isinstance(values, list) or not values):
                raise ValueError("\"predicts\" is a list of values, or null")
            self.predicts = values

    def state(self):
        return {"clock": self.now(), "rate": self.rate, "names": self.names, "size": self.size,
                "chunked": self.chunked, "huge": dict(self.huge), "extraRoutes": self.extra_routes,
                "predicts": self.predicts}


class Handler(standin.Handler):
    def do_GET(self):
        if self.path == "/__city":
            self._send(Reply.json(self.service.city.summary()))
            return
        super().do_GET()

    def _send(self, reply, extra=None):
        # The hostile answers replace the normal answer to a service request.
        kind = self.service.classify(self.command, urlsplit(self.path).path)
        with self.service.lock:
            mode = self.service.behaviour.mode_for(kind) if kind else "ok"
            size, chunked = self.service.size, self.service.chunked
        if reply.status != 200 or mode not in HOSTILE_MODES:
            super()._send(reply, extra)
            return
        try:
            self.send_response(200)
            self.send_header("Content-Type", reply.content_type)
            if mode == "trickle":
                self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                self._trickle(reply.body)
            else:
                if chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                else:
                    self.send_header("Content-Length", str(size))
                self.end_headers()
                self._send_huge(reply.body, size, chunked)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def _trickle(self, body):
        """The body a byte a second, until all is sent or the client gives up."""
        for n in range(len(body)):
            self.wfile.write(body[n:n + 1])
            self.wfile.flush()
            time.sleep(1)

    def _send_huge(self, body, size, chunked):
        """The answer's JSON object with a member "padding" that makes it
        `size` bytes long, written piece by piece; how much went out is kept
        for the test."""
        with self.service.lock:
            huge = self.service.huge = {"sent": 0, "ended": False}
        head = body[:-1] + b',"padding":"'
        tail = b'"}'
        padding = max(size - len(head) - len(tail), 0)
        piece = b"x" * PIECE

        def pieces():
            yield head
            left = padding
            while left > 0:
                yield piece[:left]
                left -= min(left, PIECE)
            yield tail
        try:
            for part in pieces():
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part) if chunked else part)
                with self.service.lock:
                    huge["sent"] += len(part)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        finally:
            with self.service.lock:
                huge["ended"] = True


def main():
    parser = standin.common_arguments(__doc__.splitlines()[0])
    parser.add_argument("--key", required=True, help="the access key the service accepts")
    parser.add_argument("--seed", type=int, default=1, help="lays out the city")
    parser.add_argument("--big-city", action="store_true",
                        help="3000 stops with 6000 platforms, for benchmarks")
    args = parser.parse_args()
    standin.serve(TransitService(args.key, args.seed, args.big_city), args.port, args.cert_dir,
                  Handler)


if __name__ == "__main__":
    main()
