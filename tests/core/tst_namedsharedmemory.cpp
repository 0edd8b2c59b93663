// The named segment's lifetime across processes: holders of the test's own
// (segment_holder, on the kiosk's platform layer), killed or ending, and a
// reader that only looks (record_reader, with none of the kiosk's code).
#include "platform/NamedSharedMemory.h"

#include "SegmentObject.h"
#include "SegmentReading.h"

#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const int kSize = 1024;
const int kDeadlineMs = 60000;

// A name of this run's own, so the test needs no private /dev/shm.
QString key()
{
    return QStringLiteral("PvlSegmentTest%1").arg(QCoreApplication::applicationPid());
}

QByteArray segmentName()
{
    return QByteArray("/") + key().toLatin1();
}

// Whether the name is there at all, held or not.
bool nameExists()
{
    const int fd = shm_open(segmentName().constData(), O_RDONLY, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// What the watchdog's kind of check sees: the hex of the record or "absent".
QString look()
{
    return SegmentReading::take(QStringLiteral(RECORD_READER), {QString::fromLatin1(segmentName())}, kDeadlineMs)
        .answer();
}

quint32 counterOf(const QString &hex)
{
    const SegmentReading reading = SegmentReading::parse(hex);
    return reading.bytes().size() == kSize ? reading.u32(0) : 0;
}


// A holder in a process of its own.
class Holder
{
public:
    Holder()
    {
        m_process.start(QStringLiteral(SEGMENT_HOLDER), {key(), QString::number(kSize)});
    }
    ~Holder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kDeadlineMs);
        }
    }
    // The holder's first line: "held", or "failed N".
    QString answer()
    {
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(kDeadlineMs);
        return QString::fromLatin1(m_process.readLine().trimmed());
    }
    void letGo() { m_process.closeWriteChannel(); }
    bool released()
    {
        return m_process.waitForFinished(kDeadlineMs) && m_process.exitCode() == 0
               && m_process.readAll().trimmed() == "released";
    }
    bool release()
    {
        letGo();
        return released();
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(kDeadlineMs);
    }

private:
    QProcess m_process;
};

} // namespace

class NamedSharedMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void killedHolderLeavesNoSegment();
    void lastHolderRemovesTheName_data();
    void lastHolderRemovesTheName();
    void readerDoesNotKeepTheSegment();
    void leftovers_data();
    void leftovers();
    void concurrentHoldersShareOneSegment();
    void somethingElseAtTheName_data();
    void somethingElseAtTheName();
};

void NamedSharedMemoryTest::init()
{
    shm_unlink(segmentName().constData());
}

void NamedSharedMemoryTest::cleanup()
{
    shm_unlink(segmentName().constData());
    removeSpecialObject(segmentName().constData());
}

void NamedSharedMemoryTest::killedHolderLeavesNoSegment()
{
    {
        Holder holder;
        QCOMPARE(holder.answer(), QStringLiteral("held"));
        QCOMPARE(counterOf(look()), 1u);
        holder.kill();
    }
    // The killed holder's name is still there, but nobody holds it.
    QVERIFY(nameExists());
    QCOMPARE(look(), QStringLiteral("absent"));

    NamedSharedMemory segment;
    segment.setNativeKey(key());
    QVERIFY(!segment.attach(kSize));
    QCOMPARE(segment.error(), NamedSharedMemory::NotFound);

    // A creator replaces it with a segment of its own.
    QVERIFY(segment.create(kSize));
    QCOMPARE(counterOf(look()), 0u);
    *static_cast<quint32 *>(segment.data()) = 7;
    QCOMPARE(counterOf(look()), 7u);
    segment.detach();
    QVERIFY(!nameExists());
}

void NamedSharedMemoryTest::lastHolderRemovesTheName_data()
{
    QTest::addColumn<bool>("creatorIsAProcess");
    QTest::addColumn<bool>("creatorReleasesFirst");

    QTest::newRow("process creates, attacher releases first") << true << false;
    QTest::newRow("process creates, creator releases first") << true << true;
    QTest::newRow("this test creates, attacher releases first") << false << false;
    QTest::newRow("this test creates, creator releases first") << false << true;
}

// Two holders of one segment, one in a process of its own and one here: the
// first release leaves the segment to the other, the second removes it.
void NamedSharedMemoryTest::lastHolderRemovesTheName()
{
    QFETCH(bool, creatorIsAProcess);
    QFETCH(bool, creatorReleasesFirst);

    NamedSharedMemory here;
    here.setNativeKey(key());
    std::unique_ptr<Holder> process;
    if (creatorIsAProcess) {
        process.reset(new Holder);
        QCOMPARE(process->answer(), QStringLiteral("held"));
        QVERIFY(!here.create(kSize));
        QCOMPARE(here.error(), NamedSharedMemory::AlreadyExists);
        QVERIFY(here.attach(kSize));
    } else {
        QVERIFY(here.create(kSize));
        process.reset(new Holder);
        QCOMPARE(process->answer(), QStringLiteral("held"));
    }
    // Both see the one segment: the process counted itself into it.
    QCOMPARE(*static_cast<quint32 *>(here.data()), 1u);
    *static_cast<quint32 *>(here.data()) = 42;

    const bool processFirst = creatorIsAProcess == creatorReleasesFirst;
    if (processFirst)
        QVERIFY(process->release());
    else
        QVERIFY(here.detach());
    QVERIFY(nameExists());
    QCOMPARE(counterOf(look()), 42u);

    if (processFirst)
        QVERIFY(here.detach());
    else
        QVERIFY(process->release());
    QVERIFY(!nameExists());
    QCOMPARE(look(), QStringLiteral("absent"));
}

// A reader caught in the middle of its look, view mapped, holds nothing: the
// holder's release neither waits for it nor leaves the name to it.
void NamedSharedMemoryTest::readerDoesNotKeepTheSegment()
{
    Holder holder;
    QCOMPARE(holder.answer(), QStringLiteral("held"));

    QProcess reader;
    reader.start(QStringLiteral(RECORD_READER), {QStringLiteral("--stay"),
                                                 QString::fromLatin1(segmentName())});
    QVERIFY(reader.waitForStarted(kDeadlineMs));
    while (!reader.canReadLine() && reader.state() == QProcess::Running)
        reader.waitForReadyRead(kDeadlineMs);
    QCOMPARE(counterOf(QString::fromLatin1(reader.readLine().trimmed())), 1u);
    QCOMPARE(reader.state(), QProcess::Running);

    QVERIFY(holder.release());
    QVERIFY(!nameExists());
    QCOMPARE(reader.state(), QProcess::Running);
    reader.closeWriteChannel();
    QVERIFY(reader.waitForFinished(kDeadlineMs));
    QCOMPARE(reader.exitCode(), 0);
}

void NamedSharedMemoryTest::leftovers_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("createError");
    QTest::addColumn<int>("attachError");

    // Nobody holds it: no segment, so an attach finds none and a creator
    // makes its own.
    QTest::newRow("unheld") << kSize << false << int(NamedSharedMemory::NoError)
                            << int(NamedSharedMemory::NotFound);
    QTest::newRow("unheld and too small") << 16 << false << int(NamedSharedMemory::NoError)
                                          << int(NamedSharedMemory::NotFound);
    // Someone else's live segment, too small for the record.
    QTest::newRow("held and too small") << 16 << true << int(NamedSharedMemory::AlreadyExists)
                                        << int(NamedSharedMemory::InvalidSize);
}

void NamedSharedMemoryTest::leftovers()
{
    QFETCH(int, size);
    QFETCH(bool, held);
    QFETCH(int, createError);
    QFETCH(int, attachError);

    int holdFd = -1;
    makeSegmentObject(segmentName().constData(), size, char(0xab), held ? &holdFd : nullptr);

    NamedSharedMemory segment;
    segment.setNativeKey(key());
    QVERIFY(!segment.attach(kSize));
    QCOMPARE(int(segment.error()), attachError);
    QCOMPARE(segment.create(kSize), createError == NamedSharedMemory::NoError);
    QCOMPARE(int(segment.error()), createError);
    if (segment.isAttached()) {
        // A new object, not the leftover's bytes.
        QCOMPARE(QByteArray(static_cast<const char *>(segment.data()), kSize),
                 QByteArray(kSize, '\0'));
        segment.detach();
        QVERIFY(!nameExists());
    } else {
        // The live one is neither taken over nor removed.
        QVERIFY(nameExists());
        close(holdFd);
    }
}

// Holders that start together over what a killed holder left: one replaces
// it, all the others attach to that one segment, and the last to go removes
// the name.
void NamedSharedMemoryTest::concurrentHoldersShareOneSegment()
{
    const int holders = 6;
    for (int round = 0; round < 10; ++round) {
        makeSegmentObject(segmentName().constData(), kSize, char(0xab));
        std::vector<std::unique_ptr<Holder>> started;
        for (int i = 0; i < holders; ++i)
            started.emplace_back(new Holder);
        for (auto &holder : started)
            QCOMPARE(holder->answer(), QStringLiteral("held"));
        QCOMPARE(counterOf(look()), quint32(holders));
        // All let go together.
        for (auto &holder : started)
            holder->letGo();
        for (auto &holder : started)
            QVERIFY(holder->released());
        QVERIFY2(!nameExists(), qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

void NamedSharedMemoryTest::somethingElseAtTheName_data()
{
    addSpecialObjectRows();
}

// Whatever anyone put at the name that is no segment is neither waited on,
// followed, taken as the segment nor removed: create and attach both fail at
// once, in either access mode.
void NamedSharedMemoryTest::somethingElseAtTheName()
{
    QFETCH(QByteArray, kind);
    QFETCH(int, fileKind);

    const QByteArray name = segmentName();
    makeSpecialObject(name.constData(), kind, kSize);
    FifoRescue rescue(specialObjectPath(name.constData()), 20000);
    for (auto mode : {NamedSharedMemory::ReadWrite, NamedSharedMemory::ReadOnly}) {
        NamedSharedMemory segment;
        segment.setNativeKey(key());
        QVERIFY(!segment.create(kSize, mode));
        QCOMPARE(segment.error(), NamedSharedMemory::AlreadyExists);
        QVERIFY(!segment.attach(kSize, mode));
        QCOMPARE(segment.error(), NamedSharedMemory::NotFound);
        QVERIFY(!segment.isAttached());
    }
    const bool rescued = rescue.rescued();
    const mode_t left = fileKindAt(name.constData());
    removeSpecialObject(name.constData());
    QVERIFY2(!rescued, "blocked in opening the FIFO");
    QCOMPARE(int(left), fileKind);
}

QTEST_GUILESS_MAIN(NamedSharedMemoryTest)
#include "tst_namedsharedmemory.moc"
