import QtQuick 2.8
import QtTest 1.2
import "qrc:/"

TestCase {
    name: "TimeElement"
    when: windowShown

    Component {
        id: clockComponent
        TimeElement { }
    }

    function texts(item) {
        var row = item.children[0]
        var result = []
        for (var i = 0; i < row.children.length; ++i)
            result.push(row.children[i].text)
        return result
    }

    function test_showsWeekdayDateAndTime() {
        var clock = createTemporaryObject(clockComponent, this)
        verify(clock)
        clock.now = new Date(2026, 0, 5, 9, 5, 7)
        compare(texts(clock), ["понедельник", "5 ЯНВАРЯ", "09:05:07"])
    }

    function test_ticks() {
        var clock = createTemporaryObject(clockComponent, this)
        clock.now = new Date(2000, 0, 1)
        tryVerify(function () { return clock.now.getFullYear() > 2000 }, 2000)
    }
}
