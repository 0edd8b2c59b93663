/*
 * Drives a KvBusStopStateNotifier in this process and checks the 1024-byte record it keeps in
 * shared memory, as a separate reader process sees it. As these checks lay it out, the record
 * holds a milliseconds-since-midnight stamp at 0 and again at 1020, a 32-byte version text at 4,
 * five 32-bit write counters at 36, five one-byte states at 56, and zeros from 61 to 1019. Setters
 * change the notifier at once, but the segment only takes their counts and states when the notify
 * slot runs, either from the notifier's own timer or from tick. Each test starts and ends with the
 * name unlinked and any special object at it removed.
 */
#include "KvBusStopStateNotifier.h"

#include <QMetaObject>
#include <QTime>
#include "SegmentObject.h"
#include "SegmentReading.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The name where leftovers and special objects are planted for the notifier to meet.
const char kName[] = "/PvlSharedRegion2";

// The segment as another program sees it, read by a process of its own.
SegmentReading readSegment()
{
    // Each call starts a new reader, so a reading is a snapshot from that moment and holds no
    // later writes.
    return SegmentReading::take(QStringLiteral(RECORD_READER));
}

// The five state bytes, draw to n112.
QByteArray states(const SegmentReading &segment)
{
    // Bytes 56 to 60, in the order draw, bus service, speech, twoGIS, n112.
    return segment.bytes().mid(56, 5);
}

void tick(KvBusStopStateNotifier &notifier)
{
    // Runs the same write as the notifier's timer, so pending writes reach the segment without
    // waiting. A failing QVERIFY here returns only from this helper, not from the calling test.
    QVERIFY(QMetaObject::invokeMethod(&notifier, "notify"));
}


// Each int is cut to one char, so -1 and 255 both give 0xff.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}

} // namespace

class StateNotifierTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void initialRecord();
    void writesReachTheSegmentWithTheNextTick();
    void stateBytes_data();
    void stateBytes();
    void busListStateChangesNothing();
    void timerStampsEveryTwoSeconds();
    void countWrapsAfter4294967295();
    void takesOverALeftoverSegment_data();
    void takesOverALeftoverSegment();
    void detachedWhenTheSegmentIsUnusable();
    void detachedWhenSomethingElseHasTheName_data();
    void detachedWhenSomethingElseHasTheName();

private:
    void verifyStamp(const SegmentReading &segment);
};

void StateNotifierTest::init()
{
    // Removes what an earlier test or a killed run left, so the notifier meets no leftover unless
    // a test plants one.
    shm_unlink(kName);
}

void StateNotifierTest::cleanup()
{
    shm_unlink(kName);
    // shm_unlink does not remove the FIFOs, folders or links planted by the special-object tests,
    // so those are removed here.
    removeSpecialObject(kName);
}

void StateNotifierTest::verifyStamp(const SegmentReading &segment)
{
    // The stamps at both ends must be equal, and they are compared with the milliseconds since
    // midnight.
    const qint32 stamp = segment.i32(0);
    QCOMPARE(segment.i32(1020), stamp);
    // Before 10 s past midnight the check is skipped: a stamp of 86399000 against a now of 500
    // would differ by nearly a day.
    const int now = QTime::currentTime().msecsSinceStartOfDay();
    // Far from midnight the stamp is within a few seconds of now.
    if (now > 10000)
        QVERIFY2(qAbs(now - stamp) < 5000, qPrintable(QString::number(now - stamp)));
}

void StateNotifierTest::initialRecord()
{
    {
        KvBusStopStateNotifier notifier;
        const SegmentReading segment = readSegment();
        QVERIFY(segment.present());
        QCOMPARE(segment.bytes().size(), 1024);
        QCOMPARE(segment.bytes().mid(4, 32),
                 QByteArray("PvlSharedRegion_Version_2.0\0\0\0\0\0", 32));
        verifyStamp(segment);
        // No write has been counted yet, so all five counters are zero.
        QCOMPARE(segment.bytes().mid(36, 20), QByteArray(20, '\0'));
        // Draw and bus service start at 0 and the other three at 1, matching the speech getter
        // below.
        QCOMPARE(states(segment), bytes({0, 0, 1, 1, 1}));
        QCOMPARE(segment.bytes().mid(61, 959), QByteArray(959, '\0'));
        QCOMPARE(notifier.speechRecognitionState(), 1);
    }
    // Releasing the segment removes its name.
    QVERIFY(!readSegment().present());
}

void StateNotifierTest::writesReachTheSegmentWithTheNextTick()
{
    KvBusStopStateNotifier notifier;
    // Each call counts, even when the value repeats: draw set twice gives 2, speech three times
    // gives 3, and the property write to twoGIS counts like a setter call.
    notifier.setDrawState(1);
    notifier.setDrawState(1);
    notifier.setProperty("twoGISState", -1);
    notifier.setN112State(0);
    notifier.setBusServiceState(1);
    notifier.setSpeechRecognitionState(-1);
    notifier.setSpeechRecognitionState(1);
    notifier.setSpeechRecognitionState(1);

    // Before any tick, the segment still holds the initial record.
    const SegmentReading before = readSegment();
    QCOMPARE(before.u32(36), 0u);
    QCOMPARE(states(before), bytes({0, 0, 1, 1, 1}));

    tick(notifier);
    const SegmentReading after = readSegment();
    // Counts in the order draw, bus service, speech, map search, emergency line.
    QCOMPARE(after.u32(36), 2u);
    QCOMPARE(after.u32(40), 1u);
    QCOMPARE(after.u32(44), 3u);
    QCOMPARE(after.u32(48), 1u);
    QCOMPARE(after.u32(52), 1u);
    // The -1 written to twoGIS is stored as the byte 0xff.
    QCOMPARE(states(after), bytes({1, 1, 1, 0xff, 0}));
    verifyStamp(after);
}

void StateNotifierTest::stateBytes_data()
{
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("readBack");

    // Only the low byte is kept, and it reads back as a signed char: 200 is 0xc8 and reads back as
    // -56, 256 wraps to 0, and -129 becomes 0x7f, which reads back as 127.
    QTest::newRow("1") << 1 << 0x01 << 1;
    QTest::newRow("200") << 200 << 0xc8 << -56;
    QTest::newRow("256") << 256 << 0x00 << 0;
    QTest::newRow("-1") << -1 << 0xff << -1;
    QTest::newRow("-129") << -129 << 0x7f << 127;
}

void StateNotifierTest::stateBytes()
{
    QFETCH(int, written);
    QFETCH(int, byte);
    QFETCH(int, readBack);

    KvBusStopStateNotifier notifier;
    notifier.setProperty("busServiceState", written);
    QCOMPARE(notifier.property("busServiceState").toInt(), readBack);
    tick(notifier);
    const SegmentReading segment = readSegment();
    QCOMPARE(int(segment.byte(57)), byte);
    // The property write counts once, whatever value it carries.
    QCOMPARE(segment.u32(40), 1u);
}

void StateNotifierTest::busListStateChangesNothing()
{
    KvBusStopStateNotifier notifier;
    // The first tick makes before a written record, so the comparison only sees what the
    // busListState writes change.
    tick(notifier);
    const QByteArray before = readSegment().bytes();
    notifier.setProperty("busListState", 7);
    notifier.setBusListState(-3);
    // busListState stays 0 whether it is written through the property or the setter.
    QCOMPARE(notifier.property("busListState").toInt(), 0);
    tick(notifier);
    QByteArray after = readSegment().bytes();
    // Only the stamps may differ.
    QCOMPARE(after.mid(4, 1016), before.mid(4, 1016));
}

void StateNotifierTest::timerStampsEveryTwoSeconds()
{
    KvBusStopStateNotifier notifier;
    // No tick runs in this test, so the stamp changes only when the notifier's own timer writes.
    const qint32 first = readSegment().i32(0);
    notifier.setDrawState(1);

    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(readSegment().i32(0) != first, 3000);
    // A change that comes after 1.5 s but within 3 s shows a timer period near two seconds. The
    // timer's write also carries the one draw count.
    QVERIFY2(clock.elapsed() > 1500, qPrintable(QString::number(clock.elapsed())));
    const SegmentReading segment = readSegment();
    verifyStamp(segment);
    QCOMPARE(segment.u32(36), 1u);
}

void StateNotifierTest::countWrapsAfter4294967295()
{
    KvBusStopStateNotifier notifier;
    // After 4294967295 calls the n112 counter is at its maximum, and one more call wraps it to 0.
    for (quint32 i = 0; i < 4294967295u; ++i)
        notifier.setN112State(0);
    tick(notifier);
    QCOMPARE(readSegment().u32(52), 4294967295u);

    notifier.setN112State(0);
    tick(notifier);
    QCOMPARE(readSegment().u32(52), 0u);
}

void StateNotifierTest::takesOverALeftoverSegment_data()
{
    QTest::addColumn<bool>("held");
    // Another kiosk still runs: the notifier attaches and overwrites its
    // record, and the segment stays with the other one afterwards.
    QTest::newRow("held by another") << true;
    // A killed kiosk left it: no segment, one of its own replaces it.
    QTest::newRow("left by a killed one") << false;
}

void StateNotifierTest::takesOverALeftoverSegment()
{
    QFETCH(bool, held);
    int holdFd = -1;
    // The leftover is 1024 bytes of 0xab. When held, an open descriptor keeps it alive, as a live
    // holder would.
    makeSegmentObject(kName, 1024, char(0xab), held ? &holdFd : nullptr);
    {
        KvBusStopStateNotifier notifier;
        const SegmentReading segment = readSegment();
        // All of the 0xab fill is overwritten: version, counters, states and padding read as in a
        // fresh record.
        QCOMPARE(segment.bytes().mid(4, 27), QByteArray("PvlSharedRegion_Version_2.0"));
        verifyStamp(segment);
        QCOMPARE(segment.bytes().mid(36, 20), QByteArray(20, '\0'));
        QCOMPARE(states(segment), bytes({0, 0, 1, 1, 1}));
        QCOMPARE(segment.bytes().mid(61, 959), QByteArray(959, '\0'));
    }
    // The name outlives the notifier only while the other descriptor still holds it.
    QCOMPARE(readSegment().present(), held);
    if (held) {
        QCOMPARE(readSegment().bytes().mid(4, 27), QByteArray("PvlSharedRegion_Version_2.0"));
        close(holdFd);
    }
}

void StateNotifierTest::detachedWhenTheSegmentIsUnusable()
{
    // Another's live segment too small for the record: neither created nor
    // attached.
    int holdFd = -1;
    // The planted segment is 16 bytes, too small for the 1024-byte record, and holdFd keeps it
    // held.
    makeSegmentObject(kName, 16, char(0x5a), &holdFd);
    // The test fails if the constructor does not log exactly this line.
    QTest::ignoreMessage(QtDebugMsg, "Failed to create shared memory. 2");
    KvBusStopStateNotifier notifier;

    // While detached, every state getter reads 0, even speech, which reads 1 when attached.
    QCOMPARE(notifier.drawState(), 0);
    QCOMPARE(notifier.speechRecognitionState(), 0);
    QCOMPARE(notifier.twoGISState(), 0);
    QCOMPARE(notifier.n112State(), 0);
    notifier.setTwoGISState(-1);
    // Setters still store values in the notifier; only the segment is left out.
    QCOMPARE(notifier.twoGISState(), -1);
    tick(notifier);

    // The leftover is neither written nor removed.
    const int fd = shm_open(kName, O_RDONLY, 0);
    QVERIFY(fd >= 0);
    char content[16];
    QCOMPARE(read(fd, content, sizeof content), ssize_t(16));
    close(fd);
    // All 16 bytes keep their 0x5a fill, so neither construction nor the tick wrote to the
    // leftover.
    QCOMPARE(QByteArray(content, 16), QByteArray(16, char(0x5a)));
    close(holdFd);
}

void StateNotifierTest::detachedWhenSomethingElseHasTheName_data()
{
    addSpecialObjectRows();
}

// Any local account can put a FIFO, a folder or a link at the segment's name:
// the notifier goes on detached at once, with its one debug line (no segment
// found to attach to), and leaves what it found alone.
void StateNotifierTest::detachedWhenSomethingElseHasTheName()
{
    QFETCH(QByteArray, kind);
    QFETCH(int, fileKind);

    // kind picks what is planted at the name, and fileKind is the file type expected to remain
    // there.
    makeSpecialObject(kName, kind, 1024);
    FifoRescue rescue(specialObjectPath(kName), 20000);
    // This line differs from the one logged for a too small segment, and the test fails if it is
    // missing.
    QTest::ignoreMessage(QtDebugMsg, "Failed to create shared memory. 5");
    {
        KvBusStopStateNotifier notifier;
        QCOMPARE(notifier.n112State(), 0);
        notifier.setN112State(-1);
        tick(notifier);
        // The setter and the tick both work while the notifier is detached.
        QCOMPARE(notifier.n112State(), -1);
    }
    QVERIFY2(!rescue.rescued(), "blocked in opening the FIFO");
    // The planted object is still there with its file type, neither removed nor replaced.
    QCOMPARE(int(fileKindAt(kName)), fileKind);
}

QTEST_GUILESS_MAIN(StateNotifierTest)
#include "tst_statenotifier.moc"
