#!/usr/bin/env python3
"""Stand-in of the city transport information service, over HTTPS on
127.0.0.1, answering from the simulated city of city.py.

Requests (GET only; the access key is checked first, then the API version):
  /stop/list/all/?v=0.3&key=KEY&format=json           every stop with its platforms
  /route/platform/ID?v=0.5&key=KEY&format=json        the routes serving platform ID
  /forecast/platform/id/ID?v=0.5&key=KEY&format=json  arrivals at platform ID
Every answer is a JSON object whose "data" holds an array.

Control (see testbed/README.md): POST /__control, GET /__log, GET /__city.
"""

import hmac
import json
import os
import re
import sys
import time
from urllib.parse import parse_qs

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


class TransitService(standin.Service):
    kinds = tuple(kind for kind, _, _ in REQUESTS)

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
            return Reply.json({"data": self.city.route_list(platform, names)})
        return Reply.json({"data": self.city.forecast(platform, now)})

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

    def state(self):
        return {"clock": self.now(), "rate": self.rate, "names": self.names}


class Handler(standin.Handler):
    def do_GET(self):
        if self.path == "/__city":
            self._send(Reply.json(self.service.city.summary()))
            return
        super().do_GET()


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
