"""A simulated city for the stand-ins: stops with their platforms on a street
grid, routes of every vehicle type, and vehicles that drive round their
routes as time passes.

Everything is laid out from the seed, so one seed gives one city. Ids that a
test needs do not depend on the seed: the hub stop is stop 1 with the
platforms 1000 and 1001 (one per direction), served by the eight routes
`HUB_ROUTES`; platform 2 * n + 998 belongs to stop n.

Geometry works in metres on a plane around the city centre and is turned
into degrees at the edge. A vehicle's "azimuth" is its heading in degrees
counted anticlockwise from east (0 east, 90 north), the turn that the map
page applies to an image whose front faces right.
"""

import math
import random

CENTER_LAT = 56.3269
CENTER_LON = 44.0059
METRES_PER_DEGREE = 111320.0

HUB_STOP = 1
HUB_PLATFORMS = (1000, 1001)

# The vehicle types of the service's "type_transport": 1 bus, 2 trolleybus,
# 3 tram, 8 fixed-route minibus. A title that is a whole number comes as a
# JSON number, as the service gives plain route numbers.
HUB_ROUTES = (
    # alias, title, type_transport
    (105, 5, 1),
    (137, 37, 1),
    (152, "52а", 1),
    (203, 3, 2),
    (217, 17, 2),
    (301, 1, 3),
    (309, 9, 3),
    (845, "45т", 8),
)

SPEED = {1: 7.5, 2: 6.0, 3: 6.5, 8: 9.0}  # metres per second

# Forecasts look this far ahead; further vehicles are left out.
HORIZON = 45 * 60

_NAMES = (
    "Площадь Свободы", "Кремль", "Театральная", "Главпочтамт", "Улица Горького",
    "Сенная площадь", "Речной вокзал", "Парк культуры", "Московский вокзал",
    "Канавинский мост", "Ярмарка", "Бурнаковская", "Сормовский поворот",
    "Площадь Ленина", "Кинотеатр Россия", "Автозаводский парк", "Улица Белинского",
    "Оперный театр", "Больница № 5", "Стадион", "Рынок", "Библиотека",
    "Школа № 14", "Улица Ванеева", "Студенческая", "Медицинская", "Политехнический институт",
    "Лыковая дамба", "Мещерское озеро", "Гребной канал", "Верхние печёры",
    "Щербинки", "Кузнечиха", "Улица Бекетова", "Окский съезд", "Молитовский мост",
    "Детский мир", "Дворец спорта", "Зоопарк", "Цирк", "Университет", "Планетарий",
)
_STREETS = (
    "Садовая", "Лесная", "Полевая", "Речная", "Заречная", "Луговая", "Школьная",
    "Вокзальная", "Заводская", "Парковая", "Береговая", "Южная", "Северная",
    "Восточная", "Западная", "Рабочая", "Почтовая", "Торговая", "Мирная", "Новая",
)


def to_degrees(x, y):
    lat = CENTER_LAT + y / METRES_PER_DEGREE
    lon = CENTER_LON + x / (METRES_PER_DEGREE * math.cos(math.radians(CENTER_LAT)))
    return lat, lon


class Stop:
    def __init__(self, number, title, x, y):
        self.id = number
        self.title = title
        self.x, self.y = x, y
        # One platform per direction, on either side of the street.
        self.platforms = (2 * number + 998, 2 * number + 999)


class Route:
    """A route runs out along its stops and back, on one loop.

    Going out it stops at the first platform of each stop, coming back at the
    second; so each platform it serves has its place on the loop."""

    def __init__(self, alias, title, transport, stops, rng):
        self.alias = alias
        self.title = title
        self.transport = transport
        self.stops = stops
        points = [(s.x, s.y) for s in stops]
        self.loop = points + points[-2::-1]
        self.lengths = [0.0]
        for a, b in zip(self.loop, self.loop[1:]):
            self.lengths.append(self.lengths[-1] + math.dist(a, b))
        self.length = self.lengths[-1]
        self.speed = SPEED[transport] * rng.uniform(0.85, 1.15)
        # Places on the loop of the platforms served: out, then back.
        self.platform_places = {}
        last = len(stops) - 1
        for i, stop in enumerate(stops):
            if i < last:
                self.platform_places[stop.platforms[0]] = (self.lengths[i], 0)
            if i > 0:
                self.platform_places[stop.platforms[1]] = (self.lengths[2 * last - i], 1)
        count = rng.randint(3, 5)
        start = rng.uniform(0, self.length)
        self.vehicles = []
        for j in range(count):
            phase = (start + j * self.length / count + rng.uniform(-0.1, 0.1) * self.length / count)
            self.vehicles.append((alias * 100 + j + 1, phase % self.length))

    def position(self, place):
        """Point and heading at a distance along the loop."""
        place %= self.length
        i = 0
        while i + 2 < len(self.lengths) and self.lengths[i + 1] <= place:
            i += 1
        (ax, ay), (bx, by) = self.loop[i], self.loop[i + 1]
        span = self.lengths[i + 1] - self.lengths[i]
        t = (place - self.lengths[i]) / span if span else 0.0
        heading = math.degrees(math.atan2(by - ay, bx - ax)) % 360
        return ax + (bx - ax) * t, ay + (by - ay) * t, heading


class City:
    def __init__(self, seed=1, big=False):
        rng = random.Random(seed)
        side, spacing = (55, 300.0) if big else (7, 480.0)
        count = 3000 if big else 42
        half = side // 2
        # Grid places, the centre first so the hub is stop 1.
        places = sorted(((c, r) for c in range(-half, side - half) for r in range(-half, side - half)),
                        key=lambda p: (abs(p[0]) + abs(p[1]), p))[:count]
        self.stops = []
        self.grid = {}
        for n, (c, r) in enumerate(places, start=1):
            jitter = 0 if n == HUB_STOP else spacing * 0.12
            x = c * spacing + rng.uniform(-jitter, jitter)
            y = r * spacing + rng.uniform(-jitter, jitter)
            stop = Stop(n, self._title(n, rng), x, y)
            self.stops.append(stop)
            self.grid[(c, r)] = stop
        self.stop_by_id = {s.id: s for s in self.stops}
        self.platform_stop = {p: s for s in self.stops for p in s.platforms}

        self.routes = []
        hub_place = places[0]
        for alias, title, transport in HUB_ROUTES:
            self.routes.append(Route(alias, title, transport,
                                     self._walk(rng, hub_place, big), rng))
        # Further routes that keep clear of the hub, so the hub's eight stay eight.
        extra = 150 if big else 6
        alias = 400
        while len(self.routes) < len(HUB_ROUTES) + extra:
            start = rng.choice(places[1:])
            stops = self._walk(rng, start, big, through=False, avoid=hub_place)
            if len(stops) >= 3:
                alias += 1
                transport = rng.choice((1, 1, 2, 3, 8))
                self.routes.append(Route(alias, str(alias % 100 + 10 * (transport == 8)),
                                         transport, stops, rng))
        self.route_by_alias = {r.alias: r for r in self.routes}
        self.platform_routes = {}
        for route in self.routes:
            for platform in route.platform_places:
                self.platform_routes.setdefault(platform, []).append(route)
        served = [p for s in self.stops for p in s.platforms if p not in self.platform_routes]
        # A platform that no route serves: its route list is empty.
        self.idle_platform = served[0] if served else None

    def _title(self, n, rng):
        if n <= len(_NAMES):
            return _NAMES[n - 1]
        return "Улица %s, %d" % (rng.choice(_STREETS), n)

    def _walk(self, rng, start, big, through=True, avoid=None):
        """Stops of a route: a walk over neighbouring grid places that never
        comes back on itself; with `through`, it goes both ways from the
        start so the start lies inside the route."""
        length = rng.randint(12, 20) if big else rng.randint(4, 6)

        def extend(path, taken, steps):
            for _ in range(steps):
                c, r = path[-1]
                options = [(c + dc, r + dr) for dc, dr in ((1, 0), (-1, 0), (0, 1), (0, -1))
                           if (c + dc, r + dr) in self.grid and (c + dc, r + dr) not in taken
                           and (c + dc, r + dr) != avoid]
                if not options:
                    break
                nxt = rng.choice(options)
                path.append(nxt)
                taken.add(nxt)

        forward = [start]
        taken = {start}
        extend(forward, taken, length)
        if through:
            backward = [start]
            extend(backward, taken, length)
            path = backward[:0:-1] + forward
        else:
            path = forward
        return [self.grid[p] for p in path]

    # Replies' contents. `names` holds the texts a test has put in place of
    # stop titles ("stops", by stop id) and route titles ("routes", by alias).

    def stop_list(self, names):
        stop_names = names.get("stops", {})
        data = []
        for stop in self.stops:
            platforms = []
            for side, platform in enumerate(stop.platforms):
                lat, lon = to_degrees(stop.x + (12 if side else -12), stop.y + (-8 if side else 8))
                platforms.append({"id": platform, "lat": round(lat, 6), "lng": round(lon, 6)})
            data.append({"id": stop.id, "title": stop_names.get(str(stop.id), stop.title),
                         "platforms": platforms})
        return data

    def route_list(self, platform, names):
        stop_names = names.get("stops", {})
        route_names = names.get("routes", {})

        def title_of(stop):
            return stop_names.get(str(stop.id), stop.title)

        data = []
        for route in sorted(self.platform_routes.get(platform, []), key=lambda r: r.alias):
            _, direction = route.platform_places[platform]
            first, last = route.stops[0], route.stops[-1]
            if direction:
                first, last = last, first
            data.append({
                "id": "%d_%d" % (route.alias, direction),
                "title": route_names.get(str(route.alias), route.title),
                "name_begin": title_of(first),
                "name_end": title_of(last),
                "type_transport": route.transport,
            })
        return data

    def forecast(self, platform, now):
        data = []
        for route in sorted(self.platform_routes.get(platform, []), key=lambda r: r.alias):
            place, _ = route.platform_places[platform]
            markers = []
            for vehicle, phase in route.vehicles:
                at = (phase + route.speed * now) % route.length
                predict = ((place - at) % route.length) / route.speed
                if predict > HORIZON:
                    continue
                x, y, heading = route.position(at)
                lat, lon = to_degrees(x, y)
                markers.append({"id": vehicle, "predict": int(round(predict)),
                                "lat": round(lat, 6), "lng": round(lon, 6),
                                "azimuth": int(round(heading)) % 360})
            entry = {"id_alias": route.alias}
            if markers:
                # The service lists vehicles in no particular order.
                markers.sort(key=lambda m: m["id"])
                entry["marker"] = markers
            data.append(entry)
        return data

    def summary(self):
        """What a test needs to know of the city."""
        return {
            "center": {"lat": CENTER_LAT, "lng": CENTER_LON},
            "hubStop": HUB_STOP,
            "hubPlatforms": list(HUB_PLATFORMS),
            "idlePlatform": self.idle_platform,
            "stops": len(self.stops),
            "platforms": len(self.platform_stop),
            "hubRoutes": [{"id": r.alias, "title": r.title, "type_transport": r.transport}
                          for r in self.routes if HUB_PLATFORMS[0] in r.platform_places],
        }
