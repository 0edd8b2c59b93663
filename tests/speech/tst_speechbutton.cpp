// The push-to-talk recorder on its two real button sources (the serial
// source on the serial-device double, the keyboard source fed key events),
// the real audio recorder on a microphone of the test's own that speaks
// Russian, and the speech service stand-in over HTTPS.

#include "ButtonTestSupport.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "KvSpeechButton.h"
#include "MessageLog.h"
#include "Microphone.h"
#include "StandInProcess.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJzdG9wLTQyIn0.c2lnbmF0dXJlLW9mLXRoZS10ZXN0LWJlZA");
const QString kText = QStringLiteral("Площадь Свободы");

struct Event
{
    QString name;
    qint64 at;      // ms since the fixture was made
    bool recording; // the property at that moment
};

// The recorder on both sources, with everything it signals noted in order.
struct Fixture
{
    explicit Fixture(const QString &host)
        : gpi(port.win32Path(), 2000, 200)
        , kbd(2000, 200)
        , button(&gpi, &kbd, host, kToken)
    {
        clock.start();
        const auto note = [this](const char *name) {
            return [this, name] { events.append({QString::fromLatin1(name), clock.elapsed(), button.recording()}); };
        };
        QObject::connect(&button, &KvSpeechButton::pressed, note("pressed"));
        QObject::connect(&button, &KvSpeechButton::pressAndHold, note("pressAndHold"));
        QObject::connect(&button, &KvSpeechButton::released, note("released"));
        QObject::connect(&button, &KvSpeechButton::recordingStarted, note("recordingStarted"));
        QObject::connect(&button, &KvSpeechButton::recordingFinished, note("recordingFinished"));
        QObject::connect(&button, &KvSpeechButton::recordingChanged, note("recordingChanged"));
        QObject::connect(&button, &KvSpeechButton::recordUnrecognized, [this](bool asked) {
            unrecognizedAsked.append(asked);
            events.append({QStringLiteral("recordUnrecognized"), clock.elapsed(), button.recording()});
        });
        QObject::connect(&button, &KvSpeechButton::recordRecognized, [this](const QString &text) {
            recognized.append(text);
            events.append({QStringLiteral("recordRecognized"), clock.elapsed(), button.recording()});
        });
    }

    // Button 2 of the source named goes down or comes up.
    bool press(const QString &source, bool down)
    {
        if (source == QLatin1String("serial"))
            return port.setLines(-1, down ? 0 : 1);
        QKeyEvent key(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &key);
        return true;
    }

    QStringList names() const
    {
        QStringList all;
        for (const Event &e : events)
            all.append(e.name);
        return all;
    }
    const Event *find(const QString &name) const
    {
        for (const Event &e : events)
            if (e.name == name)
                return &e;
        return nullptr;
    }
    bool has(const QString &name) const { return find(name) != nullptr; }

    ButtonTest::Port port;
    KvGPIButton gpi;
    KvKbdButton kbd;
    KvSpeechButton button;
    QElapsedTimer clock;
    QVector<Event> events;
    QStringList recognized;
    // Whether the service was asked, for each recordUnrecognized.
    QList<bool> unrecognizedAsked;
};

// Holds `source`'s button 2 down while `pcm` is spoken, then lets it go.
bool holdAndSay(Fixture &f, Microphone &microphone, const QString &source, const QByteArray &pcm)
{
    const int started = f.names().count("recordingStarted");
    if (!f.press(source, true)
        || !QTest::qWaitFor([&] { return f.names().count("recordingStarted") > started; }, 10000))
        return false;
    microphone.say(pcm);
    if (!QTest::qWaitFor([&] { return microphone.quiet(); }, 20000))
        return false;
    QTest::qWait(300); // the pause before letting go
    return f.press(source, false);
}

// True when the file at `path` holds exactly `bytes`.
bool holds(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
}

QString soxi(const QString &option, const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("soxi"), {option, file});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Empty when the recording in speechFilePath is as long as the recorder ran
// for the hold: from its start to the release, less the back end's start-up
// (its capture starts up to a second late on a loaded machine), and at most
// the microphone's one page (128 ms) and the stop's latency more. A
// microphone handing over its past would make it longer.
QString lengthOfHoldMismatch(const Fixture &f)
{
    const double seconds = soxi(QStringLiteral("-D"), speechFilePath).toDouble();
    const qint64 heldMs = f.find("released")->at - f.find("recordingStarted")->at;
    qDebug("recorded %.3f s for a hold of %lld ms", seconds, heldMs);
    if (seconds * 1000 >= heldMs - 1000 && seconds * 1000 <= heldMs + 500)
        return QString();
    return QStringLiteral("%1 s recorded for %2 ms held").arg(seconds).arg(heldMs);
}

} // namespace

class SpeechButtonTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void holdRecordsAndSends_data();
    void holdRecordsAndSends();
    void tapRecordsNothing();
    void justPastTheHoldIsRefused_data();
    void justPastTheHoldIsRefused();
    void switchedOffNeitherRecordsNorSends();
    void switchedOffDuringHoldEndsAtRelease_data();
    void switchedOffDuringHoldEndsAtRelease();
    void pressAgainWhileReplyWaits();
    void onlyAFileOfItsOwnIsWritten_data();
    void onlyAFileOfItsOwnIsWritten();
    void recorderErrorEndsTheRecording();
    void recordingStopsAtTheLongest();

private:
    int requests() { return m_service->log().size(); }

    QTemporaryDir m_dir;
    Microphone m_microphone;
    QByteArray m_speech;
    std::unique_ptr<StandInProcess> m_service;
};

void SpeechButtonTest::initTestCase()
{
    MessageLog::install();
    QVERIFY(SerialDeviceDouble::interposed());
    QVERIFY(m_dir.isValid());
    QVERIFY(m_microphone.start(m_dir.path()));
    m_speech = Microphone::speech(kText);
    QVERIFY(m_speech.size() > 32000); // over a second of speech
    m_service = std::make_unique<StandInProcess>(QStringLiteral("speech_service.py"),
                                                 QStringList{"--token", kToken});
    QVERIFY(m_service->isRunning());
}

void SpeechButtonTest::init()
{
    QVERIFY(m_service->control({{"mode", "ok"}, {"text", kText}, {"clearLog", true}}));
    MessageLog::clear();
}

void SpeechButtonTest::holdRecordsAndSends_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("DSR on the serial port") << "serial";
    QTest::newRow("F1 on the keyboard") << "keyboard";
}

// Held while the passenger speaks: the recording is a 16 kHz mono 16-bit
// WAV file with the plain header, as long as the hold, and the service's text
// comes back.
void SpeechButtonTest::holdRecordsAndSends()
{
    QFETCH(QString, source);
    Fixture f(m_service->host());
    QVERIFY(f.port.waitForWatcher());

    QVERIFY(f.press(source, true));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("pressAndHold"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordingStarted"), 10000);
    m_microphone.say(m_speech);
    QTRY_VERIFY_WITH_TIMEOUT(m_microphone.quiet(), 20000);
    // A moment of quiet after the last word, as people pause before letting go.
    QTest::qWait(300);
    QVERIFY(f.press(source, false));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordRecognized") || f.has("recordUnrecognized"), 20000);

    QCOMPARE(f.recognized, QStringList{kText});
    const QStringList expected{"pressed", "pressAndHold", "released", "recordingFinished", "recordRecognized"};
    QStringList seen;
    for (const QString &name : f.names())
        if (expected.contains(name))
            seen.append(name);
    QCOMPARE(seen, expected);
    QVERIFY(f.find("recordingStarted")->at <= f.find("released")->at);
    QVERIFY(f.find("recordingStarted")->recording);
    QVERIFY(!f.find("recordRecognized")->recording);
    QCOMPARE(f.names().count("recordingChanged"), 2);

    // What the service received is the file as the recorder closed it.
    QFile file(speechFilePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(m_service->get(QStringLiteral("/__upload")), bytes);
    QCOMPARE(bytes.mid(36, 4), QByteArray("data"));
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(bytes.size() - 44));
    QCOMPARE(soxi("-r", speechFilePath), QStringLiteral("16000"));
    QCOMPARE(soxi("-c", speechFilePath), QStringLiteral("1"));
    QCOMPARE(soxi("-b", speechFilePath), QStringLiteral("16"));
    QCOMPARE(soxi("-e", speechFilePath), QStringLiteral("Signed Integer PCM"));

    const QString mismatch = lengthOfHoldMismatch(f);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// Shorter than the hold delay: pressed alone, nothing recorded or sent.
void SpeechButtonTest::tapRecordsNothing()
{
    Fixture f(m_service->host());
    const QDateTime before = QFileInfo(speechFilePath).lastModified();
    QVERIFY(f.press(QStringLiteral("keyboard"), true));
    QVERIFY(f.press(QStringLiteral("keyboard"), false));
    QCOMPARE(f.names(), QStringList{"pressed"});
    // Well past the hold delay and the time a recording would take to go out.
    QVERIFY(!QTest::qWaitFor([&] { return f.events.size() > 1; }, 2000));
    QCOMPARE(requests(), 0);
    QCOMPARE(QFileInfo(speechFilePath).lastModified(), before);
}

void SpeechButtonTest::justPastTheHoldIsRefused_data()
{
    holdRecordsAndSends_data();
}

// Let go just after the hold delay, while speaking: a fraction of a second is
// recorded, the check refuses it, and nothing goes to the service.
void SpeechButtonTest::justPastTheHoldIsRefused()
{
    QFETCH(QString, source);
    Fixture f(m_service->host());
    QVERIFY(f.port.waitForWatcher());
    m_microphone.say(m_speech);
    QVERIFY(f.press(source, true));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("pressAndHold"), 5000);
    QVERIFY(f.press(source, false));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordUnrecognized") || f.has("recordRecognized"), 20000);

    // Refused at once: finished, refused, changed, one right after the other.
    const QStringList names = f.names();
    const int finished = names.indexOf("recordingFinished");
    QVERIFY2(finished >= 0, qPrintable(names.join(' ')));
    QCOMPARE(names.mid(finished, 3), (QStringList{"recordingFinished", "recordUnrecognized", "recordingChanged"}));
    // Refused without asking the service.
    QCOMPARE(f.unrecognizedAsked, QList<bool>{false});
    const QStringList silence = MessageLog::starting(QStringLiteral("Non silence duration:"));
    QCOMPARE(silence.size(), 1);
    QVERIFY2(silence.first().section(' ', -1).toInt() < 300, qPrintable(silence.first()));
    QCOMPARE(requests(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_microphone.quiet(), 20000);
}

// Switched off (an advertisement plays): holding either source does nothing.
void SpeechButtonTest::switchedOffNeitherRecordsNorSends()
{
    Fixture f(m_service->host());
    QVERIFY(f.port.waitForWatcher());
    f.button.setEnabled(false);
    const QDateTime before = QFileInfo(speechFilePath).lastModified();
    m_microphone.say(m_speech);
    QVERIFY(f.press(QStringLiteral("serial"), true));
    QVERIFY(f.press(QStringLiteral("keyboard"), true));
    // Held for many times the hold delay.
    QVERIFY(!QTest::qWaitFor([&] { return !f.events.isEmpty(); }, 1500));
    QVERIFY(f.press(QStringLiteral("keyboard"), false));
    QVERIFY(f.press(QStringLiteral("serial"), false));
    QVERIFY(!QTest::qWaitFor([&] { return !f.events.isEmpty(); }, 1500));
    QCOMPARE(requests(), 0);
    QCOMPARE(QFileInfo(speechFilePath).lastModified(), before);
    QTRY_VERIFY_WITH_TIMEOUT(m_microphone.quiet(), 20000);
}

void SpeechButtonTest::switchedOffDuringHoldEndsAtRelease_data()
{
    holdRecordsAndSends_data();
}

// Switched off while held past the hold delay (an advertisement starts): the
// recording goes on, and its release ends it as every release does; the
// button is off from then on.
void SpeechButtonTest::switchedOffDuringHoldEndsAtRelease()
{
    QFETCH(QString, source);
    Fixture f(m_service->host());
    QVERIFY(f.port.waitForWatcher());
    QVERIFY(f.press(source, true));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordingStarted"), 10000);
    f.button.setEnabled(false);
    m_microphone.say(m_speech);
    QTRY_VERIFY_WITH_TIMEOUT(m_microphone.quiet(), 20000);
    QTest::qWait(300); // the pause before letting go
    QVERIFY(f.button.recording());
    QVERIFY(!f.has("recordingFinished"));

    QVERIFY(f.press(source, false));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordRecognized") || f.has("recordUnrecognized"), 20000);
    QCOMPARE(f.recognized, QStringList{kText});
    QVERIFY(f.find("released")->at <= f.find("recordingFinished")->at);
    const QString mismatch = lengthOfHoldMismatch(f);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(requests(), 1);

    // Off now: another hold does nothing.
    const int seen = f.events.size();
    QVERIFY(f.press(source, true));
    QVERIFY(!QTest::qWaitFor([&] { return f.events.size() > seen; }, 1500));
    QVERIFY(f.press(source, false));
    QVERIFY(!QTest::qWaitFor([&] { return f.events.size() > seen; }, 500));
    QVERIFY(!f.button.recording());
}

// Pressed again while the reply for the recording before is still on its
// way: that verdict belongs to a search the passenger has left, and is
// dropped when the new recording begins (with one line), so that it neither
// hides the overlay nor starts a route search while the passenger speaks.
// The new recording's verdict acts as usual.
void SpeechButtonTest::pressAgainWhileReplyWaits()
{
    const int replyDelayMs = 4000;
    QVERIFY(m_service->control({{"mode", "slow"}, {"delay", replyDelayMs / 1000}}));
    Fixture f(m_service->host());
    const QString keyboard = QStringLiteral("keyboard");
    QVERIFY(holdAndSay(f, m_microphone, keyboard, m_speech));
    QTRY_VERIFY_WITH_TIMEOUT(requests() == 1, 20000); // the first is with the service
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    const QString second = QStringLiteral("Аптека Здоровье");
    QVERIFY(m_service->control({{"mode", "ok"}, {"text", second}}));

    QVERIFY(f.press(keyboard, true));
    QTRY_VERIFY_WITH_TIMEOUT(f.names().count("recordingStarted") == 2, 10000);
    const int secondStarted = f.events.size();
    m_microphone.say(m_speech);
    // Held past the time the first reply was due: no verdict meanwhile.
    const auto verdict = [&] {
        for (int i = secondStarted; i < f.events.size(); ++i)
            if (f.events[i].name.startsWith(QLatin1String("record")) && f.events[i].name != "recordingChanged")
                return true;
        return false;
    };
    QVERIFY2(!QTest::qWaitFor(verdict, qMax<qint64>(0, replyDelayMs + 1500 - sinceFirst.elapsed())),
             qPrintable(f.names().join(' ')));
    const QString dropped = QStringLiteral("Recognition result dropped: a newer recording replaced it");
    QCOMPARE(MessageLog::all().count(dropped), 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_microphone.quiet(), 20000);
    QVERIFY(f.press(keyboard, false));

    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordRecognized") || f.has("recordUnrecognized"), 20000);
    QCOMPARE(f.recognized, QStringList{second});
    QVERIFY(f.unrecognizedAsked.isEmpty());
    QCOMPARE(requests(), 2);
    QCOMPARE(MessageLog::all().count(dropped), 1);
}

void SpeechButtonTest::onlyAFileOfItsOwnIsWritten_data()
{
    QTest::addColumn<QString>("standing");
    QTest::addColumn<bool>("recorded");
    QTest::newRow("a symbolic link to another's file") << "symlink" << true;
    QTest::newRow("a hard link to another's file") << "hardlink" << true;
    QTest::newRow("a FIFO") << "fifo" << true;
    QTest::newRow("a folder") << "folder" << false;
}

// Whatever stands at the recording's name is never opened for writing: a
// link is removed (its target untouched), and so is a FIFO (opening it would
// wait for a reader on the screen's thread); the recording goes into a new
// file of its own there. A folder cannot be removed: that recording is
// refused with one line, without asking the service.
void SpeechButtonTest::onlyAFileOfItsOwnIsWritten()
{
    QFETCH(QString, standing);
    QFETCH(bool, recorded);
    const QByteArray precious("precious data");
    const QString other = m_dir.filePath(QStringLiteral("precious.txt"));
    QVERIFY(QFile::remove(speechFilePath) || !QFileInfo::exists(speechFilePath));
    {
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(precious), qint64(precious.size()));
    }
    const QByteArray name = QFile::encodeName(speechFilePath);
    if (standing == QLatin1String("symlink"))
        QCOMPARE(::symlink(QFile::encodeName(other).constData(), name.constData()), 0);
    else if (standing == QLatin1String("hardlink"))
        QCOMPARE(::link(QFile::encodeName(other).constData(), name.constData()), 0);
    else if (standing == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(name.constData(), 0666), 0);
    else
        QVERIFY(QDir().mkdir(speechFilePath));
    const auto cleanUp = qScopeGuard([] {
        QDir().rmdir(speechFilePath);
        QFile::remove(speechFilePath);
    });

    Fixture f(m_service->host());
    const QString keyboard = QStringLiteral("keyboard");
    if (recorded) {
        QVERIFY(holdAndSay(f, m_microphone, keyboard, m_speech));
    } else {
        QVERIFY(f.press(keyboard, true));
        QTRY_VERIFY_WITH_TIMEOUT(f.has("pressAndHold"), 5000);
        QVERIFY(f.press(keyboard, false));
    }
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordRecognized") || f.has("recordUnrecognized"), 20000);
    QVERIFY(holds(other, precious));
    if (!recorded) {
        QVERIFY(!f.has("recordingStarted"));
        QCOMPARE(f.unrecognizedAsked, QList<bool>{false});
        QCOMPARE(MessageLog::starting(QStringLiteral("Recording refused:")).size(), 1);
        QCOMPARE(requests(), 0);
        QVERIFY(QFileInfo(speechFilePath).isDir());
        QVERIFY(!f.button.recording());
        return;
    }
    QCOMPARE(f.recognized, QStringList{kText});
    const QFileInfo file(speechFilePath);
    QVERIFY(file.isFile() && !file.isSymLink());
    QFile recording(speechFilePath);
    QVERIFY(recording.open(QIODevice::ReadOnly));
    QCOMPARE(m_service->get(QStringLiteral("/__upload")), recording.readAll());
}

// The recorder fails while the passenger speaks (the start-up folder is
// full): the recording ends with an unrecognised verdict given without the
// service, the failed file is never sent, and the next hold records a new
// file of its own.
void SpeechButtonTest::recorderErrorEndsTheRecording()
{
    // A small file system over the recording's folder, in the test's own
    // mount namespace only.
    QFile self(QStringLiteral("/proc/self/ns/mnt")), init(QStringLiteral("/proc/1/ns/mnt"));
    if (QFileInfo(self.fileName()).symLinkTarget() == QFileInfo(init.fileName()).symLinkTarget())
        QSKIP("no mount namespace of the test's own");
    const QByteArray folder = QFile::encodeName(QFileInfo(speechFilePath).absolutePath());
    // Room for 4 s of sound.
    QCOMPARE(::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=128k"), 0);
    const auto unmount = qScopeGuard([&folder] { ::umount2(folder.constData(), MNT_DETACH); });

    Fixture f(m_service->host());
    const QString keyboard = QStringLiteral("keyboard");
    QVERIFY(f.press(keyboard, true));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordingStarted"), 10000);
    // Longer than the room: the folder is full before the passenger lets go.
    m_microphone.say(m_speech + m_speech + m_speech + m_speech);
    QTRY_VERIFY_WITH_TIMEOUT(m_microphone.quiet(), 30000);
    QVERIFY(f.press(keyboard, false));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordRecognized") || f.has("recordUnrecognized"), 20000);
    QCOMPARE(MessageLog::starting(QStringLiteral("Recording failed:")).size(), 1);
    QCOMPARE(f.unrecognizedAsked, QList<bool>{false});
    QVERIFY(f.recognized.isEmpty());
    QCOMPARE(requests(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!f.button.recording(), 10000);

    // The next hold, within the room left: a new, whole recording goes out.
    MessageLog::clear();
    QVERIFY(holdAndSay(f, m_microphone, keyboard, m_speech));
    QTRY_VERIFY_WITH_TIMEOUT(f.recognized.size() == 1, 20000);
    QCOMPARE(f.recognized, QStringList{kText});
    QCOMPARE(f.unrecognizedAsked, QList<bool>{false});
    QFile file(speechFilePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(m_service->get(QStringLiteral("/__upload")), bytes);
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(bytes.size() - 44));
    QVERIFY(MessageLog::starting(QStringLiteral("Recording failed:")).isEmpty());
}

// Held on and on (a jammed key, a stuck line): the recorder stops by itself
// at the longest recording that is sent, 20 s, and the verdict is the one
// for a recording too long, given without the service; the release that
// comes later starts nothing.
void SpeechButtonTest::recordingStopsAtTheLongest()
{
    Fixture f(m_service->host());
    const QString serial = QStringLiteral("serial");
    QVERIFY(f.port.waitForWatcher());
    QVERIFY(f.press(serial, true));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordingStarted"), 10000);
    m_microphone.say(m_speech);
    // Still held when it ends.
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordingFinished"), 40000);
    QVERIFY(!f.has("released"));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordUnrecognized") || f.has("recordRecognized"), 10000);
    QCOMPARE(f.unrecognizedAsked, QList<bool>{false});
    QCOMPARE(requests(), 0);
    // About 20 s of sound: no more than the stop's latency beyond, and less
    // only by what a loaded machine's capture may have lost at its start.
    const qint64 ranMs = f.find("recordingFinished")->at - f.find("recordingStarted")->at;
    const double seconds = soxi(QStringLiteral("-D"), speechFilePath).toDouble();
    qDebug("recorded %.3f s, the recorder ran %lld ms", seconds, ranMs);
    QVERIFY2(seconds >= 18.0 && seconds <= 21.0, qPrintable(QString::number(seconds)));
    QVERIFY2(ranMs <= 25000, qPrintable(QString::number(ranMs)));

    const int seen = f.events.size();
    QVERIFY(f.press(serial, false));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("released"), 5000);
    QVERIFY(!QTest::qWaitFor([&] { return f.events.size() > seen + 1; }, 1500));
    QVERIFY(!f.button.recording());
}

QTEST_GUILESS_MAIN(SpeechButtonTest)
#include "tst_speechbutton.moc"
