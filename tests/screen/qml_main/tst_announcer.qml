import QtQuick 2.8
import QtMultimedia 5.8
import QtTest 1.2

// The arrival announcer of the real main window: queued announcements play
// one after another, and the queue is emptied once its last one has played.
TestCase {
    id: testCase
    name: "ArrivalAnnouncer"
    when: windowShown

    property var window: null
    property var announcer: null
    property int highestIndexPlayed: -1

    Connections {
        target: announcer ? announcer.playlist : null
        function onCurrentIndexChanged() {
            testCase.highestIndexPlayed = Math.max(testCase.highestIndexPlayed,
                                                   announcer.playlist.currentIndex)
        }
    }

    function initTestCase() {
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(testCase)
        announcer = findChild(window, "arrivalAnnouncer")
        verify(announcer)
    }

    function cleanupTestCase() {
        window.destroy()
    }

    function test_queueEmptiedAfterLastItem() {
        announcer.playlist.addItem("file://" + tones[0])
        announcer.playlist.addItem("file://" + tones[1])
        announcer.play()
        tryCompare(announcer.playlist, "itemCount", 0, 10000)
        // Both were played: the queue was not emptied after the first one.
        compare(highestIndexPlayed, 1)
        compare(announcer.playbackState, Audio.StoppedState)
    }
}
