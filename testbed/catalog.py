"""The map service's catalogue of the simulated city: the stops as stations
with their platforms, addresses on the city's streets, organisations, and a
route planner that answers public-transport route requests.

Searches take the whole query text, as the kiosk sends it ("остановка
Кремль", "адрес Садовая 5", "Зоопарк"), and give the first entry whose
name the text holds (letter case and "ё" aside); a leading "остановка" or
"адрес" only says what is sought.
"""

import math
import re

from city import METRES_PER_DEGREE, to_degrees

ORGANIZATIONS = (
    # name, metres east and north of the centre
    ("Аптека Здоровье", 650, -420),
    ("Кафе Ромашка", -900, 300),
    ("Торговый центр Небо", 1500, 1200),
    ("Городская поликлиника № 1", -300, -1400),
    ("Музей истории города", 200, 900),
    ("Банк Волга", -1600, -700),
)

ADDRESS_STREETS = ("Садовая", "Лесная", "Речная", "Школьная", "Вокзальная", "Парковая")


def _normal(text):
    text = str(text).lower().replace("ё", "е")
    return re.sub(r"[^\w№]+", " ", text).strip()


def wkt_point(lat, lon):
    return "POINT(%.6f %.6f)" % (lon, lat)


def distance(a, b):
    """Metres between two (lat, lon) points, flat-earth within a city."""
    dy = (a[0] - b[0]) * METRES_PER_DEGREE
    dx = (a[1] - b[1]) * METRES_PER_DEGREE * math.cos(math.radians((a[0] + b[0]) / 2))
    return math.hypot(dx, dy)


class Catalog:
    def __init__(self, city):
        self.city = city
        self.stations = []
        for stop in city.stops:
            platforms = []
            for side, platform in enumerate(stop.platforms):
                lat, lon = to_degrees(stop.x + (12 if side else -12), stop.y + (-8 if side else 8))
                platforms.append({"id": "7003%d" % platform, "name": stop.title,
                                  "geometry": {"centroid": wkt_point(lat, lon)}})
            lat, lon = to_degrees(stop.x, stop.y)
            self.stations.append({"id": "7002%d" % stop.id, "name": stop.title, "type": "station",
                                  "point": (lat, lon), "platforms": platforms})
        self.addresses = []
        for s, street in enumerate(ADDRESS_STREETS):
            for number in range(1, 31):
                lat, lon = to_degrees(-1800 + 600 * s + 9 * number, -1500 + 100 * number)
                self.addresses.append({
                    "id": "7001%02d%02d" % (s, number), "name": "%s, %d" % (street, number),
                    "type": "building", "point": (lat, lon),
                    "geometry": {"selection": "POLYGON((%.6f %.6f, %.6f %.6f, %.6f %.6f, %.6f %.6f))"
                                 % (lon, lat, lon + 0.0002, lat, lon + 0.0002, lat + 0.0001, lon, lat)},
                })
        self.organizations = []
        for n, (name, x, y) in enumerate(ORGANIZATIONS, start=1):
            lat, lon = to_degrees(x, y)
            self.organizations.append({"id": "7004%d" % n, "name": name, "type": "branch",
                                       "point": (lat, lon)})
        # Entries a test adds, found before the city's own.
        self.extra = {"stations": [], "addresses": [], "organizations": []}

    def add(self, entries):
        """Test entries: {"stations": [{"name", "platforms": [{"id", "lat", "lon"}]}],
        "addresses": [{"name", "id", "lat", "lon"}], "organizations": [...]};
        each command replaces the earlier additions."""
        extra = {"stations": [], "addresses": [], "organizations": []}
        for kind, items in entries.items():
            if kind not in extra or not isinstance(items, list):
                raise ValueError("catalog lists stations, addresses and organizations")
            for item in items:
                name = str(item["name"])
                if kind == "stations":
                    platforms = [{"id": str(p["id"]), "name": name,
                                  "geometry": {"centroid": wkt_point(float(p["lat"]), float(p["lon"]))}}
                                 for p in item.get("platforms", [])]
                    first = item.get("platforms") or [{"lat": 0, "lon": 0}]
                    extra[kind].append({"id": str(item.get("id", "0")), "name": name, "type": "station",
                                        "point": (float(first[0]["lat"]), float(first[0]["lon"])),
                                        "platforms": platforms})
                else:
                    lat, lon = float(item["lat"]), float(item["lon"])
                    entry = {"id": str(item.get("id", "0")), "name": name, "point": (lat, lon)}
                    if kind == "addresses":
                        entry["geometry"] = {"selection": wkt_point(lat, lon)}
                    extra[kind].append(entry)
        self.extra = extra

    @staticmethod
    def _find(entries, text, prefix):
        wanted = _normal(text)
        if prefix and wanted.startswith(prefix):
            wanted = wanted[len(prefix):].strip()
        if not wanted:
            return None
        for entry in entries:
            name = _normal(entry["name"])
            if name and (name in wanted or wanted in name):
                return entry
        return None

    @staticmethod
    def _result(item):
        if item is None:
            return {"meta": {"code": 404, "error": {"type": "itemNotFound",
                                                    "message": "Results not found"}}}
        return {"meta": {"code": 200}, "result": {"total": 1, "items": [item]}}

    def station(self, text):
        entry = self._find(self.extra["stations"] + self.stations, text, "остановка")
        if entry is None:
            return self._result(None)
        return self._result({"id": entry["id"], "name": entry["name"], "type": "station",
                             "platforms": entry["platforms"]})

    def address(self, text, fields):
        entry = self._find(self.extra["addresses"] + self.addresses, text, "адрес")
        if entry is None:
            return self._result(None)
        item = {"id": entry["id"], "name": entry["name"], "type": "building"}
        if "items.geometry.selection" in fields:
            item["geometry"] = entry["geometry"]
        return self._result(item)

    def organization(self, text, fields):
        entry = self._find(self.extra["organizations"] + self.organizations, text, "")
        if entry is None:
            return self._result(None)
        item = {"id": entry["id"], "name": entry["name"], "type": "branch"}
        if "items.point" in fields:
            item["point"] = {"lat": entry["point"][0], "lon": entry["point"][1]}
        return self._result(item)

    def _nearest_stop(self, point):
        return min(self.city.stops, key=lambda s: distance(point, to_degrees(s.x, s.y)))

    def route(self, query):
        """One route variant from the query's source to its target: a walk to
        the nearest stop, a ride to the stop nearest the target, a walk on."""
        source = (float(query["source"]["point"]["lat"]), float(query["source"]["point"]["lon"]))
        target = (float(query["target"]["point"]["lat"]), float(query["target"]["point"]["lon"]))
        board, alight = self._nearest_stop(source), self._nearest_stop(target)
        board_point, alight_point = to_degrees(board.x, board.y), to_degrees(alight.x, alight.y)

        def line(a, b):
            return [{"selection": "LINESTRING(%.6f %.6f, %.6f %.6f)" % (a[1], a[0], b[1], b[0])}]

        walk_in, ride, walk_out = (distance(source, board_point), distance(board_point, alight_point),
                                   distance(alight_point, target))
        minutes = int(round((walk_in + walk_out) / 80 + ride / 300)) + 1
        routes = [r for r in self.city.routes
                  if any(p in r.platform_places for p in board.platforms)]
        buses = [str(r.title) for r in routes if r.transport in (1, 8)][:3] or ["5"]
        trolleys = [str(r.title) for r in routes if r.transport == 2][:2]
        passage_routes = [{"subtype_name": "автобус", "names": buses}]
        if trolleys:
            passage_routes.append({"subtype_name": "троллейбус", "names": trolleys})
        return [{
            "ui_total_duration": "%d мин" % minutes,
            "transfer_comment": "без пересадок",
            "movements": [
                {"type": "walkway",
                 "waypoint": {"name": str(query["source"].get("name", "")),
                              "comment": "пешком %d м" % int(walk_in)},
                 "alternatives": [{"geometry": line(source, board_point)}]},
                {"type": "passage", "waypoint": {"name": board.title}, "routes": passage_routes,
                 "alternatives": [{"geometry": line(board_point, alight_point)}]},
                {"type": "walkway",
                 "waypoint": {"name": alight.title, "comment": "пешком %d м" % int(walk_out)},
                 "alternatives": [{"geometry": line(alight_point, target)}]},
                {"type": "finish", "waypoint": {"name": str(query["target"].get("name", ""))}},
            ],
        }]
