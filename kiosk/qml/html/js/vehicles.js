// Stop and vehicle markers of the map page. The screen calls these functions
// with one-call scripts; they run in the order issued.

var map;
var vehiclesVisible;
var vehiclesGroup;
var busStopGroup;
var busStopRoutes = {};
var vehiclesScaleFactor = 100;
var mapZoom;
var thisStationLatLng;
var mapCenter;
var stateHandlerSocket;

DG.then(function () {
    vehiclesVisible = true;
    vehiclesGroup = DG.featureGroup();
    busStopGroup = DG.featureGroup();
});

// Texts of the route table come from an outside service: they go into the
// icon's HTML only as character references.
function escapeHtml(text) {
    return String(text)
        .replace(/&/g, "&amp;")
        .replace(/</g, "&lt;")
        .replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;")
        .replace(/'/g, "&#39;");
}

function setBusStopRoutes(routes) {
    busStopRoutes = JSON.parse(routes);
}

function setVehiclesScaleFactor(scaleFactor) {
    vehiclesScaleFactor = scaleFactor * 100;
}

// A number of the screen's settings, or `otherwise` when the setting holds
// none (absent from the deployment, or not a number).
function numberOr(value, otherwise) {
    return typeof value === "number" && isFinite(value) ? value : otherwise;
}

// Without a zoom the view keeps the one it has; without an offset the stop
// stands in the middle of the map on that axis.
function setBusStopMarker(lat, lon, zoom, hOffset, vOffset) {
    hOffset = numberOr(hOffset, 0);
    vOffset = numberOr(vOffset, 0);
    DG.then(function () {
        zoom = numberOr(zoom, map.getZoom());
        mapZoom = zoom;
        thisStationLatLng = DG.latLng(lat, lon);
        DG.marker(thisStationLatLng, {
            icon: DG.icon({ iconUrl: "qrc:///img/bus_stop.png", iconSize: [40, 40] })
        }).addTo(busStopGroup);
        busStopGroup.addTo(map);
        map.setView(thisStationLatLng, zoom, { animate: false });

        // Once the view has settled, shift it so that the stop stands at its
        // offset from the middle of the map.
        setTimeout(function () {
            var container = map.getContainer();
            var hCenter = container.clientWidth / 2 - hOffset;
            var vCenter = container.clientHeight / 2 - vOffset;
            mapCenter = map.containerPointToLatLng([hCenter, vCenter]);
            map.setView(mapCenter, map.getZoom(), { animate: false });
        }, 1000);
    });
}

function vehicleIcon(vehicle, route) {
    var angle = 360 - vehicle.azimuth;
    var style = "width: " + vehiclesScaleFactor + "%; transform:rotate(" + angle + "deg); ";
    var image = "qrc:///img/" + escapeHtml(route.type) + ".png";
    return DG.divIcon({
        className: "vehimg",
        iconSize: [30, 8],
        // There is no tram picture: a missing image hides itself rather
        // than show a broken-image sign, and the route number stays.
        html: '<img style="' + style + '" src="' + image + '"'
            + ' onerror="this.style.visibility=\'hidden\'">\n'
            + '<div class="veh-route-text">' + escapeHtml(route.name) + "</div>"
    });
}

// The table that came before the map API was ready, drawn once it is; only
// the latest one is kept.
var vehiclesWaiting = null;

function updateVehiclesMarkers(markersJSON) {
    var markers = JSON.parse(markersJSON);
    // Until the map API is ready (and for good without it) there is no layer
    // to draw on.
    if (!vehiclesGroup) {
        if (vehiclesWaiting === null) {
            DG.then(function () {
                var waiting = vehiclesWaiting;
                vehiclesWaiting = null;
                drawVehicles(waiting);
            });
        }
        vehiclesWaiting = markers;
        return;
    }
    drawVehicles(markers);
}

// A vehicle's place is two finite numbers; a vehicle without one is left out.
function hasPlace(vehicle) {
    return typeof vehicle.lat === "number" && isFinite(vehicle.lat)
        && typeof vehicle.lon === "number" && isFinite(vehicle.lon);
}

function drawVehicles(markers) {
    // The layer is rebuilt whole: the old group and its markers go with it.
    vehiclesGroup.removeFrom(map);
    vehiclesGroup = DG.featureGroup();

    for (var id in markers) {
        var vehicle = markers[id];
        if (vehicle === null || typeof vehicle !== "object")
            continue;
        if (!Object.prototype.hasOwnProperty.call(busStopRoutes, vehicle.routeid)) {
            console.log("Unknown route id " + vehicle.routeid);
            continue;
        }
        if (!hasPlace(vehicle))
            continue;
        var route = busStopRoutes[vehicle.routeid];
        DG.marker(DG.latLng(vehicle.lat, vehicle.lon), { icon: vehicleIcon(vehicle, route) })
            .addTo(vehiclesGroup);
    }

    if (vehiclesVisible)
        vehiclesGroup.addTo(map);
}

function hideVehicles() {
    vehiclesVisible = false;
    vehiclesGroup.removeFrom(map);
    busStopGroup.removeFrom(map);
}

function showVehicles() {
    vehiclesVisible = true;
    vehiclesGroup.addTo(map);
    busStopGroup.addTo(map);
}
