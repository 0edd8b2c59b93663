// The voice search in the kiosk program itself, on a screen of its own with
// the X server's key repeat on as on any keyboard: F1 held while the
// passenger speaks into the microphone sends the recording to the speech
// service stand-in, whose text comes back as the kiosk's verdict; a tap
// records nothing, and a press just past the hold delay is refused.

#include "Microphone.h"
#include "StandInProcess.h"
#include "Xdotool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJraW9zay1lMmUifQ.ZTJlLXNpZ25hdHVyZS1vZi10aGUtdGVzdC1iZWQ");
const QString kText = QStringLiteral("Площадь Свободы");

// Runs xdotool and gives its first line of output.
QString keyboard(const QStringList &args)
{
    QString output;
    xdotool(args, &output);
    return output.section('\n', 0, 0).trimmed();
}

} // namespace

class SpeechKioskTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tapRecordsNothing();
    void holdWhileSpeakingIsRecognized();
    void pressJustPastTheHoldIsRefused();

private:
    // The kiosk's output so far.
    QString output();
    int count(const QString &text) { return output().count(text); }
    int requests() { return m_service->log().size(); }
    QString speechFile() const { return m_dir.filePath(QStringLiteral("speech.wav")); }

    QTemporaryDir m_dir;
    Microphone m_microphone;
    QByteArray m_speech;
    std::unique_ptr<StandInProcess> m_service;
    QProcess m_kiosk;
    QString m_output;
    QString m_window;
};

QString SpeechKioskTest::output()
{
    m_output += QString::fromUtf8(m_kiosk.readAll());
    return m_output;
}

void SpeechKioskTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_microphone.start(m_dir.path()));
    m_speech = Microphone::speech(kText);
    QVERIFY(!m_speech.isEmpty());
    m_service = std::make_unique<StandInProcess>(QStringLiteral("speech_service.py"),
                                                 QStringList{"--token", kToken});
    QVERIFY(m_service->isRunning());

    QFile config(m_dir.filePath(QStringLiteral("Pavilo.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QJsonDocument(QJsonObject{{"speechServiceHost", m_service->host()},
                                           {"speechServiceToken", kToken}})
                     .toJson());
    config.close();

    m_kiosk.setWorkingDirectory(m_dir.path());
    m_kiosk.setProcessChannelMode(QProcess::MergedChannels);
    m_kiosk.start(QStringLiteral(PAVILO_PROGRAM), QStringList());
    QVERIFY(m_kiosk.waitForStarted());
    // A loaded machine can take a good while to bring the web engine's window up.
    QVERIFY(QTest::qWaitFor([&] {
        m_window = keyboard({"search", "--name", "^PaviloOrq$"});
        return !m_window.isEmpty();
    }, 90000));
    keyboard({"windowfocus", "--sync", m_window});
}

void SpeechKioskTest::cleanupTestCase()
{
    m_kiosk.terminate();
    if (!m_kiosk.waitForFinished(60000))
        m_kiosk.kill();
    const QString all = output();
    QVERIFY2(!all.contains(kToken) && !all.contains(kToken.section('.', 2)),
             "the token reached the kiosk's output");
}

void SpeechKioskTest::tapRecordsNothing()
{
    keyboard({"key", "F1"});
    // Long past the hold delay and the time a recording takes to go out.
    QVERIFY(!QTest::qWaitFor([&] { return QFile::exists(speechFile()) || count("Wav valid:") > 0; }, 2500));
    QCOMPARE(requests(), 0);
}

void SpeechKioskTest::holdWhileSpeakingIsRecognized()
{
    keyboard({"keydown", "F1"});
    // The recorder opens its file when it starts, past the hold delay.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(speechFile()), 10000);
    QElapsedTimer held;
    held.start();
    m_microphone.say(m_speech);
    QTRY_VERIFY_WITH_TIMEOUT(m_microphone.quiet(), 20000);
    QTest::qWait(300); // the pause before letting go
    keyboard({"keyup", "F1"});
    const qint64 heldMs = held.elapsed();

    QTRY_VERIFY2_WITH_TIMEOUT(count("Recognition result:") == 1, qPrintable(output()), 30000);
    QVERIFY2(output().contains("Recognition result: " + kText + "  Reply result: NoError"),
             qPrintable(output()));
    QCOMPARE(requests(), 1);
    QFile file(speechFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(m_service->get(QStringLiteral("/__upload")), bytes);
    // The whole hold is in the file, key repeat or not.
    const QRegularExpression total(QStringLiteral("Total duration: (\\d+)"));
    const int recordedMs = total.match(output()).captured(1).toInt();
    QVERIFY2(recordedMs >= heldMs * 0.8 && recordedMs <= heldMs + 1500,
             qPrintable(QStringLiteral("%1 ms recorded for %2 ms held").arg(recordedMs).arg(heldMs)));
}

void SpeechKioskTest::pressJustPastTheHoldIsRefused()
{
    const int checked = count("Wav valid:");
    const QDateTime before = QFileInfo(speechFile()).lastModified();
    m_microphone.say(m_speech);
    keyboard({"keydown", "F1"});
    // Let go as soon as the recorder has started anew.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(speechFile()).lastModified() != before
                             || QFileInfo(speechFile()).size() < 44, 10000);
    keyboard({"keyup", "F1"});
    QTRY_VERIFY_WITH_TIMEOUT(count("Wav valid:") == checked + 1, 20000);
    const QRegularExpression speech(QStringLiteral("Non silence duration: (\\d+)"));
    auto matches = speech.globalMatch(output());
    int last = -1;
    while (matches.hasNext())
        last = matches.next().captured(1).toInt();
    QVERIFY2(last >= 0 && last < 300, qPrintable(output()));
    QCOMPARE(count("Recognition result:"), 1); // the earlier one only
    QCOMPARE(requests(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_microphone.quiet(), 20000);
}

QTEST_GUILESS_MAIN(SpeechKioskTest)
#include "tst_speechkiosk.moc"
