import QtQuick 2.8
import QtMultimedia 5.8
import QtTest 1.2
import "overlays.js" as Overlays

// The emergency-call and voice-search overlays of the real main window and
// the window's handlers on the emergency caller, the speech button and the
// advertisement player, driven through the stand-ins of the caller and the
// button.
TestCase {
    id: testCase
    name: "Overlays"
    when: windowShown

    property var window: null
    property var emergency: null
    property var voice: null
    property var player: null
    property var mapView: null
    property var webView: null
    // Every change of an overlay's z, with the time it happened:
    // { who: "emergency" or "voice", z, at }.
    property var zChanges: []

    readonly property string initialText: "Вы собираетесь позвонить на номер \"112\".<br>"
                                          + "Для вызова экстренных служб<br>"
                                          + "продолжайте удерживать кнопку нажатой<br>"
                                          + "до ответа оператора."
    readonly property string warning: "Объект не найден, повторите попытку"

    Connections {
        target: testCase.emergency
        function onZChanged() { testCase.zChanges.push({ who: "emergency", z: testCase.emergency.z, at: Date.now() }) }
    }

    Connections {
        target: testCase.voice
        function onZChanged() { testCase.zChanges.push({ who: "voice", z: testCase.voice.z, at: Date.now() }) }
    }

    function initTestCase() {
        consoleLog.listen()
        // One long clip, due all day: the test's own tick queues it.
        advertismentSchedule.push({ startTime: "00:00", endTime: "23:59", intervalSeconds: 86000,
                                    movieName: longClip })
        // The stand-ins serve every test file: only this window's calls count.
        speechButton.reset()
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(testCase)
        emergency = findChild(window, "emergencyCallView")
        voice = findChild(window, "speechButtonView")
        player = findChild(window, "advertismentPlayer")
        verify(emergency && voice && player)
        player.scheduleTimeChecker.stop()
        mapView = Overlays.mapViewOf(window)
        verify(mapView)
        for (var i = 0; i < mapView.children.length; ++i) {
            if (typeof mapView.children[i].runJavaScript === "function")
                webView = mapView.children[i]
        }
        verify(webView)
        // Nothing is called at start: both button sources start enabled.
        compare(speechButton.enabledCalls, [])
        compare(emergency.z, 0)
        compare(voice.z, 0)
        compare(emergency.state, "disconnected")
        // Under the map page they are not drawn at all.
        verify(!emergency.visible)
        verify(!voice.visible)
    }

    function cleanupTestCase() {
        window.destroy()
    }

    function init() {
        emergency.hide()
        voice.hide()
        speechButton.setRecording(false)
        speechButton.reset()
        stateNotifier.reset()
        zChanges = []
    }

    // The transit service client: the one child of the window with a
    // platform id.
    function transitClient() {
        var items = window.contentItem.children
        for (var i = 0; i < items.length; ++i) {
            if (items[i].platformId !== undefined)
                return items[i]
        }
        return null
    }

    // Each load of the map page hands the configured platform to the
    // transit client; without one the board stays empty, and the log says
    // nothing about it.
    function test_platformAtMapLoad_data() {
        return [
            { tag: "absent", present: false, value: undefined, platformId: 0 },
            { tag: "null", present: true, value: null, platformId: 0 },
            { tag: "a number", present: true, value: 483, platformId: 483 }
        ]
    }

    function test_platformAtMapLoad(data) {
        var client = transitClient()
        verify(client)
        var configured = config.stationPlatformId
        // The page's own load may have handed it the platform already.
        var platformBefore = client.platformId
        client.platformId = 0
        if (data.present)
            config.stationPlatformId = data.value
        else
            delete config.stationPlatformId
        var linesBefore = consoleLog.lines.length
        try {
            mapView.mapLoaded()
            compare(client.platformId, data.platformId)
        } finally {
            config.stationPlatformId = configured
            client.platformId = platformBefore
        }
        compare(consoleLog.lines.slice(linesBefore).filter(function (line) {
            return line.indexOf("main.qml") >= 0
        }), [])
    }

    function callImage() { return Overlays.imagesOf(emergency)[0] }
    function callText() { return Overlays.textsOf(emergency)[0] }
    function micImage() { return Overlays.imagesOf(voice)[0] }
    function voiceInstructions() { return Overlays.textsOf(voice)[0] }
    function voiceWarning() { return Overlays.textsOf(voice)[1] }

    // The emergency overlay's timer: the one 15 s timer among its objects.
    function showTimer() {
        for (var i = 0; i < emergency.resources.length; ++i) {
            if (emergency.resources[i].interval === 15000)
                return emergency.resources[i]
        }
        return null
    }

    // The window's own root item has no size of its own to grab at.
    function saveScreenshot(item, name) {
        var saved = false
        verify(item.grabToImage(function (result) {
            saved = result.saveToFile(screenshotDir + "/" + name + ".png")
        }, Qt.size(item === window.contentItem ? window.width : item.width,
                   item === window.contentItem ? window.height : item.height)))
        tryVerify(function () { return saved }, 10000, "screenshot " + name + " saved")
    }

    // How many of the window's pixels in `item`'s rectangle (sampled every
    // 4 pixels) match `test`, as the window draws them now.
    function countPixels(item, test) {
        var image = grabImage(window.contentItem)
        var rect = item.mapToItem(window.contentItem, 0, 0, item.width, item.height)
        var count = 0
        for (var y = Math.ceil(rect.y); y < rect.y + rect.height; y += 4) {
            for (var x = Math.ceil(rect.x); x < rect.x + rect.width; x += 4) {
                if (test(image.pixel(x, y)))
                    ++count
            }
        }
        return count
    }

    function isRed(color) { return color.r > 0.8 && color.g < 0.3 && color.b < 0.3 }

    function test_emergencyStates_data() {
        return [
            { tag: "initial", text: initialText, image: "qrc:/img/call_init.svg", lines: 4 },
            { tag: "calling", text: "Ожидание отета...", image: "qrc:/img/calling.svg", lines: 1 },
            { tag: "connected", text: "Говорите", image: "qrc:/img/calling.svg", lines: 1 },
            { tag: "disconnected", text: "", image: "qrc:/img/call_init.svg", lines: 1 }
        ]
    }

    function test_emergencyStates(data) {
        emergency.state = data.tag
        compare(callText().text, data.text)
        compare(String(callImage().source), data.image)
        tryCompare(callImage(), "status", Image.Ready)
        // The <br> tags make lines of rich text; a line too long for the
        // panel wraps within it.
        verify(callText().lineCount >= data.lines,
               "lines: " + callText().lineCount + ", at least " + data.lines)
        verify(callText().contentWidth <= emergency.width,
               "text " + callText().contentWidth + " wide in a panel of " + emergency.width)
        emergency.z = 5
        saveScreenshot(emergency, "emergency_" + data.tag)
    }

    // show() raises the overlay and opens the instructions only from
    // "disconnected"; hide() puts it under everything.
    function test_emergencyShowAndHide_data() {
        return [
            { tag: "from disconnected", before: "disconnected", after: "initial" },
            { tag: "from calling", before: "calling", after: "calling" },
            { tag: "from connected", before: "connected", after: "connected" }
        ]
    }

    function test_emergencyShowAndHide(data) {
        emergency.state = data.before
        emergency.show()
        compare(emergency.z, 5)
        verify(emergency.visible)
        compare(emergency.state, data.after)
        compare(showTimer().running, data.after === "initial")
        emergency.hide()
        compare(emergency.z, -2)
        verify(!emergency.visible)
        compare(emergency.state, "disconnected")
        verify(!showTimer().running)
    }

    function test_voiceShowAndHide() {
        voice.warningText = warning
        voice.show()
        compare(voice.z, 2)
        verify(voice.visible)
        compare(voice.warningText, "")
        voice.warningText = warning
        voice.hide()
        compare(voice.z, 0)
        verify(!voice.visible)
        compare(voice.warningText, "")
    }

    // Each row: whether the overlay was shown and in which state, the call
    // state the caller reports, and the state, z and timer after it. A call
    // state never raises the overlay.
    function test_callStates_data() {
        return [
            { tag: "CALLING while hidden", shown: false, before: "disconnected", report: "CALLING",
              after: "calling", z: -2 },
            { tag: "CONFIRMED while hidden", shown: false, before: "disconnected", report: "CONFIRMED",
              after: "connected", z: -2 },
            { tag: "DISCONNCTD while hidden", shown: false, before: "disconnected", report: "DISCONNCTD",
              after: "disconnected", z: -2 },
            { tag: "CALLING after the press", shown: true, before: "initial", report: "CALLING",
              after: "calling", z: 5 },
            { tag: "CONFIRMED while calling", shown: true, before: "calling", report: "CONFIRMED",
              after: "connected", z: 5 },
            { tag: "DISCONNCTD while connected", shown: true, before: "connected", report: "DISCONNCTD",
              after: "disconnected", z: -2 },
            { tag: "DISCONNCTD while calling", shown: true, before: "calling", report: "DISCONNCTD",
              after: "disconnected", z: -2 },
            { tag: "DISCONNCTD in the instructions", shown: true, before: "initial", report: "DISCONNCTD",
              after: "disconnected", z: -2 },
            { tag: "EARLY changes nothing", shown: true, before: "initial", report: "EARLY",
              after: "initial", z: 5 },
            { tag: "CONNECTING changes nothing", shown: true, before: "calling", report: "CONNECTING",
              after: "calling", z: 5 },
            { tag: "NULL changes nothing", shown: true, before: "connected", report: "NULL",
              after: "connected", z: 5 },
            { tag: "empty text changes nothing", shown: true, before: "initial", report: "",
              after: "initial", z: 5 },
            { tag: "a state's own name changes nothing", shown: true, before: "initial", report: "calling",
              after: "initial", z: 5 },
            { tag: "CONFIRMED with a blank changes nothing", shown: true, before: "calling",
              report: "CONFIRMED ", after: "calling", z: 5 }
        ]
    }

    function test_callStates(data) {
        if (data.shown)
            emergencyCaller.press()
        emergency.state = data.before
        emergencyCaller.reportCallState(data.report)
        compare(emergency.state, data.after)
        compare(emergency.z, data.z)
        // Only the instructions go away by themselves.
        compare(showTimer().running, data.after === "initial")
    }

    function test_abortedHidesTheCall_data() {
        return [ { tag: "initial" }, { tag: "calling" }, { tag: "connected" } ]
    }

    function test_abortedHidesTheCall(data) {
        emergencyCaller.press()
        emergency.state = data.tag
        emergencyCaller.abort()
        compare(emergency.state, "disconnected")
        compare(emergency.z, -2)
    }

    // The voice-search button during a call: the caller hangs up (aborted)
    // and the button reports its press.
    function test_voiceButtonDuringACall() {
        emergencyCaller.press()
        emergencyCaller.reportCallState("CALLING")
        emergencyCaller.reportCallState("CONFIRMED")
        compare(emergency.state, "connected")
        emergencyCaller.abort()
        speechButton.press()
        compare(emergency.z, -2)
        compare(emergency.state, "disconnected")
        compare(voice.z, 2)
        verify(voice.z > emergency.z && voice.z > 0)
    }

    // The emergency button while the voice overlay is shown: the emergency
    // overlay is drawn over it. Its red handset (in "calling") is seen in
    // the window only while it is on top: the voice overlay's picture is
    // black on white.
    function test_emergencyOverTheVoiceOverlay() {
        speechButton.press()
        emergencyCaller.press()
        emergencyCaller.reportCallState("CALLING")
        compare(voice.z, 2)
        compare(emergency.z, 5)
        tryCompare(callImage(), "status", Image.Ready)
        verify(countPixels(callImage(), isRed) > 50, "the red handset is seen")
        emergency.hide()
        compare(countPixels(callImage(), isRed), 0)
    }

    function test_registrationReports() {
        emergencyCaller.reportRegistration(0)
        emergencyCaller.reportRegistration(0)
        emergencyCaller.reportRegistration(-1)
        emergencyCaller.reportRegistration(-1)
        emergencyCaller.reportRegistration(0)
        // Every report is a write, also of an unchanged value.
        compare(stateNotifier.n112Writes, [0, 0, -1, -1, 0])
        compare(stateNotifier.speechRecognitionWrites, [])
    }

    // Runs `script` in the map page and gives its result.
    function pageResult(script) {
        var done = false, result
        webView.runJavaScript(script, function (value) { result = value; done = true })
        tryVerify(function () { return done }, 20000, "the page ran " + script)
        return result
    }

    // A recognised destination hides the overlay, reaches the map page's
    // route search each time, and counts as a success.
    function test_recognizedDestination() {
        tryVerify(function () { return !webView.loading && webView.loadProgress === 100 }, 60000,
                  "map page loaded")
        compare(pageResult("window.findRouteNames = [];"
                           + "(function () {"
                           + "  var search = window.findRoute;"
                           + "  window.findRoute = function (name) {"
                           + "    window.findRouteNames.push(name); return search(name); };"
                           + "})(); typeof window.findRoute"), "function")
        var names = ["Кремль", "остановка \"Парк\" \\ 'Депо'"]
        for (var i = 0; i < names.length; ++i) {
            speechButton.press()
            compare(voice.z, 2)
            speechButton.recognize(names[i])
            compare(voice.z, 0)
        }
        tryVerify(function () {
            return pageResult("JSON.stringify(window.findRouteNames)") === JSON.stringify(names)
        }, 20000, "both searches reached the page")
        compare(stateNotifier.speechRecognitionWrites, [1, 1])
    }

    // Refused unsent (too short, silent, too long, no service configured) the
    // passenger sees the same warning, but only what the service did goes
    // into the health record: taps alone never make the watchdog restart us.
    function test_unrecognizedSpeech_data() {
        return [
            { tag: "the service heard nothing", asked: true, writes: [-1] },
            { tag: "refused without asking the service", asked: false, writes: [] }
        ]
    }

    function test_unrecognizedSpeech(data) {
        speechButton.press()
        var before = consoleLog.count("UNRECOGNIZED")
        speechButton.failRecognition(data.asked)
        compare(consoleLog.count("UNRECOGNIZED"), before + 1)
        compare(voice.warningText, warning)
        compare(voiceWarning().text, warning)
        verify(Qt.colorEqual(voiceWarning().color, "red"))
        // Under the instructions, and the overlay stays up.
        verify(voiceWarning().y >= voiceInstructions().y + voiceInstructions().height)
        compare(voice.z, 2)
        compare(stateNotifier.speechRecognitionWrites, data.writes)
        if (data.asked)
            saveScreenshot(voice, "voice_warning")

        speechButton.press()
        compare(voice.warningText, "")
        compare(voice.z, 2)
    }

    function test_microphoneFollowsTheRecorder() {
        speechButton.press()
        compare(String(micImage().source), "qrc:/img/mic.svg")
        speechButton.setRecording(true)
        compare(String(micImage().source), "qrc:/img/mic_rec.svg")
        tryCompare(micImage(), "status", Image.Ready)
        saveScreenshot(voice, "voice_recording")
        speechButton.setRecording(false)
        compare(String(micImage().source), "qrc:/img/mic.svg")
    }

    function test_geometry() {
        var icon = { width: 250, height: 250, sourceWidth: 250, sourceHeight: 250, above: 100,
                     horizontalOffset: 0 }
        compare(Overlays.mismatches(Overlays.geometry(window, emergency, voice),
                                    { emergencyIcon: icon, voiceIcon: icon, emergencyText: 24,
                                      voiceInstructions: 16, voiceWarning: 18 }), [])
    }
    // The first change of `who`'s z to `z` in the log: its time stamp.
    function zChangedAt(who, z) {
        for (var i = 0; i < zChanges.length; ++i) {
            if (zChanges[i].who === who && zChanges[i].z === z)
                return zChanges[i].at
        }
        return NaN
    }

    // One window for both overlays' timers: the voice overlay is shown and
    // the emergency button tapped at once, the emergency overlay drawn over
    // the voice overlay (5 over 2); the emergency button is tapped again
    // 10 s later. The voice overlay hides itself under the emergency overlay
    // 15 s after its press; the emergency instructions stay until 15 s after
    // the second tap, well after the 15 s that the first tap alone would
    // give. The time stamps are taken before each press and when each z
    // changes; Qt's coarse timers may fire up to 5 % early.
    function test_overlaysHideThemselves() {
        var firstTap = Date.now()
        speechButton.press()
        emergencyCaller.press()
        compare(voice.z, 2)
        compare(emergency.z, 5)
        wait(Math.max(0, firstTap + 10000 - Date.now()))
        var secondTap = Date.now()
        emergencyCaller.press()
        compare(emergency.state, "initial")
        compare(emergency.z, 5)
        tryVerify(function () { return emergency.z === -2 }, 60000, "emergency overlay hidden")
        compare(emergency.state, "disconnected")
        compare(JSON.stringify(zChanges.map(function (c) { return c.who + " " + c.z })),
                JSON.stringify(["voice 2", "emergency 5", "voice 0", "emergency -2"]))
        var voiceHidden = zChangedAt("voice", 0)
        var emergencyHidden = zChangedAt("emergency", -2)
        verify(voiceHidden - firstTap >= 0.95 * 15000, "voice overlay hidden after "
               + (voiceHidden - firstTap) + " ms")
        verify(emergencyHidden - secondTap >= 0.95 * 15000, "emergency overlay hidden "
               + (emergencyHidden - secondTap) + " ms after the second tap")
        verify(emergencyHidden - firstTap >= 15000 + 5000, "emergency overlay hidden "
               + (emergencyHidden - firstTap) + " ms after the first tap")
    }

    // A real clip on the window's player: while it plays the voice-search
    // button is off and the video lies over the voice overlay (3 over 2)
    // and under the emergency overlay (5 over 3); afterwards the button is
    // on again and the player back at z 0. The order is checked on the z
    // values (the test library's window grab crashes while a video plays);
    // the screenshots show it.
    function test_advertismentBetweenTheOverlays() {
        speechButton.press()
        player.queueDueClips(new Date(2026, 5, 1, 12, 0, 0))
        tryVerify(function () { return player.isPlaying }, 30000, "the clip plays")
        compare(speechButton.enabledCalls, [false])
        compare(player.z, 3)
        verify(player.z > voice.z)
        emergencyCaller.press()
        emergencyCaller.reportCallState("CALLING")
        compare(emergency.z, 5)
        verify(emergency.z > player.z)
        saveScreenshot(window.contentItem, "emergency_over_advertisment")
        emergency.hide()
        saveScreenshot(window.contentItem, "advertisment_over_voice")
        tryVerify(function () { return !player.isPlaying }, 60000, "the clip has ended")
        compare(speechButton.enabledCalls, [false, true])
        compare(player.z, 0)
    }
}
