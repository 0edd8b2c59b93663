import QtQuick 2.8
import QtTest 1.2
import "qrc:/js/DateFormat.js" as DateFormat
import "qrc:/js/helper.js" as Helper

TestCase {
    name: "DateTexts"

    // Monday, 5 January 2026, 09:05:07.042 local time (Moscow, UTC+3).
    readonly property var monday: new Date(2026, 0, 5, 9, 5, 7, 42)

    function at(year, month, day, hours, ms) {
        return new Date(year, month, day, hours || 0, 0, 0, ms || 0)
    }

    function test_format_data() {
        return [
            { tag: "board clock", date: monday, mask: "HH:MM:ss", text: "09:05:07" },
            { tag: "board date", date: monday, mask: "d mmmm", text: "5 января" },
            { tag: "board weekday", date: monday, mask: "ddd", text: "понедельник" },
            { tag: "two-letter weekday on Sunday", date: at(2026, 0, 4), mask: "dddd", text: "вс" },
            { tag: "nominative month in May", date: at(2026, 4, 15), mask: "mmm", text: "Май" },
            { tag: "padded day and month", date: monday, mask: "dd.mm.yy", text: "05.01.26" },
            { tag: "quoted letter", date: monday, mask: "isoDateTime", text: "2026-01-05T09:05:07" },
            { tag: "double quotes", date: monday, mask: "\"в\" H:MM", text: "в 9:05" },
            { tag: "Z vanishes", date: monday, mask: "HH:MM Z", text: "09:05 " },
            { tag: "long time", date: monday, mask: "longTime", text: "9:05:07 AM " },
            { tag: "midnight on the 12-hour clock", date: at(2026, 0, 5, 0), mask: "hh tt", text: "12 am" },
            { tag: "afternoon", date: at(2026, 0, 5, 13), mask: "h T", text: "1 P" },
            { tag: "milliseconds", date: monday, mask: "l L", text: "042 42" },
            { tag: "milliseconds rounded", date: at(2026, 0, 5, 0, 999), mask: "l L", text: "999 100" },
            { tag: "milliseconds small", date: at(2026, 0, 5, 0, 5), mask: "l L", text: "005 05" },
            { tag: "offset", date: monday, mask: "o", text: "+0300" },
            { tag: "UTC prefix", date: monday, mask: "isoUtcDateTime", text: "2026-01-05T06:05:07Z" },
            { tag: "default mask", date: monday, mask: undefined, text: "понедельник Январь 05 2026 09:05:07" },
            { tag: "empty mask", date: monday, mask: "", text: "понедельник Январь 05 2026 09:05:07" },
            { tag: "ordinal 1", date: at(2026, 0, 1), mask: "dS", text: "1st" },
            { tag: "ordinal 11", date: at(2026, 0, 11), mask: "dS", text: "11th" },
            { tag: "ordinal 22", date: at(2026, 0, 22), mask: "dS", text: "22nd" },
            { tag: "ordinal 23", date: at(2026, 0, 23), mask: "dS", text: "23rd" },
            { tag: "date given as text", date: "2026-01-05T09:05:07", mask: "d mmmm HH:MM", text: "5 января 09:05" }
        ]
    }

    function test_format(data) {
        compare(DateFormat.dateFormat(data.date, data.mask), data.text)
        if (data.date instanceof Date)
            compare(data.date.format(data.mask), data.text)
    }

    function test_utcFlag() {
        compare(monday.format("HH:MM o", true), "06:05 +0000")
    }

    function test_lonelyMaskMeansNow() {
        compare(DateFormat.dateFormat("yyyy"), String(new Date().getFullYear()))
    }

    function test_invalidDateThrows() {
        try {
            DateFormat.dateFormat("not a date at 5", "HH")
            fail("no exception")
        } catch (e) {
            compare(e.name, "SyntaxError")
            compare(e.message, "invalid date")
        }
    }

    function test_waitingTime_data() {
        return [
            { tag: "no forecast", diff: 36000, text: "--" },
            { tag: "far beyond", diff: 90000, text: "--" },
            { tag: "59 s", diff: 59, text: "Прибывает" },
            { tag: "0 s", diff: 0, text: "Прибывает" },
            { tag: "negative", diff: -30, text: "Прибывает" },
            { tag: "60 s", diff: 60, text: "1 мин." },
            { tag: "fractional", diff: 119.9, text: "1 мин." },
            { tag: "3599 s", diff: 3599, text: "59 мин." },
            { tag: "3600 s", diff: 3600, text: "1 ч. 0 мин." },
            { tag: "35999 s", diff: 35999, text: "9 ч. 59 мин." }
        ]
    }

    function test_waitingTime(data) {
        compare(Helper.formatTime(data.diff), data.text)
    }
}
