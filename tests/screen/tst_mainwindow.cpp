// Qt Quick Test of the kiosk's root file, loaded from the kiosk's own resource
// collection with the built-in configuration (no service hosts, so nothing
// is requested) and a sound server with a null sink. The current directory
// is a folder whose name holds a blank and non-ASCII letters, with the
// kiosk's "announces/" folder and three advertisement clips in its
// "advertisments/" folder. Stand-ins for the emergency caller and the speech
// button let the tests send their signals.
#include "ConfigValues.h"
#include "ConsoleLog.h"
#include "CurrentDirectoryUrl.h"
#include "FakeEmergencyCaller.h"
#include "FakeSpeechButton.h"
#include "HealthLog.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>
#include <QtWebEngine>
#include <cmath>
#include <memory>

namespace {

// A quarter of a second of a tone, 16 kHz mono 16-bit.
void writeTone(const QString &path, double frequency)
{
    const int rate = 16000, samples = rate / 4;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2)
        << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    for (int i = 0; i < samples; ++i)
        out << qint16(8000 * std::sin(2 * M_PI * frequency * i / rate));
}

// A short MP3 file of a tone, encoded by GStreamer as the kiosk's
// announcements are played by it.
void writeMp3(const QString &path, int frequency)
{
    const int status = QProcess::execute(
        QStringLiteral("gst-launch-1.0"),
        {QStringLiteral("-q"), QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=8"),
         QStringLiteral("freq=%1").arg(frequency), QStringLiteral("!"),
         QStringLiteral("audioconvert"), QStringLiteral("!"), QStringLiteral("lamemp3enc"),
         QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + path});
    if (status != 0 || QFileInfo(path).size() == 0)
        qFatal("could not make %s with gst-launch-1.0", qPrintable(path));
}

// A short H.264/MP4 clip of a moving ball, as the test bed makes them.
void makeClip(const QString &path, int seconds)
{
    const int status = QProcess::execute(
        QStringLiteral(PAVILO_TESTBED_DIR "/make-clip"),
        {path, QString::number(seconds), QStringLiteral("320x180")});
    if (status != 0 || QFileInfo(path).size() == 0)
        qFatal("could not make %s with make-clip", qPrintable(path));
}

} // namespace

// Lets a test replace the global schedule of its engine, as a schedule file
// of another form would give it.
class ScheduleGlobal : public QObject
{
    Q_OBJECT

public:
    explicit ScheduleGlobal(QQmlEngine *engine) : QObject(engine), m_engine(engine) {}
    Q_INVOKABLE void setSchedule(const QJSValue &value)
    {
        m_engine->globalObject().setProperty(QStringLiteral("advertismentSchedule"), value);
    }

private:
    QQmlEngine *m_engine;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable() { QtWebEngine::initialize(); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QJSValue config = engine->evaluate(
            QLatin1Char('(') + QString::fromLatin1(ConfigValues::builtInText) + QLatin1Char(')'));
        engine->globalObject().setProperty(QStringLiteral("config"), config);
        // Each test file has an engine of its own, and a schedule that its
        // tests fill before they create a player.
        engine->globalObject().setProperty(QStringLiteral("advertismentSchedule"),
                                           engine->newArray());
        engine->rootContext()->setContextProperty(QStringLiteral("globals"),
                                                  new ScheduleGlobal(engine));
        engine->rootContext()->setContextProperty(QStringLiteral("stateNotifier"), &m_health);
        engine->rootContext()->setContextProperty(QStringLiteral("emergencyCaller"), &m_caller);
        engine->rootContext()->setContextProperty(QStringLiteral("speechButton"), &m_speechButton);
        if (!m_log)
            m_log = std::make_unique<ConsoleLog>();
        engine->rootContext()->setContextProperty(QStringLiteral("consoleLog"), m_log.get());
        QDir().mkpath(QStringLiteral(PAVILO_SCREENSHOT_DIR));
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"),
                                                  QStringLiteral(PAVILO_SCREENSHOT_DIR));
        QStringList tones;
        for (double frequency : {440.0, 660.0}) {
            tones << m_dir.filePath(QStringLiteral("tone%1.wav").arg(int(frequency)));
            writeTone(tones.last(), frequency);
        }
        engine->rootContext()->setContextProperty(QStringLiteral("tones"), tones);

        // Announcements of some of the routes the tests show; the others'
        // files are missing.
        QDir::setCurrent(m_stopDir.path());
        QDir().mkdir(QStringLiteral("announces"));
        int frequency = 300;
        for (const char *name : {"bus_10.mp3", "tram_3а.mp3", "shuttle_47к.mp3"})
            writeMp3(QStringLiteral("announces/") + QString::fromUtf8(name), frequency += 100);
        QDir().mkdir(QStringLiteral("advertisments"));
        // Two clips of a second and one long enough to look at the screen
        // while it plays.
        QStringList clips;
        for (const char *name : {"ролик 1.mp4", "clip #2.mp4", "long clip.mp4"}) {
            clips << QString::fromUtf8(name);
            if (!QFileInfo::exists(QStringLiteral("advertisments/") + clips.last()))
                makeClip(QStringLiteral("advertisments/") + clips.last(), clips.size() < 3 ? 1 : 4);
        }
        engine->rootContext()->setContextProperty(QStringLiteral("longClip"), clips.takeLast());
        engine->rootContext()->setContextProperty(QStringLiteral("clips"), clips);
        engine->rootContext()->setContextProperty(QStringLiteral("currentDirectoryPath"),
                                                  QDir::currentPath());
        engine->rootContext()->setContextProperty(QStringLiteral("currentDirectoryUrl"),
                                                  currentDirectoryUrl());
    }

private:
    HealthLog m_health;
    FakeEmergencyCaller m_caller;
    FakeSpeechButton m_speechButton;
    std::unique_ptr<ConsoleLog> m_log;
    QTemporaryDir m_dir;
    QTemporaryDir m_stopDir{QDir::tempPath() + QStringLiteral("/stop kiosk ост-XXXXXX")};
};

QUICK_TEST_MAIN_WITH_SETUP(mainwindow, Setup)

#include "tst_mainwindow.moc"
