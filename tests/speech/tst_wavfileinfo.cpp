// The recording check over small crafted files: the header's nine tests, the
// durations in single precision with their limits, the silence threshold, and
// data chunks that end early, run on, or are longer than one read; the same
// bytes checked in memory; and what else can lie at the recording's name.

#include "WavBytes.h"
#include "WavFileInfo.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace WavBytes;

class WavFileInfoTest : public QObject
{
    Q_OBJECT

private slots:
    void analysis_data();
    void analysis();
    void missingFile();
    void onlyARegularFile_data();
    void onlyARegularFile();

private:
    QTemporaryDir m_dir;
};

void WavFileInfoTest::analysis_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("nonSilence");

    const QByteArray loud1s = samples(16000, 1000);

    // Files that are not the form the service takes: nothing is measured.
    QTest::newRow("empty file") << QByteArray() << false << 0 << 0;
    QTest::newRow("43 bytes") << header(0).left(43) << false << 0 << 0;
    QTest::newRow("RIFF in lower case") << QByteArray("riff") + wav(loud1s).mid(4) << false << 0 << 0;
    QTest::newRow("not WAVE") << wav(loud1s).replace(8, 4, "AVI ") << false << 0 << 0;
    QTest::newRow("fmt without its blank") << wav(loud1s).replace(12, 4, "fmt\0", 4) << false << 0 << 0;
    QTest::newRow("format chunk of 18") << withU32(wav(loud1s), 16, 18) << false << 0 << 0;
    QTest::newRow("float samples (format 3)") << withU16(wav(loud1s), 20, 3) << false << 0 << 0;
    QTest::newRow("two channels") << withU16(wav(loud1s), 22, 2) << false << 0 << 0;
    QTest::newRow("8000 Hz") << withU32(wav(loud1s), 24, 8000) << false << 0 << 0;
    QTest::newRow("8 bits") << withU16(wav(loud1s), 34, 8) << false << 0 << 0;
    QTest::newRow("DATA in capitals") << wav(loud1s).replace(36, 4, "DATA") << false << 0 << 0;
    {
        // A LIST chunk between "fmt " and "data", as some writers add.
        QByteArray list("LIST");
        list += QByteArray(4, '\0');
        putU32(list, 4, 26);
        list += QByteArray("INFOISFT\x0e\0\0\0", 12) + QByteArray("Lavf59.27.100\0", 14);
        QByteArray file = header(0).left(36) + list + QByteArray("data") + QByteArray(4, '\0');
        putU32(file, file.size() - 4, quint32(loud1s.size()));
        QTest::newRow("LIST chunk before data") << file + loud1s << false << 0 << 0;
    }

    // Valid files. The total duration follows the header's data size.
    QTest::newRow("no data") << header(0) << true << 0 << 0;
    QTest::newRow("data size 31") << wav(samples(15, 1000) + "x") << true << 0 << 0;
    QTest::newRow("data size 32") << wav(samples(16, 1000)) << true << 1 << 1;
    QTest::newRow("20 s, 640000 bytes") << wav(samples(320000, 0)) << true << 20000 << 0;
    QTest::newRow("640031 bytes is still 20000 ms") << header(640031) << true << 20000 << 0;
    QTest::newRow("640032 bytes is 20001 ms") << header(640032) << true << 20001 << 0;
    // The largest size a header can hold, computed in single precision.
    QTest::newRow("data size 2^32-1") << header(0xffffffffu) + loud1s << true << 134217728 << 1000;

    // The silence threshold: magnitudes above 16 count.
    QTest::newRow("16 is silent") << wav(samples(16000, 16)) << true << 1000 << 0;
    QTest::newRow("-16 is silent") << wav(samples(16000, -16)) << true << 1000 << 0;
    QTest::newRow("17 counts") << wav(samples(16000, 17)) << true << 1000 << 1000;
    QTest::newRow("-17 counts") << wav(samples(16000, -17)) << true << 1000 << 1000;
    QTest::newRow("-32768 counts") << wav(samples(16000, -32768)) << true << 1000 << 1000;
    QTest::newRow("32767 counts") << wav(samples(16000, 32767)) << true << 1000 << 1000;
    QTest::newRow("4800 loud samples are 300 ms")
        << wav(samples(8000, 0) + samples(4800, 500) + samples(3200, 3)) << true << 1000 << 300;
    QTest::newRow("4799 loud samples are 299 ms")
        << wav(samples(8000, 0) + samples(4799, 500) + samples(3201, 3)) << true << 1000 << 299;
    QTest::newRow("16 loud samples are 1 ms") << wav(samples(16, -200) + samples(100, 0)) << true << 7 << 1;

    // Odd sizes: the last byte is no sample.
    QTest::newRow("data size 7 examines 3 samples")
        << header(7) + samples(3, 0) + samples(1, 900) << true << 0 << 0;
    QTest::newRow("odd size after 4800 loud samples")
        << header(9601) + samples(4800, 900) + samples(1, 900) << true << 300 << 300;
    QTest::newRow("odd size after 4799 loud samples")
        << header(9599) + samples(4800, 900) << true << 299 << 299;

    // The data ends before its declared size, or runs on after it.
    QTest::newRow("declares 3 s, holds 4800 loud samples")
        << header(96000) + samples(4800, 900) << true << 3000 << 300;
    QTest::newRow("declares 4800 samples, holds more")
        << header(9600) + samples(4800, 900) + samples(4800, 900) << true << 300 << 300;
    QTest::newRow("a lone byte past the end")
        << header(9599) + samples(4799, 900) + QByteArray(1, '\x7f') << true << 299 << 299;

    // Longer than one read: loud samples on both sides of every boundary.
    {
        QByteArray data = samples(320000, 2);
        for (int i = 0; i < 320000; i += 10)
            qToLittleEndian(qint16(-3000), data.data() + 2 * i);
        QTest::newRow("20 s, a tenth loud") << wav(data) << true << 20000 << 2000;
        QByteArray tail = samples(319984, 0) + samples(16, 17);
        QTest::newRow("20 s, only the last 16 samples loud") << wav(tail) << true << 20000 << 1;
        QByteArray longTail = samples(312000, 0) + samples(8000, 17);
        QTest::newRow("20 s, the last half second loud") << wav(longTail) << true << 20000 << 500;
    }
}

void WavFileInfoTest::analysis()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, valid);
    QFETCH(int, total);
    QFETCH(int, nonSilence);

    const QString path = m_dir.filePath(QStringLiteral("speech.wav"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(file), qint64(file.size()));
    out.close();

    const WavFileInfo info(path);
    QCOMPARE(info.isValid(), valid);
    QCOMPARE(info.totalDuration(), total);
    QCOMPARE(info.nonSilenceDuration(), nonSilence);

    // Nothing is held open: the file can be replaced at once.
    QVERIFY(QFile::remove(path));

    // The same bytes, read into memory, give the same answers.
    const WavFileInfo inMemory(file);
    QCOMPARE(inMemory.isValid(), valid);
    QCOMPARE(inMemory.totalDuration(), total);
    QCOMPARE(inMemory.nonSilenceDuration(), nonSilence);
}

void WavFileInfoTest::missingFile()
{
    const WavFileInfo info(m_dir.filePath(QStringLiteral("never-recorded.wav")));
    QCOMPARE(info.isValid(), false);
    QCOMPARE(info.totalDuration(), 0);
    QCOMPARE(info.nonSilenceDuration(), 0);
}

void WavFileInfoTest::onlyARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    // Anyone who can write to the folder can put these at the name.
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a link to a good recording") << "link";
}

// Only a regular file can be a recording. A FIFO would hold the check (and
// the screen with it) until someone writes to it: the check must not wait.
void WavFileInfoTest::onlyARegularFile()
{
    QFETCH(QString, kind);
    const QString path = m_dir.filePath(QStringLiteral("speech.wav"));
    QFile::remove(path);
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else {
        const QString target = m_dir.filePath(QStringLiteral("elsewhere.wav"));
        QFile good(target);
        const QByteArray bytes = wav(samples(16000, 1000));
        QVERIFY(good.open(QIODevice::WriteOnly) && good.write(bytes) == bytes.size());
        good.close();
        QVERIFY(WavFileInfo(target).isValid());
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), name.constData()), 0);
    }

    std::atomic<bool> done{false};
    bool valid = true;
    int total = -1;
    int nonSilence = -1;
    std::thread check([&] {
        const WavFileInfo info(path);
        valid = info.isValid();
        total = info.totalDuration();
        nonSilence = info.nonSilenceDuration();
        done = true;
    });
    QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired())
        QTest::qSleep(10);
    const bool returned = done;
    if (!returned) {
        // Let a check that waits for a writer go, so that the test can end.
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    check.join();
    QVERIFY2(returned, "the check waited at the name");
    QCOMPARE(valid, false);
    QCOMPARE(total, 0);
    QCOMPARE(nonSilence, 0);
    QVERIFY(QFile::remove(path));
}

QTEST_APPLESS_MAIN(WavFileInfoTest)
#include "tst_wavfileinfo.moc"
