import QtQuick 2.8

// Client of the city transport information service. Once it has a platform
// id it finds the stop that owns the platform and the routes serving it, then
// asks for the platform's arrival forecast every 10 s. Every answered request
// leaves one health value in stateNotifier.busServiceState, which the
// watchdog counts.
Item {
    id: busStopInfo

    property string key: ("transitServiceKey" in config) ? config.transitServiceKey : ""
    property int platformId: 0

    property string busStopName: ""
    property double busStopLat: 0.0
    property double busStopLon: 0.0

    // route id (integer) -> {name, fromto, type}
    property var busStopRoutes: ({})
    // route id -> smallest "predict" of its vehicles, seconds
    property var forecasts: ({})
    // vehicle id -> {lat, lon, azimuth, routeid}
    property var vMarkers: ({})

    signal busStopInfoReceived()
    signal busStopRoutesReceived()
    signal busStopArrivalsReceived()

    QtObject {
        id: busStopState
        objectName: "busStopState"
        property bool isBusStopInfoReceived: false
        property bool isBusStopRoutesReceived: false
    }

    Timer {
        id: platformInfoRequestTimer
        objectName: "platformInfoRequestTimer"
        interval: 10000
        repeat: true
        triggeredOnStart: true
        onTriggered: {
            if (busStopState.isBusStopInfoReceived && busStopState.isBusStopRoutesReceived) {
                stop()
                return
            }
            if (!busStopState.isBusStopInfoReceived)
                getBusStopInfo()
            if (!busStopState.isBusStopRoutesReceived)
                getBusStopRoutes()
        }
    }

    Timer {
        id: forecastUpdateTimer
        objectName: "forecastUpdateTimer"
        interval: 10000
        repeat: true
        triggeredOnStart: true
        onTriggered: getArrivalForecast()
    }

    onPlatformIdChanged: {
        if (platformId <= 0)
            return
        busStopState.isBusStopInfoReceived = false
        busStopState.isBusStopRoutesReceived = false
        platformInfoRequestTimer.start()
    }

    function getVehicleType(typeTransport) {
        // Strict comparison on purpose: the service sends numbers, and a
        // numeric text is not one of its type codes.
        switch (typeTransport) {
        case 2: return "tbus"
        case 3: return "tram"
        case 8: return "shuttle"
        default: return "bus"
        }
    }

    // The configured cap on vehicles per route; a value that is not a whole
    // number of at least 1 falls back to the built-in 2.
    function vehiclesPerRoute() {
        var n = config.maxVehiclesPerRoute
        return (typeof n === "number" && n >= 1) ? Math.floor(n) : 2
    }

    function requestUrl(path, version) {
        return "https://" + config.transitServiceHost + path
                + "?v=" + version + "&key=" + key + "&format=json"
    }

    // A request that has not finished by then is given up. Without a limit
    // of its own, a request the service never answers (or answers a byte at
    // a time) would wait for ever, and once the few connections Qt opens to
    // one host are all held that way no later request would reach it.
    property int requestTimeout: 10000
    // The longest reply taken, in characters: a stop's forecast is a few
    // kilobytes, and a reply of any size would be held in memory and parsed
    // on the screen's own thread.
    readonly property int maxReplyLength: 4 * 1024 * 1024

    Component {
        id: requestDeadline
        Timer {
            interval: busStopInfo.requestTimeout
            running: true
        }
    }

    // One GET; onReply(status, body) runs once the request is answered. A
    // request without any HTTP answer, one given up after requestTimeout and
    // one whose reply grew beyond maxReplyLength all report status 0.
    function sendRequest(url, onReply) {
        // A deployment without the service's host has nowhere to ask: that
        // counts as a request that got no answer, and nothing leaves the
        // kiosk for a host named "undefined".
        if (!("transitServiceHost" in config)) {
            Qt.callLater(function() { onReply(0, "") })
            return
        }
        var request = new XMLHttpRequest()
        var settled = false
        var deadline = requestDeadline.createObject(busStopInfo)
        function settle(status, body) {
            if (settled)
                return
            settled = true
            deadline.destroy()
            onReply(status, body)
        }
        function giveUp() {
            if (settled)
                return
            settle(0, "")
            request.abort()
        }
        deadline.triggered.connect(giveUp)
        request.onreadystatechange = function() {
            if (settled)
                return
            var state = request.readyState
            if (state === XMLHttpRequest.DONE) {
                if (replyTooLong(request))
                    settle(0, "")
                else
                    settle(request.status, request.responseText)
            } else if (state === XMLHttpRequest.HEADERS_RECEIVED) {
                // Qt reads the reply on from its network reply once this call
                // has returned, so the request is not aborted inside it: at
                // the next call, or on the next turn of the event loop.
                if (replyTooLong(request))
                    Qt.callLater(giveUp)
            } else if (state === XMLHttpRequest.LOADING && replyTooLong(request)) {
                giveUp()
            }
        }
        request.open("GET", url)
        request.send()
    }

    // Whether the reply announces or has reached more than maxReplyLength.
    // A declared length is the body's own unless Qt inflates the body; a
    // reply without one says nothing of its size in advance, and its text
    // so far is measured.
    function replyTooLong(request) {
        var declared = parseInt(request.getResponseHeader("Content-Length"), 10)
        if (declared > maxReplyLength)
            return true
        if (request.readyState === XMLHttpRequest.HEADERS_RECEIVED)
            return false
        if (declared >= 0 && request.getResponseHeader("Content-Encoding") === "")
            return false
        return request.responseText.length > maxReplyLength
    }

    function writeHealth(value) {
        stateNotifier.busServiceState = value
    }

    // Parses an answered reply; gives the "data" array, or null after writing
    // the health value of a failed or empty answer.
    function replyData(functionName, status, body) {
        if (status !== 200) {
            console.log(functionName + "() response code " + status)
            writeHealth(-1)
            return null
        }
        var reply = JSON.parse(body)
        if (!("data" in reply)) {
            writeHealth(0)
            return null
        }
        return reply.data
    }

    function getBusStopInfo() {
        busStopName = ""
        sendRequest(requestUrl("/stop/list/all/", "0.3"), handleBusStopInfo)
    }

    function handleBusStopInfo(status, body) {
        var stops = replyData("getBusStopInfo", status, body)
        if (stops === null)
            return
        var found = false
        for (var i = 0; i < stops.length && !found; ++i) {
            var platforms = stops[i].platforms
            for (var j = 0; j < platforms.length; ++j) {
                // Loose equality: the id may come as a numeric text.
                if (platforms[j].id == platformId) {
                    busStopName = stops[i].title
                    busStopLat = platforms[j].lat
                    busStopLon = platforms[j].lng
                    found = true
                    break
                }
            }
        }
        if (!found) {
            writeHealth(0)
            return
        }
        busStopState.isBusStopInfoReceived = true
        forecastUpdateTimer.restart()
        writeHealth(1)
        busStopInfoReceived()
    }

    function getBusStopRoutes() {
        busStopRoutes = {}
        sendRequest(requestUrl("/route/platform/" + platformId, "0.5"), handleBusStopRoutes)
    }

    function handleBusStopRoutes(status, body) {
        var routes = replyData("getBusStopRoutes", status, body)
        if (routes === null)
            return
        for (var i = 0; i < routes.length; ++i) {
            var route = routes[i]
            busStopRoutes[parseInt(route.id, 10)] = {
                "name": String(route.title),
                "fromto": route.name_begin + " - " + route.name_end,
                "type": getVehicleType(route.type_transport)
            }
        }
        if (routes.length === 0) {
            writeHealth(0)
            return
        }
        busStopState.isBusStopRoutesReceived = true
        forecastUpdateTimer.restart()
        writeHealth(1)
        busStopRoutesReceived()
    }

    function getArrivalForecast() {
        if (!busStopState.isBusStopInfoReceived || !busStopState.isBusStopRoutesReceived)
            return
        forecasts = {}
        vMarkers = {}
        sendRequest(requestUrl("/forecast/platform/id/" + platformId, "0.5"), handleArrivalForecast)
    }

    function handleArrivalForecast(status, body) {
        var routes = replyData("getArrivalForecast", status, body)
        if (routes === null)
            return
        var vehicleCount = 0
        var cap = vehiclesPerRoute()
        for (var i = 0; i < routes.length; ++i) {
            var route = routes[i]
            if (!("marker" in route) || route.marker.length === 0)
                continue
            // A vehicle without a waiting time that is a finite number is no
            // forecast: the route shows as if the service had left it out.
            var timed = route.marker.filter(function(vehicle) {
                return typeof vehicle.predict === "number" && isFinite(vehicle.predict)
            })
            if (timed.length === 0)
                continue
            var soonest = timed.sort(function(a, b) { return a.predict - b.predict })
            soonest = soonest.slice(0, Math.min(soonest.length, cap))
            forecasts[route.id_alias] = soonest[0].predict
            for (var j = 0; j < soonest.length; ++j) {
                var vehicle = soonest[j]
                vMarkers[vehicle.id] = {
                    "lat": vehicle.lat,
                    "lon": vehicle.lng,
                    "azimuth": vehicle.azimuth,
                    "routeid": route.id_alias
                }
                ++vehicleCount
            }
        }
        writeHealth(vehicleCount > 0 ? 1 : 0)
        busStopArrivalsReceived()
    }
}
