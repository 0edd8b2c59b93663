// The real kiosk program from start to close, as a deployment with little
// in its Pavilo.json runs it: no platform of the stop, and a FIFO where its
// health record would be. Its log must tell only what happened. Needs a
// network namespace of its own (NET).
#include "KioskWindow.h"
#include "SegmentObject.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

namespace {

const char kSegmentName[] = "/PvlSharedRegion2";
// A kiosk start with its web engine, or its end, on a loaded machine.
const int kProgramDeadlineMs = 60000;

// The TCP sockets of this network namespace in `state` (as /proc/net/tcp
// writes it: "01" established, "0A" listening), by local port. The test runs
// in a namespace of its own with the kiosk, whose only TCP socket at start is
// the screen's state channel: listening from the start, and connected to by
// the map page when the page has loaded.
QList<quint16> tcpPorts(const QByteArray &state)
{
    QList<quint16> ports;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() > 3 && fields[3] == state)
                ports << fields[1].split(':').last().toUShort(nullptr, 16);
        }
    }
    return ports;
}

// Once the map page has connected to the state channel, a handshake of the
// test's own there is answered by the screen's thread, after the news of the
// page's load that came before it.
bool screenAnsweredAfterThePageLoaded()
{
    const QList<quint16> listening = tcpPorts("0A");
    if (tcpPorts("01").isEmpty() || listening.size() != 1)
        return false;
    QWebSocket socket;
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(listening.first())));
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                           kProgramDeadlineMs);
}

} // namespace

class KioskShutdownTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void closesWithoutScriptErrors();
};

void KioskShutdownTest::cleanup()
{
    removeSpecialObject(kSegmentName);
}

void KioskShutdownTest::closesWithoutScriptErrors()
{
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs on a display of its own");
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("Pavilo.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    QVERIFY(config.write("{\"callNumber\": \"112\"}") > 0);
    config.close();
    // Anyone may make a FIFO in the shared folder: the kiosk must neither wait
    // on it nor take it for its record.
    makeSpecialObject(kSegmentName, "fifo", 1024);

    QProcess kiosk;
    kiosk.setWorkingDirectory(dir.path());
    kiosk.setProcessChannelMode(QProcess::MergedChannels);
    kiosk.start(QStringLiteral(PAVILO_PROGRAM), QStringList());
    QVERIFY(kiosk.waitForStarted());
    auto stopKiosk = qScopeGuard([&] {
        if (kiosk.state() != QProcess::NotRunning) {
            kiosk.kill();
            kiosk.waitForFinished();
        }
    });

    const QString window = KioskWindow::find(QStringLiteral("PaviloOrq"), kProgramDeadlineMs);
    QVERIFY2(!window.isEmpty(), "no kiosk window: the start did not go on");
    // The map page has loaded, and with it the platform has been looked up.
    QTRY_VERIFY_WITH_TIMEOUT(screenAnsweredAfterThePageLoaded(), kProgramDeadlineMs);
    KioskWindow::close(window.toULong());
    QVERIFY(kiosk.waitForFinished(kProgramDeadlineMs));
    QCOMPARE(kiosk.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kiosk.exitCode(), 0);

    const QString log = QString::fromUtf8(kiosk.readAll());
    // The record could not be made, said once; the FIFO is left where it was.
    QCOMPARE(log.count(QStringLiteral("Failed to create shared memory. 5")), 1);
    QCOMPARE(int(fileKindAt(kSegmentName)), int(S_IFIFO));
    // Neither a binding on an object gone at the close nor a platform id that
    // is not configured gives a script error.
    for (const QString &line : log.split(QLatin1Char('\n')))
        QVERIFY2(!line.contains(QStringLiteral("qrc:/")), qPrintable(line));
}

QTEST_GUILESS_MAIN(KioskShutdownTest)
#include "tst_kioskshutdown.moc"
