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

function setBusStopMarker(lat, lon, zoom, hOffset, vOffset) {
    DG.then(function () {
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

function updateVehiclesMarkers(markersJSON) {
    var markers = JSON.parse(markersJSON);
    // Until the map API is ready (and for good without it) there is no layer
    // to draw on.
    if (!vehiclesGroup)
        return;
    // The layer is rebuilt whole: the old group and its markers go with it.
    vehiclesGroup.removeFrom(map);
    vehiclesGroup = DG.featureGroup();

    for (var id in markers) {
        var vehicle = markers[id];
        if (!Object.prototype.hasOwnProperty.call(busStopRoutes, vehicle.routeid)) {
            console.log("Unknown route id " + vehicle.routeid);
            continue;
        }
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
