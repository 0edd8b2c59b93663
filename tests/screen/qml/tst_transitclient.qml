import QtQuick 2.8
import QtTest 1.2
import "../../../kiosk/qml"

// The transit service client against canned replies: what it asks for, what
// it makes of each reply, which health value each answered request leaves.
TestCase {
    id: testCase
    name: "TransitClient"

    readonly property string key: "0123456789abcdef0123456789abcdef"
    readonly property string stopListPath: "/stop/list/all/"
    readonly property string routesPath: "/route/platform/483"
    readonly property string forecastPath: "/forecast/platform/id/483"

    Component {
        id: clientComponent
        BusStopInfoDvkModel {}
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function initTestCase() {
        consoleLog.listen()
    }

    function init() {
        network.reset()
        stateNotifier.reset()
        config.maxVehiclesPerRoute = 2
    }

    function makeClient(properties) {
        var client = createTemporaryObject(clientComponent, testCase, properties || {})
        var spies = {}
        var names = ["busStopInfoReceived", "busStopRoutesReceived", "busStopArrivalsReceived"]
        for (var i = 0; i < names.length; ++i)
            spies[names[i]] = createTemporaryObject(spyComponent, testCase,
                                                    { target: client, signalName: names[i] })
        return { client: client, spies: spies }
    }

    function stopList(stops) { return JSON.stringify({ data: stops }) }
    function platform(id, lat, lng) { return { id: id, lat: lat, lng: lng } }
    function route(id, title, typeTransport) {
        return { id: id, title: title, name_begin: "Vokzal", name_end: "Zavod",
                 type_transport: typeTransport }
    }
    function vehicle(id, predict) {
        return { id: id, predict: predict, lat: 55 + predict / 1000, lng: 37 + predict / 1000,
                 azimuth: predict % 360 }
    }

    function requestsTo(fragment) {
        return network.requests.filter(function(url) { return url.indexOf(fragment) !== -1 })
    }

    // A client that has found stop 483 with one route, ready to poll forecasts.
    function discoveredClient(forecastStatus, forecastBody, properties) {
        network.answer(stopListPath, 200, stopList([
            { title: "Ploshchad", platforms: [platform(483, 55.1, 37.2)] }]))
        network.answer(routesPath, 200, JSON.stringify({ data: [route("17", 17, 0)] }))
        if (forecastStatus !== undefined)
            network.answer(forecastPath, forecastStatus, forecastBody)
        var made = makeClient(properties)
        made.client.platformId = 483
        made.spies.busStopRoutesReceived.wait()
        tryVerify(function() { return made.spies.busStopInfoReceived.count === 1 })
        return made
    }

    function test_noRequestWithoutPositivePlatform_data() {
        return [{ tag: "zero", id: 0 }, { tag: "negative", id: -5 }]
    }

    function test_noRequestWithoutPositivePlatform(data) {
        var made = makeClient()
        made.client.platformId = data.id
        wait(50)
        compare(network.requests.length, 0)
        compare(stateNotifier.busServiceWrites.length, 0)
    }

    // Without a configured host nothing is sent; each request counts as one
    // that got no answer.
    function test_noHostConfigured() {
        var host = config.transitServiceHost
        delete config.transitServiceHost
        try {
            var made = makeClient()
            made.client.platformId = 483
            tryVerify(function() { return stateNotifier.busServiceWrites.length === 2 })
            compare(stateNotifier.busServiceWrites, [-1, -1])
            compare(network.requests.length, 0)
        } finally {
            config.transitServiceHost = host
        }
    }

    function test_discoveryRequests() {
        var made = makeClient()
        made.client.platformId = 483
        tryVerify(function() { return network.requests.length === 2 })
        compare(network.requests.sort(), [
            "https://transit.test/route/platform/483?v=0.5&key=" + key + "&format=json",
            "https://transit.test/stop/list/all/?v=0.3&key=" + key + "&format=json"])
    }

    function test_stopList_data() {
        return [
            { tag: "first of two stops owns the platform",
              status: 200, body: stopList([
                  { title: "Pervaya", platforms: [platform(12, 1, 1), platform(483, 55.5, 37.5)] },
                  { title: "Vtoraya", platforms: [platform(483, 56.5, 38.5)] }]),
              health: [1], found: true, name: "Pervaya", lat: 55.5, lon: 37.5 },
            { tag: "numeric text id matches",
              status: 200, body: stopList([{ title: "Tekst", platforms: [platform("483", 50, 30)] }]),
              health: [1], found: true, name: "Tekst", lat: 50, lon: 30 },
            { tag: "platform missing",
              status: 200, body: stopList([{ title: "Drugaya", platforms: [platform(484, 1, 1)] }]),
              health: [0], found: false },
            { tag: "no data member", status: 200, body: "{\"result\": \"ok\"}",
              health: [0], found: false },
            { tag: "HTTP 500", status: 500, body: "boom", health: [-1], found: false },
            { tag: "no HTTP answer", status: 0, body: "", health: [-1], found: false }
        ]
    }

    function test_stopList(data) {
        network.answer(stopListPath, data.status, data.body)
        var made = makeClient()
        made.client.platformId = 483
        tryVerify(function() { return stateNotifier.busServiceWrites.length === 1 })
        compare(stateNotifier.busServiceWrites, data.health)
        compare(made.spies.busStopInfoReceived.count, data.found ? 1 : 0)
        if (data.found) {
            compare(made.client.busStopName, data.name)
            compare(made.client.busStopLat, data.lat)
            compare(made.client.busStopLon, data.lon)
        } else {
            compare(made.client.busStopName, "")
        }
    }

    function test_typeWords_data() {
        return [
            { tag: "2 is a trolleybus", type: 2, word: "tbus" },
            { tag: "\"2\" as text is a bus", type: "2", word: "bus" },
            { tag: "3 is a tram", type: 3, word: "tram" },
            { tag: "8 is a shuttle", type: 8, word: "shuttle" },
            { tag: "0 is a bus", type: 0, word: "bus" },
            { tag: "absent is a bus", type: undefined, word: "bus" }
        ]
    }

    function test_typeWords(data) {
        network.answer(routesPath, 200, JSON.stringify({ data: [route("5", "5", data.type)] }))
        var made = makeClient()
        made.client.platformId = 483
        made.spies.busStopRoutesReceived.wait()
        compare(made.client.busStopRoutes[5].type, data.word)
    }

    function test_routeTable() {
        network.answer(routesPath, 200, JSON.stringify({ data: [
            route("31_0", 31, 2), route("7", "7k", 8), route("31_1", "31a", 3)] }))
        var made = makeClient()
        made.client.platformId = 483
        made.spies.busStopRoutesReceived.wait()
        compare(stateNotifier.busServiceWrites, [1])
        // Keyed by the integer that begins the id, in ascending order; a later
        // route with the same integer replaces the earlier one.
        compare(Object.keys(made.client.busStopRoutes), ["7", "31"])
        compare(made.client.busStopRoutes[7], { name: "7k", fromto: "Vokzal - Zavod", type: "shuttle" })
        compare(made.client.busStopRoutes[31], { name: "31a", fromto: "Vokzal - Zavod", type: "tram" })
    }

    function test_routeListFailures_data() {
        return [
            { tag: "empty list", status: 200, body: JSON.stringify({ data: [] }), health: 0 },
            { tag: "no data member", status: 200, body: "{}", health: 0 },
            { tag: "HTTP 404", status: 404, body: "", health: -1 }
        ]
    }

    // Without a route list no forecast is asked for, even though the stop is
    // known and the forecast timer runs.
    function test_routeListFailures(data) {
        network.answer(stopListPath, 200, stopList([{ title: "A", platforms: [platform(483, 1, 2)] }]))
        network.answer(routesPath, data.status, data.body)
        var made = makeClient()
        made.client.platformId = 483
        tryVerify(function() { return stateNotifier.busServiceWrites.length === 2 })
        compare(stateNotifier.busServiceWrites.sort(), [data.health, 1].sort())
        compare(made.spies.busStopRoutesReceived.count, 0)
        wait(50)
        compare(requestsTo("/forecast/").length, 0)
    }

    function test_forecastReduction_data() {
        return [
            { tag: "five vehicles, two kept", max: 2, kept: ["v60", "v120"] },
            { tag: "five vehicles, one kept", max: 1, kept: ["v60"] },
            { tag: "cap above the count keeps all", max: 9,
              kept: ["v60", "v120", "v180", "v240", "v300"] }
        ]
    }

    function test_forecastReduction(data) {
        config.maxVehiclesPerRoute = data.max
        var forecast = { data: [
            { id_alias: 17, marker: [vehicle("v300", 300), vehicle("v60", 60), vehicle("v240", 240),
                                     vehicle("v120", 120), vehicle("v180", 180)] },
            { id_alias: 23, marker: [] },
            { id_alias: 29 }] }
        var made = discoveredClient(200, JSON.stringify(forecast))
        made.spies.busStopArrivalsReceived.wait()
        compare(stateNotifier.busServiceWrites, [1, 1, 1])
        compare(made.client.forecasts, { "17": 60 })
        compare(Object.keys(made.client.vMarkers).sort(), data.kept.slice().sort())
        var sent = vehicle("v60", 60)
        compare(made.client.vMarkers["v60"],
                { lat: sent.lat, lon: sent.lng, azimuth: sent.azimuth, routeid: 17 })
    }

    function test_forecastWithoutVehicles() {
        var forecast = { data: [{ id_alias: 17, marker: [] }, { id_alias: 18 }] }
        var made = discoveredClient(200, JSON.stringify(forecast))
        made.spies.busStopArrivalsReceived.wait()
        compare(stateNotifier.busServiceWrites, [1, 1, 0])
        compare(made.client.forecasts, {})
        compare(made.client.vMarkers, {})
    }

    function test_failedForecast_data() {
        return [
            { tag: "HTTP 500", status: 500, body: "", health: -1 },
            { tag: "no HTTP answer", status: 0, body: "", health: -1 },
            { tag: "no data member", status: 200, body: "{\"error\": 1}", health: 0 }
        ]
    }

    function test_failedForecast(data) {
        var made = discoveredClient(data.status, data.body)
        tryVerify(function() { return stateNotifier.busServiceWrites.length === 3 })
        compare(stateNotifier.busServiceWrites[2], data.health)
        wait(50)
        compare(made.spies.busStopArrivalsReceived.count, 0)
    }

    // Once both pieces are known, the discovery timer's next tick stops it and
    // nothing more is asked about the stop.
    function test_discoveryStopsWhenComplete() {
        var made = discoveredClient(200, JSON.stringify({ data: [] }))
        var timer = findChild(made.client, "platformInfoRequestTimer")
        timer.interval = 20
        tryCompare(timer, "running", false)
        compare(requestsTo(stopListPath).length, 1)
        compare(requestsTo("/route/platform/").length, 1)
    }

    // A new platform id starts discovery again; the maps keep the old
    // content and no forecast goes out until both pieces have come.
    function test_platformChangeRediscovers() {
        var made = discoveredClient(200, JSON.stringify({ data: [
            { id_alias: 17, marker: [vehicle("v60", 60)] }] }))
        made.spies.busStopArrivalsReceived.wait()
        var forecastTimer = findChild(made.client, "forecastUpdateTimer")
        findChild(made.client, "platformInfoRequestTimer").interval = 20
        made.client.platformId = 900
        tryVerify(function() { return requestsTo("/route/platform/900").length > 0 })
        forecastTimer.interval = 20
        wait(100)
        compare(requestsTo("/forecast/platform/id/900").length, 0)
        compare(made.client.forecasts, { "17": 60 })
    }

    // A request that is not answered in time is given up as one that got no
    // HTTP answer: its log line, health -1, and no signal.
    function test_unansweredRequestGivenUp_data() {
        return [
            { tag: "stop list", answered: [routesPath], line: "getBusStopInfo() response code 0",
              health: [1, -1] },
            { tag: "route list", answered: [stopListPath], line: "getBusStopRoutes() response code 0",
              health: [1, -1] },
            { tag: "forecast", answered: [stopListPath, routesPath],
              line: "getArrivalForecast() response code 0", health: [1, 1, -1] }
        ]
    }

    function test_unansweredRequestGivenUp(data) {
        var replies = {}
        replies[stopListPath] = stopList([{ title: "A", platforms: [platform(483, 1, 2)] }])
        replies[routesPath] = JSON.stringify({ data: [route("17", 17, 0)] })
        // The others stay unanswered: the canned network answers none.
        data.answered.forEach(function(path) { network.answer(path, 200, replies[path]) })
        var lines = consoleLog.count(data.line)
        var made = makeClient({ requestTimeout: 300 })
        made.client.platformId = 483
        tryVerify(function() { return stateNotifier.busServiceWrites.length === data.health.length },
                  5000, "a health value for the unanswered request")
        compare(stateNotifier.busServiceWrites.slice().sort(), data.health.slice().sort())
        compare(consoleLog.count(data.line), lines + 1)
        compare(made.spies.busStopArrivalsReceived.count, 0)
    }

    // A reply beyond the bound is not taken: it counts as a request that got
    // no HTTP answer. One at the bound is taken as any other.
    function test_replyLength_data() {
        return [
            { tag: "one character beyond", extra: 1, health: -1, arrivals: 0 },
            { tag: "at the bound", extra: 0, health: 1, arrivals: 1 }
        ]
    }

    function test_replyLength(data) {
        var forecast = JSON.stringify({ data: [{ id_alias: 17, marker: [vehicle("v60", 60)] }],
                                        padding: "" })
        var bound = 4 * 1024 * 1024
        var body = forecast.slice(0, -2) + new Array(bound - forecast.length + data.extra + 1).join("x") + "\"}"
        compare(body.length, bound + data.extra)
        var lines = consoleLog.count("getArrivalForecast() response code 0")
        var made = discoveredClient(200, body)
        tryVerify(function() { return stateNotifier.busServiceWrites.length === 3 }, 10000)
        compare(stateNotifier.busServiceWrites[2], data.health)
        compare(consoleLog.count("getArrivalForecast() response code 0"), lines + (data.health < 0 ? 1 : 0))
        compare(made.spies.busStopArrivalsReceived.count, data.arrivals)
    }

    // A vehicle whose waiting time is not a finite number is no forecast:
    // its route counts only its other vehicles, and shows as left out when
    // it has none.
    function test_waitingTimeNotANumber_data() {
        return [
            { tag: "an object", predict: {} },
            { tag: "a text", predict: "abc" },
            { tag: "a numeric text", predict: "30" },
            { tag: "null", predict: null },
            { tag: "absent", predict: undefined },
            { tag: "a boolean", predict: true }
        ]
    }

    function test_waitingTimeNotANumber(data) {
        var odd = vehicle("odd", 30)
        var alone = vehicle("alone", 40)
        odd.predict = alone.predict = data.predict
        var made = discoveredClient(200, JSON.stringify({ data: [
            { id_alias: 17, marker: [odd, vehicle("v120", 120)] },
            { id_alias: 23, marker: [alone] }] }))
        made.spies.busStopArrivalsReceived.wait()
        compare(stateNotifier.busServiceWrites, [1, 1, 1])
        compare(made.client.forecasts, { "17": 120 })
        compare(Object.keys(made.client.vMarkers), ["v120"])
    }

    function test_onlyVehiclesWithoutWaitingTimes() {
        var made = discoveredClient(200, JSON.stringify({ data: [
            { id_alias: 17, marker: [{ id: "a", predict: "soon", lat: 1, lng: 2, azimuth: 0 }] }] }))
        made.spies.busStopArrivalsReceived.wait()
        compare(stateNotifier.busServiceWrites, [1, 1, 0])
        compare(made.client.forecasts, {})
        compare(made.client.vMarkers, {})
    }
}
