import QtQuick 2.8
import QtTest 1.2
import "overlays.js" as Overlays

// The overlays of the real main window with the board's scale factor 1.5
// (this file has an engine and a configuration of its own).
TestCase {
    id: testCase
    name: "ScaledOverlays"
    when: windowShown

    property var window: null

    function initTestCase() {
        config.scheduleScaleFactor = 1.5
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(testCase)
        verify(window)
        // The window lays out its items once it is on the screen.
        tryCompare(window.contentItem, "width", window.width)
    }

    function cleanupTestCase() {
        window.destroy()
    }

    // Icons 375 pixels square with their centres 150 pixels above the middle
    // of the map area; the emergency text at 36 points, the voice-search
    // instructions at 24 and its warning at 27.
    function test_geometry() {
        var emergency = findChild(window, "emergencyCallView")
        var voice = findChild(window, "speechButtonView")
        var icon = { width: 375, height: 375, sourceWidth: 375, sourceHeight: 375, above: 150,
                     horizontalOffset: 0 }
        compare(Overlays.mismatches(Overlays.geometry(window, emergency, voice),
                                    { emergencyIcon: icon, voiceIcon: icon, emergencyText: 36,
                                      voiceInstructions: 24, voiceWarning: 27 }), [])
    }

    // At this scale the instructions' lines are wider than the panel: they
    // wrap within it, as the emergency text does, and none runs off an edge.
    function test_textsWithinThePanels() {
        var emergency = findChild(window, "emergencyCallView")
        var voice = findChild(window, "speechButtonView")
        emergency.state = "initial"
        var texts = [{ panel: emergency, text: Overlays.textsOf(emergency)[0] },
                     { panel: voice, text: Overlays.textsOf(voice)[0] }]
        for (var i = 0; i < texts.length; ++i) {
            var panel = texts[i].panel
            var text = texts[i].text
            var left = text.mapToItem(panel, 0, 0).x
            verify(left >= -0.5 && left + text.width <= panel.width + 0.5,
                   panel.objectName + ": text from " + left + " to " + (left + text.width)
                   + " in a panel of " + panel.width)
            verify(text.paintedWidth <= text.width + 0.5,
                   panel.objectName + ": " + text.paintedWidth + " painted in a text " + text.width
                   + " wide")
        }
        emergency.state = "disconnected"
    }
}
