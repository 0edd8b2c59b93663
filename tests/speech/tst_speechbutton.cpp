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

    // As long as the recorder ran: from its start to the release, give or
    // take the back end's own latency at either end (its capture starts up to
    // a second late on a loaded machine).
    const double seconds = soxi("-D", speechFilePath).toDouble();
    const qint64 heldMs = f.find("released")->at - f.find("recordingStarted")->at;
    QVERIFY2(seconds * 1000 >= heldMs - 1000 && seconds * 1000 <= heldMs + 1500,
             qPrintable(QStringLiteral("%1 s recorded for %2 ms held").arg(seconds).arg(heldMs)));
    qDebug("recorded %.3f s for a hold of %lld ms", seconds, heldMs);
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

QTEST_GUILESS_MAIN(SpeechButtonTest)
#include "tst_speechbutton.moc"
