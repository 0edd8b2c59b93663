// The SIP core's private folder: a kiosk that is killed cannot remove its
// own, so the next stack that starts removes the folders that no living
// stack holds, and never one that a running kiosk still uses.
//
// The kiosks here are this program run with --hold-stack: it creates the
// stack, says "ready" and keeps it until its input ends (or it is killed).

#include "pj/Endpoint.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <iostream>
#include <string>

namespace {

int holdStack()
{
    pj::Endpoint endpoint;
    endpoint.libCreate();
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    endpoint.libDestroy();
    return 0;
}

// A kiosk of its own over the test's runtime folder.
class Holder
{
public:
    explicit Holder(const QString &runtime)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-stack")});
    }
    ~Holder()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
    bool ready()
    {
        return QTest::qWaitFor(
            [this] {
                m_output += m_process.readAllStandardOutput();
                return m_output.contains("ready");
            },
            60000);
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
    bool endCleanly()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(30000) && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

QStringList stackFolders(const QString &runtime)
{
    return QDir(runtime).entryList({QStringLiteral("pavilo-sip-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                                   QDir::Name);
}

} // namespace

class SipDataFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void killedKioskLeavesNothingBehind();
    void foldersThatAreNotLeftovers();
};

void SipDataFolderTest::killedKioskLeavesNothingBehind()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());

    Holder first(runtime.path());
    QVERIFY(first.ready());
    const QStringList firstFolder = stackFolders(runtime.path());
    QCOMPARE(firstFolder.size(), 1);
    first.kill(); // as the watchdog ends a stalled kiosk
    QCOMPARE(stackFolders(runtime.path()), firstFolder);

    // The next kiosk removes what the killed one left, and keeps its own.
    Holder second(runtime.path());
    QVERIFY(second.ready());
    const QStringList secondFolder = stackFolders(runtime.path());
    QCOMPARE(secondFolder.size(), 1);
    QVERIFY(secondFolder != firstFolder);

    // A kiosk that starts beside a running one leaves that one's folder be.
    Holder third(runtime.path());
    QVERIFY(third.ready());
    const QStringList both = stackFolders(runtime.path());
    QCOMPARE(both.size(), 2);
    QVERIFY(both.contains(secondFolder.first()));

    // A clean end removes the kiosk's own folder.
    QVERIFY(third.endCleanly());
    QCOMPARE(stackFolders(runtime.path()), secondFolder);
    QVERIFY(second.endCleanly());
    QCOMPARE(stackFolders(runtime.path()), QStringList());
}

void SipDataFolderTest::foldersThatAreNotLeftovers()
{
    // What only looks like a kiosk's folder stays: another name, a link by
    // that name (and what it points to), a file by that name.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QDir dir(runtime.path());
    QVERIFY(dir.mkdir(QStringLiteral("pavilo-sip")));
    QVERIFY(dir.mkdir(QStringLiteral("elsewhere")));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral("pavilo-sip-link01"))));
    QFile file(dir.filePath(QStringLiteral("pavilo-sip-file01")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The sound system's client may make a folder of its own there.
    const QStringList names = {QStringLiteral("pavilo*"), QStringLiteral("elsewhere")};
    const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    const QStringList before = dir.entryList(names, all, QDir::Name);
    QCOMPARE(before.size(), 4);

    Holder kiosk(runtime.path());
    QVERIFY(kiosk.ready());
    QVERIFY(kiosk.endCleanly());
    QCOMPARE(dir.entryList(names, all, QDir::Name), before);
}

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--hold-stack") == 0)
        return holdStack();
    QCoreApplication app(argc, argv);
    SipDataFolderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sipdatafolder.moc"
