// Shared by the Quick Tests of the main window's overlays: the overlays'
// parts, found by their kind (they have no object names), and where they are
// drawn.
.pragma library

// The children of `item` that have both properties, in declaration order.
function childrenWith(item, first, second) {
    var found = []
    for (var i = 0; i < item.children.length; ++i) {
        if (item.children[i][first] !== undefined && item.children[i][second] !== undefined)
            found.push(item.children[i])
    }
    return found
}

// An `Image` has `sourceSize` and `fillMode`, a `Text` `lineCount` and `font`.
function imagesOf(item) { return childrenWith(item, "sourceSize", "fillMode") }
function textsOf(item) { return childrenWith(item, "lineCount", "font") }

// The window's map view: the one item with the route search.
function mapViewOf(window) {
    var items = window.contentItem.children
    for (var i = 0; i < items.length; ++i) {
        if (typeof items[i].findRoute === "function")
            return items[i]
    }
    return null
}

// Sizes and places of the overlays' parts, in window coordinates: each
// icon's size and how far its centre lies above the middle of the map area,
// and the point sizes of the texts.
function geometry(window, emergencyCallView, speechButtonView) {
    var map = mapViewOf(window)
    var mapMiddle = map.mapToItem(window.contentItem, 0, map.height / 2).y
    function icon(image) {
        var centre = image.mapToItem(window.contentItem, image.width / 2, image.height / 2)
        return { width: image.width, height: image.height,
                 sourceWidth: image.sourceSize.width, sourceHeight: image.sourceSize.height,
                 above: mapMiddle - centre.y, horizontalOffset: centre.x - window.contentItem.width / 2 }
    }
    var voiceTexts = textsOf(speechButtonView)
    return {
        emergencyIcon: icon(imagesOf(emergencyCallView)[0]),
        voiceIcon: icon(imagesOf(speechButtonView)[0]),
        emergencyText: textsOf(emergencyCallView)[0].font.pointSize,
        voiceInstructions: voiceTexts[0].font.pointSize,
        voiceWarning: voiceTexts[1].font.pointSize
    }
}

// Where `actual` differs from `expected` (objects of numbers, nested) by
// more than half a pixel, which is what anchoring to whole pixels may leave.
function mismatches(actual, expected, path) {
    var found = []
    for (var key in expected) {
        var where = (path ? path + "." : "") + key
        if (typeof expected[key] === "object")
            found = found.concat(mismatches(actual[key] || {}, expected[key], where))
        else if (!(Math.abs(actual[key] - expected[key]) <= 0.5))
            found.push(where + ": " + actual[key] + " instead of " + expected[key])
    }
    return found
}
