// Route search of the map page: finds a destination in the map service's
// catalogue, asks its route service for a public-transport route from the
// kiosk's stop, draws the first variant and lists its steps in the panel on
// the left for 30 seconds. The outcome of every route request goes to the
// screen over the state channel.

var routingGroup = null;
var routingViewTimer = null;
var routeResults = {};
var apiKey = "";
var routeRegion = "";
var catalogHost = null;

var routeQuery = {
    locale: "ru",
    source: null,
    target: null,
    purpose: "routeSearch",
    transport: ["bus", "shuttle_bus", "pedestrian"]
};

var routingTransitionListenerAdded = false;

DG.then(function () {
    routingGroup = DG.featureGroup();
});

window.addEventListener("load", function () {
    var query = getQueryParams();
    apiKey = query.mapCatalogKey;
    routeRegion = query.mapRouteRegion;
    catalogHost = serviceHost(query.mapCatalogHost);
    setRouteSrcLocation(query.routeSourceName, Number(query.routeSourceLat),
                        Number(query.routeSourceLon), query.routeSourceObjectId);
});

function makePlace(name, lat, lon, oid) {
    return { name: name, point: { lat: lat, lon: lon }, object_id: oid };
}

function setRouteSrcLocation(name, lat, lon, oid) {
    routeQuery.source = makePlace(name, lat, lon, oid);
}

function setRouteDstLocation(name, lat, lon, oid) {
    routeQuery.target = makePlace(name, lat, lon, oid);
}

// The first point of a WKT geometry, whatever its nesting.
function firstPoint(wkt) {
    var points = DG.Wkt.toLatLngs(wkt);
    while (Array.isArray(points))
        points = points[0];
    return DG.latLng(points.lat, points.lng);
}

// A request to the catalogue and route service, sent once the map API has
// come (it sends it). With no host configured, or no map API to send it with,
// nothing is sent: the request ends as one that found nothing (neither
// callback runs).
function catalogRequest(path, options) {
    if (catalogHost === null)
        return Promise.resolve();
    return mapApiSettled.then(function () {
        if (mapApiState !== "ready" || typeof DG.ajax !== "function")
            return undefined;
        return DG.ajax("https://" + catalogHost + path, options);
    });
}

function catalogSearch(path, query, errorText, onReply) {
    query.format = "json";
    query.key = apiKey;
    return catalogRequest(path, {
        type: "get",
        data: query,
        success: onReply,
        error: function (error) {
            console.log(errorText + error);
        }
    });
}

function searchStation(stationName, onReply) {
    return catalogSearch("/2.0/transport/station/search",
                         { q: stationName, page_size: 1, region_id: 1 },
                         "findStation() error. Response code ", onReply);
}

// The start of every route: the platform of the stop's catalogue station
// nearest to the stop, when one lies within 10 km, else the stop itself.
function setNearestPlatformAsSrcLocation(reply) {
    if (!reply.result || !reply.result.items || !reply.result.items.length)
        return;
    var item = reply.result.items[0];
    var point = thisStationLatLng;
    var id = "0";
    var nearest = 10000;
    var platforms = item.platforms || [];
    for (var i = 0; i < platforms.length; ++i) {
        var platformPoint = firstPoint(platforms[i].geometry.centroid);
        var distance = platformPoint.distanceTo(thisStationLatLng);
        if (distance < nearest) {
            nearest = distance;
            point = platformPoint;
            id = platforms[i].id;
        }
    }
    setRouteSrcLocation(item.name, point.lat, point.lng, id);
}

function findSrcStation(stationName) {
    return searchStation(stationName, setNearestPlatformAsSrcLocation);
}

// The first item of a catalogue reply when it holds `member`, else null; an
// empty list counts as none (a station without platforms gives no place).
function firstItemWith(reply, member) {
    if (!reply.result || !reply.result.items || !reply.result.items.length)
        return null;
    var item = reply.result.items[0];
    var value = item[member];
    if (!value || (Array.isArray(value) && value.length === 0))
        return null;
    return item;
}

function handleStationData(reply, handler) {
    var item = firstItemWith(reply, "platforms");
    if (!item)
        return;
    var platform = item.platforms[0];
    var point = firstPoint(platform.geometry.centroid);
    handler(item.name, point.lat, point.lng, platform.id);
}

function handleGeoLocationData(reply, handler) {
    var item = firstItemWith(reply, "geometry");
    if (!item)
        return;
    var point = firstPoint(item.geometry.selection);
    handler(item.name, point.lat, point.lng, item.id);
}

function handleOrganizationData(reply, handler) {
    var item = firstItemWith(reply, "point");
    if (item)
        handler(item.name, item.point.lat, item.point.lon, item.id);
}

function findStation(stationName, handler) {
    return searchStation(stationName, function (reply) {
        handleStationData(reply, handler);
    });
}

function findGeoLocation(geoLocationName, handler) {
    return catalogSearch("/2.0/geo/search",
                         { q: geoLocationName, sort: "relevance", page_size: 1, region_id: 1,
                           fields: "items.geometry.selection" },
                         "findGeoLocation() error. Response code ",
                         function (reply) { handleGeoLocationData(reply, handler); });
}

function findOrganization(organizationName, handler) {
    return catalogSearch("/2.0/catalog/branch/search",
                         { q: organizationName, page_size: 1, region_id: 1, fields: "items.point" },
                         "findOrganization() error. Response code ",
                         function (reply) { handleOrganizationData(reply, handler); });
}

// "остановка ..." is a stop, "адрес ..." an address, anything else an
// organisation; the word counts only where it stands alone at the start.
function findDstLocation(locationName, handler) {
    var text = locationName.toLowerCase();
    if (text.lastIndexOf("остановка") === 0)
        return findStation(locationName, handler);
    if (text.lastIndexOf("адрес") === 0)
        return findGeoLocation(locationName, handler);
    return findOrganization(locationName, handler);
}

function sendRouteState(state) {
    stateHandlerSocket.send("{ \"searchRouteState\": " + state + " }");
}

function routeRequestFailed(response) {
    console.log("Find route error. Response: " + response);
    sendRouteState(-1);
}

// The JSON text of a value from the service, cut to a length a log line can
// bear.
function shortJson(value) {
    var text = String(JSON.stringify(value));
    return text.length > 200 ? text.slice(0, 200) + "..." : text;
}

function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
}

// A list each of whose members passes `test`.
function isListOf(value, test) {
    return Array.isArray(value) && value.every(test);
}

// Absent and null are alike to the drawing and the panel.
function isOptional(value, test) {
    return value === undefined || value === null || test(value);
}

// A route reply is a list of route variants. Of the first, the one drawn,
// every member that the drawing and the panel read has the form they read;
// members they do not read may hold anything.
function isRouteReply(reply) {
    if (!isListOf(reply, isObject))
        return false;
    return reply.length === 0 || isOptional(reply[0].movements, function (movements) {
        return isListOf(movements, isMovement);
    });
}

function isMovement(movement) {
    return isObject(movement)
        && isObject(movement.waypoint)
        && (movement.type !== "passage" || isOptional(movement.routes, function (routes) {
            return isListOf(routes, function (route) {
                return isObject(route) && Array.isArray(route.names);
            });
        }))
        && isOptional(movement.alternatives, function (alternatives) {
            return isListOf(alternatives, isObject) && alternatives.length > 0
                && isListOf(alternatives[0].geometry, function (piece) {
                    return isObject(piece) && typeof piece.selection === "string";
                });
        });
}

function findRoute(dstName) {
    var place = null;
    var routed = false;
    findDstLocation(dstName, function (name, lat, lon, oid) {
        place = makePlace(name, lat, lon, oid);
    }).then(function () {
        if (!place)
            throw new Error("destination not found");
        setRouteDstLocation(place.name, place.point.lat, place.point.lon, place.object_id);
        return catalogRequest("/ctx/1.0/" + routeRegion + "/?key=" + encodeURIComponent(apiKey), {
            type: "post",
            data: JSON.stringify(routeQuery),
            success: function (reply) {
                // An answer that is no list of route variants (an error
                // object, a bare text) is a failed request, not a route.
                if (!isRouteReply(reply)) {
                    routeRequestFailed(shortJson(reply));
                    return;
                }
                routeResults = reply.length > 0 ? reply[0] : {};
                sendRouteState(1);
                routed = true;
            },
            error: function (error) {
                routeRequestFailed(JSON.stringify(error));
            }
        });
    }).then(function () {
        if (!routed)
            throw new Error("no route");
        showRoutingView();
        hideVehicles();
    }).catch(function () {
        console.log("ERROR TO FIND ROUTE");
    });
}

function routingPanel() {
    return document.getElementById("route_results");
}

function addTransitionListener() {
    if (routingTransitionListenerAdded)
        return;
    routingTransitionListenerAdded = true;
    routingPanel().addEventListener("transitionend", function () {
        map.invalidateSize(false);
        if (routingPanel().style.width !== "0px") {
            buildRoute();
        } else {
            showVehicles();
            map.setView(mapCenter, mapZoom);
        }
    });
}

function showRoutingView() {
    var panel = routingPanel();
    if (panel.style.width === "250px") {
        buildRoute();
    } else {
        addTransitionListener();
        panel.style.width = "250px";
        map.getContainer().style.left = "250px";
    }
    if (routingViewTimer !== null)
        clearTimeout(routingViewTimer);
    routingViewTimer = setTimeout(closeRoutingView, 30000);
}

function closeRoutingView() {
    routingViewTimer = null;
    routingGroup.removeFrom(map);
    routingGroup = DG.featureGroup();
    var panel = routingPanel();
    panel.innerHTML = "";
    panel.style.width = "0";
    map.getContainer().style.left = "0";
}

function routeMarker(point, image) {
    return DG.marker(DG.latLng(point.lat, point.lon), {
        icon: DG.icon({ iconUrl: "qrc:///img/" + image, iconSize: [28, 28] })
    });
}

function buildRoute() {
    routingGroup.removeFrom(map);
    routingGroup = DG.featureGroup();

    var movements = routeResults.movements || [];
    for (var i = 0; i < movements.length; ++i) {
        var movement = movements[i];
        if (!movement.alternatives)
            continue;
        var color = movement.type === "walkway" ? "#4e4e4e" : "#496bc3";
        var pieces = movement.alternatives[0].geometry;
        for (var j = 0; j < pieces.length; ++j) {
            // A white casing twice as wide under each line.
            var outer = DG.Wkt.geoJsonLayer(pieces[j].selection);
            outer.setStyle({ weight: 14, color: "#ffffff" });
            outer.addTo(routingGroup);
            var inner = DG.Wkt.geoJsonLayer(pieces[j].selection);
            inner.setStyle({ weight: 7, color: color });
            inner.addTo(outer);
        }
    }

    routeMarker(routeQuery.source.point, "pointA.png").addTo(routingGroup);
    routeMarker(routeQuery.target.point, "pointB.png").addTo(routingGroup);

    routingPanel().innerHTML = createMovementsList(routeResults);

    routingGroup.addTo(map);
    map.fitBounds(routingGroup.getBounds(), { animate: true });
}

function routeText(value) {
    return escapeHtml(value === undefined || value === null ? "" : String(value));
}

function createMovementsList(routeData) {
    var html = "<header class=\"routeResults__routeHeader\">"
        + "<div class=\"routeResults__routeHeaderWrap\">"
        + "<bdi class=\"routeResults__time\">" + routeText(routeData.ui_total_duration) + "</bdi>"
        + "<span class=\"routeResults__transfers\">" + routeText(routeData.transfer_comment) + "</span>"
        + "</div></header>"
        + "<ul style=\"margin:0;padding:0;list-style:none;\">";
    var movements = routeData.movements || [];
    for (var i = 0; i < movements.length; ++i)
        html += createMovementElement(movements[i]);
    return html + "</ul>";
}

function createMovementElement(movement) {
    var html = "<li class=\"routeResults__stepsItem\">"
        + "<div class=\"routeResults__stepsItemName\">" + routeText(movement.waypoint.name) + "</div>";
    if (movement.type === "passage") {
        var routes = movement.routes || [];
        for (var i = 0; i < routes.length; ++i) {
            var kind = String(routes[i].subtype_name);
            html += "<div class=\"routeResults__transports\">"
                + "<div class=\"routeResults__transportsName\">"
                + routeText(kind.charAt(0).toUpperCase() + kind.slice(1) + ":") + "</div>"
                + "<div class=\"routeResults__transportsItem\">" + routeText(routes[i].names.join(", "))
                + "</div></div>";
        }
    } else if (movement.waypoint.comment) {
        html += "<div class=\"routeResults__transports\">"
            + "<div class=\"routeResults__transportsName\">" + routeText(movement.waypoint.comment)
            + "</div></div>";
    }
    return html + "</li>";
}
