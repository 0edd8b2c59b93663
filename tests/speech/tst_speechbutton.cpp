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
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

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
        QObject::connect(&button, &KvSpeechButton::recordUnrecognized, note("recordUnrecognized"));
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
};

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
    void pressAgainWhileUploadWaits();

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
    QVERIFY(m_service->control({{"mode", "ok"}, {"clearLog", true}}));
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

// Pressed again at once while the upload of the recording before still waits
// for its connection (a slow TLS handshake): the new recording rewrites the
// file, and the service receives the first recording whole, as it was checked.
void SpeechButtonTest::pressAgainWhileUploadWaits()
{
    QVERIFY(m_service->control({{"mode", "slowhandshake"}, {"delay", 3}}));
    Fixture f(m_service->host());
    QByteArray first;
    QObject::connect(&f.button, &KvSpeechButton::recordingFinished, [&first] {
        QFile file(speechFilePath);
        if (first.isEmpty() && file.open(QIODevice::ReadOnly))
            first = file.readAll();
    });
    const QString keyboard = QStringLiteral("keyboard");
    QVERIFY(f.press(keyboard, true));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordingStarted"), 10000);
    m_microphone.say(m_speech);
    QTRY_VERIFY_WITH_TIMEOUT(m_microphone.quiet(), 20000);
    QVERIFY(f.press(keyboard, false));
    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordingFinished"), 20000);
    QVERIFY(first.size() > 44);

    QVERIFY(f.press(keyboard, true));
    m_microphone.say(m_speech);
    QTRY_VERIFY_WITH_TIMEOUT(f.names().count("recordingStarted") == 2, 10000);
    const auto rewritten = [&first] {
        QFile file(speechFilePath);
        return file.open(QIODevice::ReadOnly) && file.read(first.size() + 1) != first;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rewritten(), 10000);
    QElapsedTimer now; // CLOCK_MONOTONIC, the stand-in's clock
    now.start();
    const qint64 rewrittenAt = now.msecsSinceReference();

    QTRY_VERIFY_WITH_TIMEOUT(f.has("recordRecognized") || f.has("recordUnrecognized"), 20000);
    QCOMPARE(f.recognized, QStringList{kText});
    QCOMPARE(m_service->get(QStringLiteral("/__upload")), first);
    // The upload went out after the file had been rewritten (else this run
    // would have shown nothing).
    const QJsonObject form = QJsonDocument::fromJson(m_service->get(QStringLiteral("/__form"))).object();
    QVERIFY2(form["arrivedAt"].toDouble() * 1000 > rewrittenAt,
             qPrintable(QStringLiteral("upload at %1 s, file rewritten at %2 ms")
                            .arg(form["arrivedAt"].toDouble()).arg(rewrittenAt)));

    // The second recording goes out in its turn.
    QVERIFY(f.press(keyboard, false));
    QTRY_VERIFY_WITH_TIMEOUT(f.recognized.size() == 2, 20000);
    QCOMPARE(requests(), 2);
}

QTEST_GUILESS_MAIN(SpeechButtonTest)
#include "tst_speechbutton.moc"
