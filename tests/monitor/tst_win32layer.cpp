// The monitor's Win32 layer on this system: the clock and the test clock, the
// shared-memory read under the holder convention, the process calls, the
// detached launch, the X11 window calls and the text comparison.
#include "TopLevelWindows.h"
#include "platform/Win32.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Each case calls one function of the layer and checks the result against what Linux or the X
// server shows directly: clock_gettime, files under /dev/shm, flock, /proc, Xlib window state.
// cleanup puts the real clock back and unlinks the test's shared-memory object, so every case
// starts with no object and no test clock, whatever the case before it left. Holder plays the
// process that creates and holds the object; the mapping cases then open it only through
// OpenFileMappingA under kName. The process cases start throwaway copies of /bin/sleep and kill
// them before their last checks, so a failed check leaves no child running. The metatype
// declaration lets SYSTEMTIME be a QTest data column.
Q_DECLARE_METATYPE(SYSTEMTIME)

namespace {

// Limit on waits for child processes, files written by a launched script, and the open that may
// block.
const int kDeadlineMs = 60000;
// The cases expect OpenFileMappingA under kName to find the object that Holder creates with
// shm_open under kObject.
const char kName[] = "OrventoLayerTest";
const char kObject[] = "/OrventoLayerTest";

// The weekday is passed in, not computed, so each row must give it in the 0-for-Sunday numbering
// that realLocalTime checks.
SYSTEMTIME at(int year, int month, int day, int dayOfWeek, int hour, int minute, int second, int ms)
{
    SYSTEMTIME t;
    t.wYear = WORD(year);
    t.wMonth = WORD(month);
    t.wDay = WORD(day);
    t.wDayOfWeek = WORD(dayOfWeek);
    t.wHour = WORD(hour);
    t.wMinute = WORD(minute);
    t.wSecond = WORD(second);
    t.wMilliseconds = WORD(ms);
    return t;
}

// SYSTEMTIME has no operator==, so times are compared as this text, which shows every field on a
// mismatch, e.g. "2027-01-01(5) 00:00:00.100".
QString text(const SYSTEMTIME &t)
{
    return QString::asprintf("%04d-%02d-%02d(%d) %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay, t.wDayOfWeek,
                             t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

// A copy of sleep at `program`, running for ten minutes.
void startCopyOfSleep(const QString &program, QProcess &child)
{
    // QFile::copy fails when the target exists, so each case needs a fresh folder. A QVERIFY here
    // returns only from this helper, which is why callers check currentTestFailed afterwards.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    child.start(program, {QStringLiteral("600")});
    QVERIFY(child.waitForStarted(kDeadlineMs));
}

// What happens to a running program's file: "replace" (a copy beside it
// renamed over it, as a program is updated here), "remove", or nothing.
void changeProgram(const QString &program, const QString &change)
{
    // The rename swaps the directory entry: the running child keeps its old file while the path
    // now names the new copy. An empty change leaves the file alone.
    if (change == QLatin1String("replace")) {
        const QString fresh = program + QStringLiteral(".new");
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), fresh));
        QCOMPARE(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(program).constData()), 0);
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(program));
    }
}

// A holder of the test's object as the kiosk's layer holds one: a shared
// flock on its descriptor.
struct Holder
{
    // With lock false, the object exists but nobody holds it, as after a killed holder. A size of
    // 0 skips ftruncate, leaving an empty object as a creator has before sizing it.
    explicit Holder(off_t size, bool lock = true)
    {
        fd = shm_open(kObject, O_RDWR | O_CREAT, 0600);
        if (fd >= 0 && size > 0 && ftruncate(fd, size) != 0) {
            ::close(fd);
            fd = -1;
        }
        // The shared flock is what marks a live holder: mappingOfNoLiveHolder expects an object
        // without one to read as not found.
        if (fd >= 0 && lock)
            flock(fd, LOCK_SH);
        // The marker goes through a separate mapping that is dropped at once; readers must see it
        // through the shared object at offset 0.
        if (fd >= 0 && size >= 4) {
            void *data = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (data != MAP_FAILED) {
                *static_cast<int32_t *>(data) = 0x12345678;
                munmap(data, size_t(size));
            }
        }
    }
    ~Holder() { close(); }
    // Closing the descriptor also releases the flock. lastHandleRemovesTheName relies on this to
    // leave the reader's handle as the only one. The name is not unlinked here; cleanup does that.
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd = -1;
};

// Looks at the backing file directly, bypassing the layer, so a reader cannot hide whether it
// removed the object.
bool objectExists()
{
    return QFile::exists(QStringLiteral("/dev/shm") + QLatin1String(kObject));
}

} // namespace

class Win32LayerTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void realTick();
    void realLocalTime();
    void testClockMovesOn_data();
    void testClockMovesOn();

    void mappingOfAHeldObject();
    void mappingOfNoLiveHolder_data();
    void mappingOfNoLiveHolder();
    void viewBeyondTheObject();
    void lastHandleRemovesTheName();
    void mappingOfAnotherKindOfFile_data();
    void mappingOfAnotherKindOfFile();
    void copyFromAShrunkView();

    void processCalls();
    void imageOfAProgramNoLongerAtItsPath_data();
    void imageOfAProgramNoLongerAtItsPath();
    void processRunsFile_data();
    void processRunsFile();
    void terminateEndsTheProcess();
    void launchDetached();
    void launchOfNothing();

    void windows();
    void foregroundAndShow();

    void caseInsensitiveCompare_data();
    void caseInsensitiveCompare();
};

// Both steps keep a failed case from carrying a test clock or a leftover object into the next
// case.
void Win32LayerTest::cleanup()
{
    TestClock::useReal();
    shm_unlink(kObject);
}

void Win32LayerTest::realTick()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Milliseconds of the monotonic clock, cut to 32 bits as a tick count is. The difference below
    // is taken modulo 2^32, so a tick just after a wrap still gives a small number: expected
    // 0xFFFFFFF0 and tick 0x10 give 0x20. A tick earlier than expected wraps to a huge value and
    // fails.
    const DWORD expected = DWORD(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
    const DWORD tick = GetTickCount();
    // The same clock, read a moment later (a loaded machine may pause us).
    QVERIFY2(DWORD(tick - expected) < 10000u, qPrintable(QString::number(tick - expected)));
    Sleep(200);
    // Sleep must let at least 200 ms of the same clock pass.
    QVERIFY(DWORD(GetTickCount() - tick) >= 200u);
}

void Win32LayerTest::realLocalTime()
{
    SYSTEMTIME t;
    const QDateTime before = QDateTime::currentDateTime();
    GetLocalTime(&t);
    const QDateTime after = QDateTime::currentDateTime();
    const QDateTime got(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds));
    // The bracket allows 1 ms each way because both sides are read to the millisecond.
    QVERIFY(got >= before.addMSecs(-1) && got <= after.addMSecs(1));
    // Qt numbers Monday 1 to Sunday 7; % 7 turns Sunday into 0, as SYSTEMTIME counts.
    QCOMPARE(int(t.wDayOfWeek), got.date().dayOfWeek() % 7);
}

void Win32LayerTest::testClockMovesOn_data()
{
    QTest::addColumn<uint>("tick");
    QTest::addColumn<SYSTEMTIME>("local");
    QTest::addColumn<uint>("step");
    QTest::addColumn<uint>("tickAfter");
    QTest::addColumn<SYSTEMTIME>("localAfter");

    // 03:59:58.000 plus 2500 ms carries through seconds and minutes to 04:00:00.500.
    QTest::newRow("within the hour") << 1000u << at(2026, 12, 15, 2, 3, 59, 58, 0) << 2500u << 3500u
                                     << at(2026, 12, 15, 2, 4, 0, 0, 500);
    // 0xFFFFFF00 + 0x200 = 0x1_0000_0100, which a 32-bit tick holds as 0x100. Local time moves by
    // the full 512 ms.
    QTest::newRow("the tick wraps at 2^32") << 0xFFFFFF00u << at(2026, 12, 15, 2, 12, 0, 0, 0) << 0x200u
                                            << 0x100u << at(2026, 12, 15, 2, 12, 0, 0, 512);
    // 23:59:59.900 plus 200 ms rolls over day, month and year, and the weekday goes from 4 to 5.
    QTest::newRow("midnight, a new day and year") << 5u << at(2026, 12, 31, 4, 23, 59, 59, 900) << 200u << 205u
                                                  << at(2027, 1, 1, 5, 0, 0, 0, 100);
}

void Win32LayerTest::testClockMovesOn()
{
    QFETCH(uint, tick);
    QFETCH(SYSTEMTIME, local);
    QFETCH(uint, step);
    QFETCH(uint, tickAfter);
    QFETCH(SYSTEMTIME, localAfter);

    // Sleep and advance move it alike; Sleep does not wait on this clock.
    for (bool bySleep : {false, true}) {
        // Each pass restarts from the same tick and time, so Sleep and advance must end at the
        // same values.
        TestClock::use(tick, local);
        QVERIFY(TestClock::inUse());
        QCOMPARE(GetTickCount(), DWORD(tick));
        QElapsedTimer real;
        real.start();
        if (bySleep)
            Sleep(step);
        else
            TestClock::advance(step);
        QCOMPARE(GetTickCount(), DWORD(tickAfter));
        SYSTEMTIME now;
        GetLocalTime(&now);
        QCOMPARE(text(now), text(localAfter));
    }
    // Once the real clock is back, the local time comes from the system again rather than from the
    // rows' fixed dates.
    TestClock::useReal();
    QVERIFY(!TestClock::inUse());
    SYSTEMTIME now;
    GetLocalTime(&now);
    QCOMPARE(int(now.wYear), QDate::currentDate().year());
}

void Win32LayerTest::mappingOfAHeldObject()
{
    Holder holder(1024);
    QVERIFY(holder.fd >= 0);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kName);
    QVERIFY(mapping);
    const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 1024);
    QVERIFY(view);
    QCOMPARE(*static_cast<const int32_t *>(view), 0x12345678);
    QVERIFY(UnmapViewOfFile(view));
    // The view is gone after the first unmap, so a second unmap of the same address must fail.
    QVERIFY(!UnmapViewOfFile(view));
    QVERIFY(CloseHandle(mapping));
    // The holder still has it: the reader did not take it away.
    QVERIFY(objectExists());
}

void Win32LayerTest::mappingOfNoLiveHolder_data()
{
    QTest::addColumn<bool>("leftBehind");
    QTest::newRow("no object") << false;
    QTest::newRow("an object nobody holds (its holder was killed)") << true;
}

void Win32LayerTest::mappingOfNoLiveHolder()
{
    QFETCH(bool, leftBehind);
    if (leftBehind) {
        // The scope ends here, so the descriptor closes and leaves only the unlocked file behind.
        Holder dead(1024, false);
        QVERIFY(dead.fd >= 0);
    }
    QCOMPARE(objectExists(), leftBehind);
    // Cleared first, so the check shows that the failed open itself set the error.
    SetLastError(0);
    QVERIFY(!OpenFileMappingA(FILE_MAP_READ, FALSE, kName));
    QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // A reader only looks: what is left stays for a creator to replace.
    QCOMPARE(objectExists(), leftBehind);
}

void Win32LayerTest::viewBeyondTheObject()
{
    // A creator that has not sized its object yet: a view of 1024 bytes
    // would fault on its first read.
    Holder holder(0);
    QVERIFY(holder.fd >= 0);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kName);
    QVERIFY(mapping);
    // The object is 0 bytes, so a 1024-byte view must be refused rather than handed out to fault
    // later.
    QVERIFY(!MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 1024));
    QVERIFY(CloseHandle(mapping));
}

void Win32LayerTest::lastHandleRemovesTheName()
{
    Holder holder(1024);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kName);
    QVERIFY(mapping);
    // The holder lets go first, so the reader's mapping handle is what keeps the object alive.
    holder.close();
    QVERIFY(objectExists());
    // As with a Windows mapping, the last handle's close ends it.
    QVERIFY(CloseHandle(mapping));
    QVERIFY(!objectExists());
}

void Win32LayerTest::mappingOfAnotherKindOfFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a link to a held object") << "link";
    QTest::newRow("a directory held as a holder holds an object") << "directory";
}

// Only a regular file is an object: anything else at the name is no mapping,
// and looking at it neither blocks nor follows it.
void Win32LayerTest::mappingOfAnotherKindOfFile()
{
    QFETCH(QString, kind);
    const QByteArray path = QByteArray("/dev/shm") + kObject;
    const QByteArray target = path + "Target";
    // Runs on every return, including QFAIL and failed checks. Each unlink or rmdir simply fails
    // for a kind that is not present; the target exists only in the link case.
    struct Remove
    {
        QByteArray path, target;
        int held = -1;
        ~Remove()
        {
            if (held >= 0)
                ::close(held);
            unlink(target.constData());
            unlink(path.constData());
            rmdir(path.constData());
        }
    } remove{path, target};
    if (kind == QLatin1String("fifo")) {
        // Opening a FIFO for reading without O_NONBLOCK waits for a writer, so a careless open
        // would hang here.
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
    } else if (kind == QLatin1String("link")) {
        // The target is sized and flocked like a live object, so only refusing the symbolic link
        // can make the lookup fail.
        remove.held = open(target.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        QVERIFY(remove.held >= 0);
        QCOMPARE(ftruncate(remove.held, 1024), 0);
        QCOMPARE(flock(remove.held, LOCK_SH), 0);
        QCOMPARE(symlink(target.constData(), path.constData()), 0);
    } else {
        QCOMPARE(mkdir(path.constData(), 0700), 0);
        remove.held = open(path.constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(remove.held >= 0);
        QCOMPARE(flock(remove.held, LOCK_SH), 0);
    }

    // On a thread of its own, so that a call that blocks fails the case
    // instead of holding the run; a writer lets it go.
    std::atomic<bool> done(false);
    HANDLE mapping = nullptr;
    DWORD error = 0;
    std::thread reader([&] {
        mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kName);
        // The error is read on the thread that made the call, right after it.
        error = GetLastError();
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done.load(); }, kDeadlineMs)) {
        // A nonblocking writer releases a reader stuck in the FIFO open, so the thread can be
        // joined before the case fails.
        const int writer = open(path.constData(), O_WRONLY | O_NONBLOCK);
        reader.join();
        if (writer >= 0)
            ::close(writer);
        if (mapping)
            CloseHandle(mapping);
        QFAIL("the open blocked");
    }
    reader.join();
    if (mapping)
        CloseHandle(mapping);
    QVERIFY(!mapping);
    QCOMPARE(error, DWORD(ERROR_FILE_NOT_FOUND));
}

// A holder may cut its object while a view of it is open: the copy then
// finds the bytes missing instead of faulting, and finds them again once the
// object is whole.
void Win32LayerTest::copyFromAShrunkView()
{
    Holder holder(1024);
    QVERIFY(holder.fd >= 0);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kName);
    QVERIFY(mapping);
    const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 1024);
    QVERIFY(view);
    char bytes[1024];
    QVERIFY(CopyFromView(bytes, view, sizeof bytes));
    int32_t marker = 0;
    std::memcpy(&marker, bytes, sizeof marker);
    QCOMPARE(marker, 0x12345678);
    // No more than the view holds.
    char more[1025];
    // One byte more than the 1024-byte view, so the copy must refuse before touching memory.
    QVERIFY(!CopyFromView(more, view, sizeof more));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // Every size here is shorter than the view, including one missing only the last byte.
    for (const off_t size : {off_t(0), off_t(512), off_t(1023)}) {
        QCOMPARE(ftruncate(holder.fd, size), 0);
        QVERIFY2(!CopyFromView(bytes, view, sizeof bytes), qPrintable(QString::number(size)));
    }
    // Whole again; what was cut off reads as zero.
    QCOMPARE(ftruncate(holder.fd, 1024), 0);
    // The bytes are set to 1 first, so the zero read back at 1023 proves that the copy wrote it.
    // Growing the object back with ftruncate reads as zero.
    std::memset(bytes, 1, sizeof bytes);
    QVERIFY(CopyFromView(bytes, view, sizeof bytes));
    QCOMPARE(bytes[1023], char(0));
    QVERIFY(UnmapViewOfFile(view));
    // The view was unmapped just before, so the copy must fail rather than read freed memory.
    QVERIFY(!CopyFromView(bytes, view, sizeof bytes));
    QVERIFY(CloseHandle(mapping));
}

void Win32LayerTest::processCalls()
{
    DWORD ids[4096];
    DWORD bytes = 0;
    QVERIFY(K32EnumProcesses(ids, sizeof ids, &bytes));
    // The count comes back in bytes, a whole number of DWORDs.
    QVERIFY(bytes % sizeof(DWORD) == 0 && bytes > 0);
    const QList<DWORD> listed(ids, ids + bytes / sizeof(DWORD));
    QVERIFY(listed.contains(DWORD(getpid())));
    // As many as fit, no more.
    DWORD two[2];
    QVERIFY(K32EnumProcesses(two, sizeof two, &bytes));
    // With room for two ids, exactly two are written and the byte count says so.
    QCOMPARE(bytes, DWORD(2 * sizeof(DWORD)));

    WCHAR own[MAX_PATH];
    QVERIFY(GetModuleFileNameW(nullptr, own, MAX_PATH) > 0);
    // The canonical path is the expected value because the layer reports the module's path with
    // links resolved.
    QCOMPARE(QString::fromWCharArray(own), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    WCHAR small[4];
    // With four characters of room, the result is 4 with ERROR_INSUFFICIENT_BUFFER. The buffer
    // then holds the first three characters and the terminating zero.
    QCOMPARE(GetModuleFileNameW(nullptr, small, 4), DWORD(4));
    QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    QCOMPARE(QString::fromWCharArray(small), QString::fromWCharArray(own).left(3));

    HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, DWORD(getpid()));
    QVERIFY(self);
    WCHAR image[MAX_PATH];
    DWORD size = MAX_PATH;
    QVERIFY(QueryFullProcessImageNameW(self, 0, image, &size));
    QCOMPARE(QString::fromWCharArray(image), QString::fromWCharArray(own));
    // On success, size becomes the length without the terminating zero.
    QCOMPARE(size, DWORD(wcslen(own)));
    size = 3;
    QVERIFY(!QueryFullProcessImageNameW(self, 0, image, &size));
    QVERIFY(CloseHandle(self));

    // A process that is not there.
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"), QStringList());
    QVERIFY(gone.waitForFinished(kDeadlineMs));
    // /bin/true has exited and QProcess has waited for it, so its id must not open.
    QVERIFY(!OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(gone.processId())));
}

void Win32LayerTest::imageOfAProgramNoLongerAtItsPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("image");
    // How a program is updated here: a copy beside it renamed over it.
    QTest::newRow("replaced by a rename") << "program" << "replace" << "program";
    QTest::newRow("removed") << "program" << "remove" << "program";
    // The system marks a removed program's path with this very text.
    QTest::newRow("a program whose name ends as the mark does") << "program (deleted)" << "" << "program (deleted)";
    // Here the path the system reports carries the mark twice, and only the added one must go.
    QTest::newRow("that program replaced") << "program (deleted)" << "replace" << "program (deleted)";
}

// A running program whose file was replaced or removed still runs from its
// path: that path is its image.
void Win32LayerTest::imageOfAProgramNoLongerAtItsPath()
{
    QFETCH(QString, name);
    QFETCH(QString, change);
    QFETCH(QString, image);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Canonical, so the expected image has no links in it when the temporary folder lies under
    // one.
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    const QString program = folder + QLatin1Char('/') + name;
    QProcess child;
    startCopyOfSleep(program, child);
    changeProgram(program, change);
    if (QTest::currentTestFailed())
        return;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(child.processId()));
    QVERIFY(process);
    WCHAR path[MAX_PATH];
    DWORD size = MAX_PATH;
    const bool got = QueryFullProcessImageNameW(process, 0, path, &size);
    QVERIFY(CloseHandle(process));
    // The child is killed before the checks on the result, so a failed check cannot leave a
    // ten-minute sleep behind.
    child.kill();
    QVERIFY(child.waitForFinished(kDeadlineMs));
    QVERIFY(got);
    QCOMPARE(QString::fromWCharArray(path), folder + QLatin1Char('/') + image);
    // The length in characters, without the terminating zero.
    QCOMPARE(size, DWORD((folder + QLatin1Char('/') + image).size()));
}

void Win32LayerTest::processRunsFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("runs");
    // Placeholders in angle brackets are replaced with real folders in processRunsFile. The
    // replaced row expects a match although the path then names the rename's new copy, while the
    // removed row expects none.
    QTest::newRow("its path") << "<folder>/program" << "" << true;
    QTest::newRow("through a link to its folder") << "<link>/program" << "" << true;
    QTest::newRow("through a link to the file") << "<folder>/link" << "" << true;
    QTest::newRow("relative to the current folder") << "program" << "" << true;
    QTest::newRow("longer than 260 characters") << "<long>/program" << "" << true;
    QTest::newRow("replaced in place, through the link") << "<link>/program" << "replace" << true;
    QTest::newRow("a copy of it") << "<folder>/copy" << "" << false;
    // File names here differ by letter case, so PROGRAM names no file.
    QTest::newRow("in other letter case") << "<folder>/PROGRAM" << "" << false;
    QTest::newRow("removed: the path names nothing") << "<folder>/program" << "remove" << false;
    QTest::newRow("longer than the system takes") << "<huge>/program" << "" << false;
}

// Which process runs the program that a path names: the same file, however
// the path leads to it.
void Win32LayerTest::processRunsFile()
{
    QFETCH(QString, path);
    QFETCH(QString, change);
    QFETCH(bool, runs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    const QString program = folder + QStringLiteral("/program");
    QProcess child;
    startCopyOfSleep(program, child);
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), folder + QStringLiteral("/copy")));
    QVERIFY(QFile::link(program, folder + QStringLiteral("/link")));
    QVERIFY(QFile::link(folder, dir.filePath(QStringLiteral("folder-link"))));
    // Each "/." adds length without changing the target. long260 passes 300 characters and must
    // still fit; huge passes 5000 and must not.
    QString long260 = folder, huge = folder;
    while (long260.size() < 300)
        long260 += QStringLiteral("/.");
    while (huge.size() < 5000)
        huge += QStringLiteral("/.");
    path.replace(QStringLiteral("<long>/"), long260 + QLatin1Char('/'))
        .replace(QStringLiteral("<huge>/"), huge + QLatin1Char('/'))
        .replace(QStringLiteral("<folder>/"), folder + QLatin1Char('/'))
        .replace(QStringLiteral("<link>/"), dir.filePath(QStringLiteral("folder-link/")));

    changeProgram(program, change);
    if (QTest::currentTestFailed())
        return;
    const QString previous = QDir::currentPath();
    // "program" in the relative row resolves against this folder. The folder is switched back
    // before any check can return.
    QVERIFY(QDir::setCurrent(folder));
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(child.processId()));
    // ProcessRunsFile is called only when OpenProcess succeeded; that result is verified after the
    // child is killed.
    const bool found = process && ProcessRunsFile(process, path.toStdWString().c_str());
    if (process)
        CloseHandle(process);
    QVERIFY(QDir::setCurrent(previous));
    child.kill();
    QVERIFY(child.waitForFinished(kDeadlineMs));
    QVERIFY(process);
    QCOMPARE(found, runs);
    // PathFitsSystem is false only for the huge path.
    QCOMPARE(bool(PathFitsSystem(path.toStdWString().c_str())), !path.startsWith(huge));
}

void Win32LayerTest::terminateEndsTheProcess()
{
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    QVERIFY(child.waitForStarted(kDeadlineMs));
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(child.processId()));
    QVERIFY(process);
    QVERIFY(TerminateProcess(process, 0));
    QVERIFY(child.waitForFinished(kDeadlineMs));
    // The kill is SIGKILL: QProcess reports a crash with the signal number as the code. The exit
    // code passed in is not visible here.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), int(SIGKILL));
    QVERIFY(CloseHandle(process));
}

void Win32LayerTest::launchDetached()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("program"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Its working folder, its arguments, its descriptors and its session.
        file.write("#!/bin/sh\n"
                   "pwd > \"$PWD/cwd.part\"\n"
                   "echo $# > \"$PWD/argc.part\"\n"
                   "ls -l /proc/$$/fd > \"$PWD/fds.part\" 2>&1\n"
                   "cut -d' ' -f6 /proc/$$/stat > \"$PWD/sid.part\"\n"
                   "for f in cwd argc fds sid; do mv \"$PWD/$f.part\" \"$PWD/$f\"; done\n");
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }
    // Descriptors that a careless launch would hand on: a file and a
    // listening socket, neither marked close-on-exec.
    const QByteArray marker = dir.filePath(QStringLiteral("marker")).toLocal8Bit();
    const int file = open(marker.constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(file >= 0);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(listen(listener, 1), 0);

    const QString previous = QDir::currentPath();
    // No directory is passed to ShellExecuteW, so the launch takes the current one, which the
    // script finds in $PWD.
    QVERIFY(QDir::setCurrent(dir.path()));
    const HINSTANCE result = ShellExecuteW(nullptr, nullptr, script.toStdWString().c_str(), nullptr, nullptr,
                                           SW_SHOWNORMAL);
    QVERIFY(QDir::setCurrent(previous));
    ::close(file);
    ::close(listener);
    // As on Windows, a value above 32 means the launch succeeded.
    QVERIFY(reinterpret_cast<uintptr_t>(result) > 32);

    const QString sidFile = dir.filePath(QStringLiteral("sid"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(sidFile), kDeadlineMs);
    auto read = [&](const char *name) {
        QFile f(dir.filePath(QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()).trimmed() : QString();
    };
    QCOMPARE(read("cwd"), QFileInfo(dir.path()).canonicalFilePath());
    // The parameters are null, so the script gets no arguments.
    QCOMPARE(read("argc"), QStringLiteral("0"));
    const QString fds = read("fds");
    QVERIFY2(!fds.contains(QStringLiteral("socket:")) && !fds.contains(QStringLiteral("marker")), qPrintable(fds));
    // Standard input must come from /dev/null, and neither open descriptor may reach the child.
    QVERIFY2(fds.contains(QStringLiteral("0 -> /dev/null")), qPrintable(fds));
    // A session of its own: not ours.
    QVERIFY(read("sid").toLongLong() != qint64(getsid(0)));
}

void Win32LayerTest::launchOfNothing()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("no-such-program"));
    // A missing program and the unsupported "print" verb both give 2, the file-not-found code.
    QCOMPARE(reinterpret_cast<uintptr_t>(
                 ShellExecuteW(nullptr, nullptr, missing.toStdWString().c_str(), nullptr, nullptr, SW_SHOWNORMAL)),
             uintptr_t(2));
    QCOMPARE(reinterpret_cast<uintptr_t>(ShellExecuteW(nullptr, L"print", L"/bin/true", nullptr, nullptr, SW_SHOWNORMAL)),
             uintptr_t(2));
}

namespace {

// Titles and handles are collected in the order EnumWindows calls back. A stopAfter of -1 lists
// all windows; n stops after n of them.
struct Found
{
    QStringList titles;
    QList<HWND> windows;
    int stopAfter = -1;
};

BOOL collect(HWND hWnd, LPARAM lParam)
{
    auto *found = reinterpret_cast<Found *>(lParam);
    WCHAR title[MAX_PATH];
    GetWindowTextW(hWnd, title, MAX_PATH);
    found->titles << QString::fromWCharArray(title);
    found->windows << hWnd;
    // Returning FALSE ends the listing. EnumWindows still returns TRUE then, as the stopAfter
    // check below shows.
    return found->stopAfter < 0 || found->titles.size() < found->stopAfter;
}

Window makeWindow(Display *dpy, const char *wmName, const QByteArray &netWmName, bool map)
{
    // XStoreName sets WM_NAME, while _NET_WM_NAME is written separately as UTF-8.
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 50, 50, 0, 0, 0);
    if (wmName)
        XStoreName(dpy, w, wmName);
    if (!netWmName.isNull())
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(netWmName.constData()),
                        netWmName.size());
    if (map)
        XMapWindow(dpy, w);
    // The layer reads windows over its own connection, so the server must have them before the
    // call.
    XSync(dpy, False);
    return w;
}

Window topmost(Display *dpy)
{
    // The last entry of the mapped list is taken as the top of the stacking order.
    const QList<TopLevelWindows::WindowId> windows = TopLevelWindows::mapped(dpy);
    return windows.isEmpty() ? 0 : windows.last();
}

} // namespace

void Win32LayerTest::windows()
{
    Display *dpy = XOpenDisplay(nullptr);
    QVERIFY(dpy);
    const Window latin = makeWindow(dpy, "PaviloOrq", QByteArray(), true);
    // This window has both names, and the UTF-8 one must win.
    const Window utf8 = makeWindow(dpy, "old name", QByteArray("Кремль"), true);
    // Unmapped windows are still listed with their titles.
    const Window hidden = makeWindow(dpy, "hidden one", QByteArray(), false);
    const Window untitled = makeWindow(dpy, nullptr, QByteArray(), true);

    Found found;
    QVERIFY(EnumWindows(collect, reinterpret_cast<LPARAM>(&found)));
    auto titleOf = [&](Window w) {
        const int at = found.windows.indexOf(reinterpret_cast<HWND>(uintptr_t(w)));
        return at < 0 ? QStringLiteral("(not listed)") : found.titles.at(at);
    };
    QCOMPARE(titleOf(latin), QStringLiteral("PaviloOrq"));
    QCOMPARE(titleOf(utf8), QStringLiteral("Кремль"));
    QCOMPARE(titleOf(hidden), QStringLiteral("hidden one"));
    QCOMPARE(titleOf(untitled), QString());
    // From the top of the stacking order down, as Windows lists them: the
    // last one made first, until another is raised above it.
    auto indexOf = [](const Found &in, Window w) { return in.windows.indexOf(reinterpret_cast<HWND>(uintptr_t(w))); };
    // The untitled window was made last, so it lies above latin until latin is raised.
    QVERIFY(indexOf(found, untitled) < indexOf(found, latin));
    XRaiseWindow(dpy, latin);
    XSync(dpy, False);
    Found raised;
    QVERIFY(EnumWindows(collect, reinterpret_cast<LPARAM>(&raised)));
    QVERIFY(indexOf(raised, latin) < indexOf(raised, untitled));
    QCOMPARE(indexOf(raised, latin), 0);

    Found first;
    first.stopAfter = 1;
    QVERIFY(EnumWindows(collect, reinterpret_cast<LPARAM>(&first)));
    QCOMPARE(first.titles.size(), 1);

    // A buffer of four characters holds three and the zero.
    WCHAR small[4];
    // The result counts the characters copied, without the zero.
    QCOMPARE(GetWindowTextW(reinterpret_cast<HWND>(uintptr_t(latin)), small, 4), 3);
    QCOMPARE(QString::fromWCharArray(small), QStringLiteral("Pav"));
    // Closing the connection also removes the windows this client made.
    XCloseDisplay(dpy);
}

void Win32LayerTest::foregroundAndShow()
{
    Display *dpy = XOpenDisplay(nullptr);
    QVERIFY(dpy);
    const Window kiosk = makeWindow(dpy, "below", QByteArray(), true);
    const Window cover = makeWindow(dpy, "cover", QByteArray(), true);
    QCOMPARE(topmost(dpy), cover);
    // Raising kiosk must put it above cover.
    QVERIFY(SetForegroundWindow(reinterpret_cast<HWND>(uintptr_t(kiosk))));
    QCOMPARE(topmost(dpy), kiosk);

    const Window hidden = makeWindow(dpy, "hidden", QByteArray(), false);
    // ShowWindow returns the earlier visibility: FALSE for the unmapped window, which it then maps
    // on top. SW_HIDE then gets TRUE and unmaps it again.
    QVERIFY(!ShowWindow(reinterpret_cast<HWND>(uintptr_t(hidden)), SW_SHOWNORMAL));
    QCOMPARE(topmost(dpy), hidden);
    QVERIFY(ShowWindow(reinterpret_cast<HWND>(uintptr_t(hidden)), SW_HIDE));
    QCOMPARE(topmost(dpy), kiosk);
    XCloseDisplay(dpy);
}

void Win32LayerTest::caseInsensitiveCompare_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("sign");
    // Only ASCII letters fold. Кремль compares by code point (U+041A before U+043A), and Ä
    // (U+00C4) before ä (U+00E4), so both give -1. "_" (0x5F) comes before "A" folded to "a"
    // (0x61). A string that is the other's prefix comes first.
    QTest::newRow("same") << "PaviloOrq" << "PaviloOrq" << 0;
    QTest::newRow("A to Z match a to z") << "PaviloOrq" << "pAVILOoRQ" << 0;
    QTest::newRow("a trailing blank") << "PaviloOrq" << "PaviloOrq " << -1;
    QTest::newRow("a prefix") << "xPaviloOrq" << "PaviloOrq" << 1;
    QTest::newRow("other letters keep their case") << "Кремль" << "кремль" << -1;
    QTest::newRow("accented letters keep their case") << "Ä" << "ä" << -1;
    QTest::newRow("compared as lower case: _ before A") << "_" << "A" << -1;
    QTest::newRow("paths") << "/opt/Kiosk/Pavilo" << "/OPT/kiosk/pavilo" << 0;
    QTest::newRow("empty") << "" << "" << 0;
}

void Win32LayerTest::caseInsensitiveCompare()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, sign);
    // Only the sign is compared; swapping the arguments must flip it.
    const int result = _wcsicmp(first.toStdWString().c_str(), second.toStdWString().c_str());
    QCOMPARE(result < 0 ? -1 : result > 0 ? 1 : 0, sign);
    const int reverse = _wcsicmp(second.toStdWString().c_str(), first.toStdWString().c_str());
    QCOMPARE(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -sign);
}

QTEST_MAIN(Win32LayerTest)
#include "tst_win32layer.moc"
