// Qt Quick Test of the kiosk's root file, loaded from the kiosk's own resource
// collection with the built-in configuration (no service hosts, so nothing
// is requested) and a sound server with a null sink.
#include "ConfigValues.h"
#include "HealthLog.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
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
    }

private:
    HealthLog m_health;
    QTemporaryDir m_dir;
};

QUICK_TEST_MAIN_WITH_SETUP(mainwindow, Setup)

#include "tst_mainwindow.moc"
