import QtQuick 2.8
import QtMultimedia 5.8
import QtTest 1.2

// The advertisement player on its own, a fresh one from the kiosk's resources
// for every case, made after the test has filled the global schedule. The
// test stops the player's clock and drives the ticks itself with the local
// times it wants.
Item {
    id: root
    width: 400
    height: 300

    TestCase {
        id: testCase
        name: "AdvertismentPlayer"
        when: windowShown

        property var player: null
        // The label of the tick being run ("d0 08:00:00": the day, then the
        // local time) and each file queued, in order, as "LABEL NAME".
        property string tickLabel: ""
        property var queued: []
        // What the player did, in order: "played NAME" at the end of a file,
        // "failed NAME" when it could not be played.
        property var outcomes: []
        property var isPlayingChanges: []
        // For each file that showed a picture: whether isPlaying was true then.
        property var playingWhileShown: ({})

        readonly property string folderPath: currentDirectoryPath + "/advertisments/"

        Connections {
            target: testCase.player ? testCase.player.adPlayer.playlist : null
            function onItemInserted(start, end) {
                var playlist = testCase.player.adPlayer.playlist
                for (var i = start; i <= end; ++i)
                    testCase.queued.push(testCase.tickLabel + " " + testCase.queuedName(playlist.itemSource(i)))
            }
        }

        Connections {
            target: testCase.player ? testCase.player.adPlayer : null
            function onStatusChanged() {
                if (testCase.player.adPlayer.status === MediaPlayer.EndOfMedia)
                    testCase.note("played")
            }
            function onError() { testCase.note("failed") }
            function onPositionChanged() {
                if (testCase.player.adPlayer.position > 0)
                    testCase.playingWhileShown[testCase.currentName()] = testCase.player.isPlaying
            }
        }

        Connections {
            target: testCase.player
            function onIsPlayingChanged() { testCase.isPlayingChanges.push(testCase.player.isPlaying) }
        }

        // The file name of a queued file URL, or what is wrong with it: it
        // must be a file URL into "advertisments/" of the current directory,
        // the name encoded so that none of its letters ends the path.
        function queuedName(url) {
            var text = String(url)
            if (text.indexOf("file:///") !== 0)
                return "not a file URL: " + text
            if (text.indexOf("#") >= 0 || text.indexOf("?") >= 0)
                return "not a plain path: " + text
            var path = decodeURIComponent(text.slice("file://".length))
            if (path.indexOf(folderPath) !== 0)
                return "elsewhere: " + path
            return path.slice(folderPath.length)
        }

        function currentName() {
            return queuedName(player.adPlayer.playlist.currentItemSource)
        }

        function note(what) {
            outcomes.push(what + " " + currentName())
        }

        function entry(startTime, endTime, intervalSeconds, movieName) {
            return { startTime: startTime, endTime: endTime,
                     intervalSeconds: intervalSeconds, movieName: movieName }
        }

        function createPlayer(schedule) {
            advertismentSchedule.length = 0
            for (var i = 0; i < schedule.length; ++i)
                advertismentSchedule.push(schedule[i])
            makePlayer()
        }

        // A player of the global schedule as it stands.
        function makePlayer() {
            var component = Qt.createComponent("qrc:/AdvertismentPlayer.qml")
            compare(component.status, Component.Ready, component.errorString())
            player = component.createObject(root, { width: root.width, height: root.height })
            verify(player)
            // The test's own ticks only.
            player.scheduleTimeChecker.stop()
        }

        // One tick on day `day` (0: the first day of the run) at "HH:MM:SS".
        function tick(day, time) {
            var parts = time.split(":")
            tickLabel = "d" + day + " " + time
            player.queueDueClips(new Date(2026, 5, 1 + day, Number(parts[0]), Number(parts[1]),
                                          Number(parts[2])))
        }

        function two(n) { return (n < 10 ? "0" : "") + n }

        // A tick every `step` seconds from `from` to `to` on `day`, both ends
        // included.
        function tickThrough(day, from, to, step) {
            function seconds(t) {
                var p = t.split(":")
                return (Number(p[0]) * 60 + Number(p[1])) * 60 + Number(p[2])
            }
            for (var s = seconds(from); s <= seconds(to); s += step)
                tick(day, two(Math.floor(s / 3600)) + ":" + two(Math.floor(s / 60) % 60) + ":" + two(s % 60))
        }

        function init() {
            queued = []
            outcomes = []
            isPlayingChanges = []
            playingWhileShown = {}
        }

        function cleanup() {
            if (player) {
                player.adPlayer.stop()
                player.destroy()
                player = null
            }
        }

        function accepted(movie, start, end, interval) {
            return { movie: movie, start: start, end: end, next: start, interval: interval }
        }

        function test_acceptance_data() {
            var e = entry
            var a = accepted
            return [
                { tag: "end 24:00 refused", schedule: [e("00:00", "24:00", 60, "a.mp4")], accepted: [] },
                { tag: "end 23:59 accepted", schedule: [e("00:00", "23:59", 60, "a.mp4")],
                  accepted: [a("a.mp4", 0, 86340, 60)] },
                { tag: "start equal to end refused", schedule: [e("10:00", "10:00", 60, "a.mp4")],
                  accepted: [] },
                { tag: "start after end refused", schedule: [e("10:01", "10:00", 60, "a.mp4")],
                  accepted: [] },
                { tag: "three-part start is midnight", schedule: [e("10:00:00", "10:30", 60, "a.mp4")],
                  accepted: [a("a.mp4", 0, 37800, 60)] },
                { tag: "three-part end refused", schedule: [e("10:00", "10:30:00", 60, "a.mp4")],
                  accepted: [] },
                { tag: "blanks before and text after the digits", schedule: [e(" 8:05", "9:30h", 60, "a.mp4")],
                  accepted: [a("a.mp4", 29100, 34200, 60)] },
                { tag: "hours not a number refused", schedule: [e("xx:00", "10:00", 60, "a.mp4")],
                  accepted: [] },
                { tag: "end missing refused",
                  schedule: [{ startTime: "08:00", intervalSeconds: 60, movieName: "a.mp4" }], accepted: [] },
                { tag: "start missing refused",
                  schedule: [{ endTime: "09:00", intervalSeconds: 60, movieName: "a.mp4" }], accepted: [] },
                { tag: "start a number refused", schedule: [e(8, "09:00", 60, "a.mp4")], accepted: [] },
                { tag: "start null refused", schedule: [e(null, "09:00", 60, "a.mp4")], accepted: [] },
                { tag: "start a list refused", schedule: [e(["08:23"], "09:00", 60, "a.mp4")],
                  accepted: [] },
                { tag: "end a list refused", schedule: [e("08:00", ["09:00"], 60, "a.mp4")],
                  accepted: [] },
                { tag: "end null refused", schedule: [e("08:00", null, 60, "a.mp4")], accepted: [] },
                { tag: "interval 30 refused", schedule: [e("08:00", "09:00", 30, "a.mp4")], accepted: [] },
                { tag: "interval 31 accepted", schedule: [e("08:00", "09:00", 31, "a.mp4")],
                  accepted: [a("a.mp4", 28800, 32400, 31)] },
                { tag: "interval as text refused", schedule: [e("08:00", "09:00", "60", "a.mp4")],
                  accepted: [] },
                { tag: "movieName missing refused",
                  schedule: [{ startTime: "08:00", endTime: "09:00", intervalSeconds: 60 }], accepted: [] },
                { tag: "movieName empty refused", schedule: [e("08:00", "09:00", 60, "")], accepted: [] },
                { tag: "movieName a number refused", schedule: [e("08:00", "09:00", 60, 42)], accepted: [] },
                { tag: "bad entry in the middle leaves the rest",
                  schedule: [e("08:00", "09:00", 60, "a.mp4"),
                             { startTime: "08:00", endTime: "09:00", intervalSeconds: 60 },
                             e("12:00", "12:30", 600, "c.mp4")],
                  accepted: [a("a.mp4", 28800, 32400, 60), a("c.mp4", 43200, 45000, 600)] }
            ]
        }

        // A schedule file may hold an object instead of an array; such a
        // value has no entries, however much it looks like a list, and its
        // "length" is not walked through (a billion of them froze the screen
        // at start).
        function test_scheduleThatIsNoArray_data() {
            var due = entry("00:00", "23:59", 60, "a.mp4")
            return [
                { tag: "object with a huge length", schedule: { length: 1000000000, 0: due } },
                { tag: "object shaped like a list of one", schedule: { length: 1, 0: due } }
            ]
        }

        function test_scheduleThatIsNoArray(data) {
            var list = advertismentSchedule
            globals.setSchedule(data.schedule)
            try {
                makePlayer()
            } finally {
                globals.setSchedule(list)
            }
            compare(player.adSchedule.length, 0)
        }

        function test_acceptance(data) {
            createPlayer(data.schedule)
            var got = []
            for (var i = 0; i < player.adSchedule.length; ++i) {
                var s = player.adSchedule[i]
                got.push({ movie: s.movie, start: s.start, end: s.end, next: s.next, interval: s.interval })
            }
            compare(JSON.stringify(got), JSON.stringify(data.accepted))
        }

        // Each row: the schedule, the runs of ticks (day, from, to, step in
        // seconds) and every file queued, with the tick that queued it.
        function test_queueing_data() {
            var e = entry
            var restOfDay = [0, "08:20:00", "23:59:59", 13]
            var nextMorning = [1, "07:59:00", "08:01:00", 1]
            var fourPlays = ["d0 08:00:00 a.mp4", "d0 08:05:00 a.mp4", "d0 08:10:00 a.mp4",
                             "d0 08:15:00 a.mp4", "d1 08:00:00 a.mp4"]
            return [
                { tag: "900 s window, end included", schedule: [e("08:00", "08:15", 300, "a.mp4")],
                  ticks: [[0, "07:58:00", "08:20:00", 1], restOfDay, nextMorning], queued: fourPlays },
                { tag: "960 s window", schedule: [e("08:00", "08:16", 300, "a.mp4")],
                  ticks: [[0, "07:58:00", "08:20:00", 1], restOfDay, nextMorning], queued: fourPlays },
                { tag: "1020 s window", schedule: [e("08:00", "08:17", 300, "a.mp4")],
                  ticks: [[0, "07:58:00", "08:20:00", 1], restOfDay, nextMorning], queued: fourPlays },
                { tag: "840 s window", schedule: [e("08:00", "08:14", 300, "a.mp4")],
                  ticks: [[0, "07:58:00", "08:20:00", 1], restOfDay, nextMorning],
                  queued: ["d0 08:00:00 a.mp4", "d0 08:05:00 a.mp4", "d0 08:10:00 a.mp4",
                           "d1 08:00:00 a.mp4"] },
                { tag: "started inside the window", schedule: [e("08:00", "08:16", 300, "a.mp4")],
                  ticks: [[0, "08:07:13", "08:20:00", 1], restOfDay, nextMorning],
                  queued: ["d0 08:07:13 a.mp4", "d0 08:12:13 a.mp4", "d1 08:00:00 a.mp4"] },
                { tag: "started after the window", schedule: [e("08:00", "08:16", 300, "a.mp4")],
                  ticks: [[0, "09:00:00", "23:59:59", 11], [1, "07:59:55", "08:00:05", 1]],
                  queued: ["d1 08:00:00 a.mp4"] },
                { tag: "due again counted from the tick that queued it",
                  schedule: [e("08:00", "08:20", 300, "a.mp4")],
                  ticks: [[0, "08:00:03", "08:20:00", 7]],
                  queued: ["d0 08:00:03 a.mp4", "d0 08:05:04 a.mp4", "d0 08:10:05 a.mp4",
                           "d0 08:15:06 a.mp4"] },
                { tag: "due at one tick, in schedule order",
                  schedule: [e("08:00", "09:00", 300, "a.mp4"), e("07:30", "08:30", 600, "b.mp4"),
                             e("08:00", "09:00", 300, "c.mp4")],
                  ticks: [[0, "08:00:00", "08:10:00", 1]],
                  queued: ["d0 08:00:00 a.mp4", "d0 08:00:00 b.mp4", "d0 08:00:00 c.mp4",
                           "d0 08:05:00 a.mp4", "d0 08:05:00 c.mp4",
                           "d0 08:10:00 a.mp4", "d0 08:10:00 b.mp4", "d0 08:10:00 c.mp4"] }
            ]
        }

        function test_queueing(data) {
            createPlayer(data.schedule)
            for (var i = 0; i < data.ticks.length; ++i)
                tickThrough(data.ticks[i][0], data.ticks[i][1], data.ticks[i][2], data.ticks[i][3])
            compare(JSON.stringify(queued, null, 1), JSON.stringify(data.queued, null, 1))
        }

        // Names with a blank, Cyrillic letters and letters that end a URL's
        // path unless encoded: the queued items are the files' own URLs.
        function test_queuedFilesAreFileUrlsOfTheCurrentDirectory() {
            var names = ["ролик 1.mp4", "clip #2.mp4", "50% off?.mp4"]
            createPlayer([entry("08:00", "09:00", 300, names[0]), entry("08:00", "09:00", 300, names[1]),
                          entry("08:00", "09:00", 300, names[2])])
            tick(0, "08:30:00")
            compare(player.adPlayer.playlist.itemCount, 3)
            for (var i = 0; i < names.length; ++i)
                compare(queuedName(player.adPlayer.playlist.itemSource(i)), names[i])
            compare(queued, ["d0 08:30:00 ролик 1.mp4", "d0 08:30:00 clip #2.mp4", "d0 08:30:00 50% off?.mp4"])
        }
        // Two real clips and a missing name, queued at one tick: each clip
        // plays once, in order, while isPlaying is true; then the playlist is
        // empty, the player stopped, and later ticks with nothing due start
        // nothing again, also when the missing file was the last one.
        function test_clipsPlayedToTheirEnd_data() {
            var missing = "нет такого.mp4"
            return [
                { tag: "missing file between", names: [clips[0], missing, clips[1]],
                  outcomes: ["played " + clips[0], "failed " + missing, "played " + clips[1]] },
                { tag: "missing file last", names: [clips[0], clips[1], missing],
                  outcomes: ["played " + clips[0], "played " + clips[1], "failed " + missing] }
            ]
        }

        function test_clipsPlayedToTheirEnd(data) {
            var schedule = []
            for (var i = 0; i < data.names.length; ++i)
                schedule.push(entry("08:00", "09:00", 300, data.names[i]))
            createPlayer(schedule)
            tick(0, "08:00:00")
            compare(queued, data.names.map(function (name) { return "d0 08:00:00 " + name }))
            tryVerify(function () {
                return outcomes.length >= 3 && player.adPlayer.playlist.itemCount === 0 && !player.isPlaying
            }, 60000, "all played, queue emptied, player stopped")
            compare(outcomes, data.outcomes)
            compare(Object.keys(playingWhileShown).sort(), [clips[0], clips[1]].sort())
            compare(playingWhileShown[clips[0]], true)
            compare(playingWhileShown[clips[1]], true)
            compare(isPlayingChanges[0], true)
            compare(isPlayingChanges[isPlayingChanges.length - 1], false)

            // A clip starts within a fraction of a second of play(); three
            // seconds cover a player that would start the played queue again.
            var changesBefore = isPlayingChanges.length
            tick(0, "08:00:01")
            tick(0, "08:00:02")
            wait(3000)
            compare(isPlayingChanges.length, changesBefore)
            compare(outcomes.length, 3)
            compare(player.adPlayer.playlist.itemCount, 0)
            verify(!player.isPlaying)
        }
    }
}
