import QtQuick 2.8
import QtMultimedia 5.8

// Plays the advertisement clips of the daily schedule, muted, one after the
// other. The schedule (the global advertismentSchedule, read once at start)
// says for each clip a daily window and how often it is due inside it.
Item {
    id: advertismentPlayer

    // Accepted entries, in schedule order, all times in seconds since local
    // midnight: { start, end, next, interval, movie }.
    property var adSchedule: []
    property string movieSource: "advertisments/"
    readonly property bool isPlaying: adPlayer.playbackState === MediaPlayer.PlayingState
    readonly property alias adPlayer: adPlayer
    readonly property alias scheduleTimeChecker: scheduleTimeChecker

    // The calendar day of the last tick: a new day opens every window again.
    property string scheduleDay: ""

    // "HH:MM" to seconds since midnight; a text that is not two parts gives
    // 0, a part without a leading integer gives NaN (which fails every test).
    function strTimeToSec(strTime) {
        var parts = String(strTime).split(":")
        if (parts.length !== 2)
            return 0
        return (parseInt(parts[0], 10) * 60 + parseInt(parts[1], 10)) * 60
    }

    function loadAdvertismentSchedule() {
        var accepted = []
        // Entries come from an array only: any other value of the file (an
        // object with a "length" of a billion, say) holds none, and is not
        // walked through.
        var schedule = (typeof advertismentSchedule !== "undefined"
                        && Array.isArray(advertismentSchedule)) ? advertismentSchedule : []
        for (var i = 0; i < schedule.length; ++i) {
            var entry = schedule[i]
            if (entry === null || typeof entry !== "object")
                continue
            // A time that is missing or not a text is no time at all (the
            // text of null or a number would pass for midnight).
            if (typeof entry.startTime !== "string" || typeof entry.endTime !== "string")
                continue
            var start = strTimeToSec(entry.startTime)
            var end = strTimeToSec(entry.endTime)
            if (!(start < end && end < 24 * 60 * 60))
                continue
            if (typeof entry.intervalSeconds !== "number" || !(entry.intervalSeconds > 30))
                continue
            if (typeof entry.movieName !== "string" || entry.movieName.length === 0)
                continue
            accepted.push({ start: start, end: end, next: start,
                            interval: entry.intervalSeconds, movie: entry.movieName })
        }
        adSchedule = accepted
    }

    // One tick of the schedule at the local time `date`: every clip that is
    // due is queued, in schedule order, and the player told to play.
    function queueDueClips(date) {
        var day = date.toDateString()
        if (day !== scheduleDay) {
            // A clip that had its last play yesterday is due again from its
            // window's start today.
            if (scheduleDay !== "") {
                for (var j = 0; j < adSchedule.length; ++j)
                    adSchedule[j].next = adSchedule[j].start
            }
            scheduleDay = day
        }
        var now = 60 * (date.getMinutes() + 60 * date.getHours()) + date.getSeconds()
        for (var i = 0; i < adSchedule.length; ++i) {
            var entry = adSchedule[i]
            if (entry.next <= now && now <= entry.end) {
                adPlaylist.addItem(currentDirectoryUrl + movieSource
                                   + encodeURIComponent(entry.movie))
                // Past the window's end this stays ahead of every time left
                // today, so the clip waits for tomorrow.
                entry.next = now + entry.interval
            }
        }
        adPlayer.play()
    }

    MediaPlayer {
        id: adPlayer
        objectName: "adPlayer"
        autoPlay: true
        muted: true
        playlist: Playlist {
            id: adPlaylist
        }
        // As with the arrival announcer: a clip that cannot be played is
        // skipped, and when it was the last one the playlist has already
        // moved on to no current item when the stop comes. Either way the
        // queue has been played through and must not start over.
        onStopped: {
            if (adPlaylist.currentIndex === -1 || adPlaylist.currentIndex + 1 === adPlaylist.itemCount)
                adPlaylist.clear()
        }
    }

    VideoOutput {
        anchors.fill: parent
        source: adPlayer
        fillMode: VideoOutput.PreserveAspectFit
        // Nothing over the map between clips, not even the last frame.
        visible: advertismentPlayer.isPlaying
    }

    Timer {
        id: scheduleTimeChecker
        interval: 1000
        repeat: true
        running: true
        onTriggered: advertismentPlayer.queueDueClips(new Date())
    }

    Component.onCompleted: loadAdvertismentSchedule()
}
