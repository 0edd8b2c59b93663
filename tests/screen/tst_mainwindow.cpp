// Qt Quick Test of the kiosk's root file, loaded from the kiosk's own resource
// collection with the built-in configuration (no service hosts, so nothing
// is requested) and a sound server with a null sink. The current directory
// is a folder whose name holds a blank and non-ASCII letters, with the
// kiosk's "announces/" folder in it.
#include "ConfigValues.h"
#include "CurrentDirectoryUrl.h"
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

} // namespace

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
        engine->rootContext()->setContextProperty(QStringLiteral("stateNotifier"), &m_health);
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
        engine->rootContext()->setContextProperty(QStringLiteral("currentDirectoryUrl"),
                                                  currentDirectoryUrl());
    }

private:
    HealthLog m_health;
    QTemporaryDir m_dir;
    QTemporaryDir m_stopDir{QDir::tempPath() + QStringLiteral("/stop kiosk ост-XXXXXX")};
};

QUICK_TEST_MAIN_WITH_SETUP(mainwindow, Setup)

#include "tst_mainwindow.moc"
