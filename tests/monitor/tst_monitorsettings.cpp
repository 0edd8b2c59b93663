// The monitor's three settings as the frame loads and saves them: the profile
// (an INI file) and the autorun entry under a configuration folder of the
// test's own, and what counts as this program's autorun entry.
#include "CMainFrame.h"
#include "COrventoApp.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Stands for a folder in a file's place.
const QByteArray kFolder = "<folder>";
// Stands for a file that cannot be read.
const QByteArray kUnreadable = "<unreadable>";

QString ownProgram()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

// The own path with its letters in the other case.
QString ownProgramSwappedCase()
{
    QString path = ownProgram();
    for (QChar &c : path)
        if (c.unicode() < 128)
            c = c.isUpper() ? c.toLower() : c.toUpper();
    return path;
}

QByteArray autostartEntry(const QString &exec)
{
    return "[Desktop Entry]\nType=Application\nName=PvlMonitor\nExec=" + exec.toUtf8() + "\n";
}

QString toQString(const CString &text)
{
    return QString::fromStdWString(text.str());
}

// Every file under the folder with its size and contents.
QStringList snapshot(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QByteArray contents;
        if (it.fileInfo().isFile() && file.open(QIODevice::ReadOnly))
            contents = file.readAll().toHex();
        files << path + QLatin1Char(' ') + QString::fromLatin1(contents);
    }
    files.sort();
    return files;
}

} // namespace

class tst_MonitorSettings : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> m_config;

    QString profilePath() const { return m_config->path() + QStringLiteral("/Kestrova-Orq/Orvento.conf"); }
    QString autostartPath() const { return m_config->path() + QStringLiteral("/autostart/PvlMonitor.desktop"); }

    // Puts the contents (or a folder, or an unreadable file) at the path.
    static void place(const QString &path, const QByteArray &contents)
    {
        if (contents.isNull())
            return;
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (contents == kFolder) {
            QVERIFY(QDir().mkpath(path));
            return;
        }
        // An unreadable file holds what would otherwise count.
        const QByteArray bytes = contents == kUnreadable
                                     ? autostartEntry(QLatin1Char('"') + ownProgram() + QLatin1Char('"'))
                                     : contents;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
        if (contents == kUnreadable)
            QVERIFY(file.setPermissions(QFileDevice::Permissions()));
    }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        // As the application's start-up does.
        theApp.SetRegistryKey(L"Kestrova-Orq");
        QVERIFY(!ownProgram().isEmpty());
    }

    void init()
    {
        m_config.reset(new QTemporaryDir);
        QVERIFY(m_config->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    }

    void cleanup()
    {
        // An unreadable file must not keep the folder from going.
        QDirIterator it(m_config->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            QFile(it.next()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_config.reset();
    }

    void loadSettings_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QByteArray>("autostart");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("autorun");

        const QString defaultPath = QFileInfo(ownProgram()).absolutePath() + QStringLiteral("/Pavilo");
        const QString own = ownProgram();
        const QString quoted = QLatin1Char('"') + own + QLatin1Char('"');
        const QByteArray huge = "[PvlMonitor]\nPath=/huge/Pavilo\nRestart=1\n" + QByteArray(1 << 20, '\n');
        const QByteArray junk = QByteArray::fromHex("00ff13fe5b5076") + QByteArray(300, '\xfe');

        QTest::newRow("first run") << QByteArray() << QByteArray() << defaultPath << false << false;
        QTest::newRow("stored values") << QByteArray("[PvlMonitor]\nPath=/opt/kiosk/Pavilo\nRestart=1\n") << QByteArray()
                                       << QStringLiteral("/opt/kiosk/Pavilo") << true << false;
        QTest::newRow("restart 0") << QByteArray("[PvlMonitor]\nRestart=0\n") << QByteArray() << defaultPath << false << false;
        QTest::newRow("restart not 0") << QByteArray("[PvlMonitor]\nRestart=7\n") << QByteArray() << defaultPath << true << false;
        QTest::newRow("names in other case") << QByteArray("[pvlmonitor]\npath = /opt/Kiosk Folder/Pavilo\nRESTART=1\n")
                                             << QByteArray() << QStringLiteral("/opt/Kiosk Folder/Pavilo") << true << false;
        QTest::newRow("other section") << QByteArray("[Other]\nPath=/x\nRestart=1\n") << QByteArray() << defaultPath << false << false;
        QTest::newRow("profile is a folder") << kFolder << QByteArray() << defaultPath << false << false;
        QTest::newRow("profile is junk") << junk << QByteArray() << defaultPath << false << false;
        QTest::newRow("profile is huge") << huge << QByteArray() << defaultPath << false << false;
        QTest::newRow("profile unreadable") << kUnreadable << QByteArray() << defaultPath << false << false;

        QTest::newRow("quoted own path") << QByteArray() << autostartEntry(quoted) << defaultPath << false << true;
        QTest::newRow("bare own path") << QByteArray() << autostartEntry(own) << defaultPath << false << true;
        QTest::newRow("other case") << QByteArray() << autostartEntry(QLatin1Char('"') + ownProgramSwappedCase() + QLatin1Char('"'))
                                    << defaultPath << false << true;
        QTest::newRow("with arguments") << QByteArray() << autostartEntry(quoted + QStringLiteral(" --hidden")) << defaultPath
                                        << false << false;
        QTest::newRow("bare with arguments") << QByteArray() << autostartEntry(own + QStringLiteral(" -x")) << defaultPath
                                             << false << false;
        QTest::newRow("other program") << QByteArray() << autostartEntry(QStringLiteral("\"/usr/bin/Orvento\"")) << defaultPath
                                       << false << false;
        QTest::newRow("moved program") << QByteArray() << autostartEntry(QStringLiteral("\"/old/place/") + QFileInfo(own).fileName() + QLatin1Char('"'))
                                       << defaultPath << false << false;
        QTest::newRow("quotes twice") << QByteArray() << autostartEntry(QLatin1Char('"') + quoted + QLatin1Char('"'))
                                      << defaultPath << false << false;
        QTest::newRow("one quote") << QByteArray() << autostartEntry(QLatin1Char('"') + own) << defaultPath << false << false;
        QTest::newRow("no Exec line") << QByteArray() << QByteArray("[Desktop Entry]\nType=Application\n") << defaultPath
                                      << false << false;
        QTest::newRow("entry is a folder") << QByteArray() << kFolder << defaultPath << false << false;
        QTest::newRow("entry is junk") << QByteArray() << junk << defaultPath << false << false;
        QTest::newRow("entry is huge") << QByteArray() << autostartEntry(quoted) + QByteArray(1 << 20, '#') << defaultPath
                                       << false << false;
        QTest::newRow("entry unreadable") << QByteArray() << kUnreadable << defaultPath << false << false;
    }

    void loadSettings()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QByteArray, autostart);
        QFETCH(QString, path);
        QFETCH(bool, restart);
        QFETCH(bool, autorun);

        if ((profile == kUnreadable || autostart == kUnreadable) && geteuid() == 0)
            QSKIP("every file is readable for root");
        place(profilePath(), profile);
        place(autostartPath(), autostart);
        const QStringList before = snapshot(m_config->path());

        CMainFrame frame;
        frame.LoadSettings();
        QCOMPARE(toQString(frame.m_kioskPath), path);
        QCOMPARE(frame.m_nightlyRestart, restart);
        QCOMPARE(frame.m_autorun, autorun);
        // Nothing is written before the first OK.
        QCOMPARE(snapshot(m_config->path()), before);
    }

    void saveSettings_data()
    {
        QTest::addColumn<QByteArray>("autostart");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("autorun");

        const QString own = ownProgram();
        QTest::newRow("all off, nothing stored") << QByteArray() << false << false;
        QTest::newRow("all on, nothing stored") << QByteArray() << true << true;
        QTest::newRow("bare path rewritten in quotes") << autostartEntry(own) << false << true;
        QTest::newRow("other program deleted") << autostartEntry(QStringLiteral("\"/usr/bin/other\"")) << true << false;
        QTest::newRow("arguments deleted") << autostartEntry(QLatin1Char('"') + own + QStringLiteral("\" -x")) << false << false;
        QTest::newRow("junk replaced") << QByteArray("\x01\x02\xff") << false << true;
        QTest::newRow("junk deleted") << QByteArray("\x01\x02\xff") << false << false;
    }

    void saveSettings()
    {
        QFETCH(QByteArray, autostart);
        QFETCH(bool, restart);
        QFETCH(bool, autorun);

        place(autostartPath(), autostart);
        const QString path = QStringLiteral("/opt/kiosk folder/Pavilo ünï");
        {
            CMainFrame frame;
            frame.m_kioskPath = CString(path.toStdWString());
            frame.m_nightlyRestart = restart;
            frame.m_autorun = autorun;
            frame.SaveSettings();
        }
        const QByteArray profile = read(profilePath());
        QVERIFY2(profile.contains("[PvlMonitor]"), profile.constData());
        QVERIFY2(profile.contains(restart ? "Restart=1" : "Restart=0"), profile.constData());
        QCOMPARE(QFileInfo::exists(autostartPath()), autorun);
        if (autorun)
            QCOMPARE(read(autostartPath()), autostartEntry(QLatin1Char('"') + ownProgram() + QLatin1Char('"')));

        // What was saved is what the next run loads.
        CMainFrame next;
        next.LoadSettings();
        QCOMPARE(toQString(next.m_kioskPath), path);
        QCOMPARE(next.m_nightlyRestart, restart);
        QCOMPARE(next.m_autorun, autorun);
    }

    // A second save changes the values in place and keeps the rest of the
    // profile.
    void saveKeepsOtherValues()
    {
        place(profilePath(), "; kept\n[Other]\nKey=1\n\n[PvlMonitor]\nPath=/old\nRestart=1\nExtra=2\n");
        CMainFrame frame;
        frame.m_kioskPath = L"/new/Pavilo";
        frame.m_nightlyRestart = false;
        frame.SaveSettings();
        QCOMPARE(read(profilePath()),
                 QByteArray("; kept\n[Other]\nKey=1\n\n[PvlMonitor]\nPath=/new/Pavilo\nRestart=0\nExtra=2\n"));
    }

    // A folder in the place of a file stays; nothing crashes and nothing is
    // taken from it.
    void saveOverFolders()
    {
        place(profilePath(), kFolder);
        place(autostartPath(), kFolder);
        CMainFrame frame;
        frame.m_autorun = false;
        frame.SaveSettings();
        frame.m_autorun = true;
        frame.SaveSettings();
        QVERIFY(QFileInfo(profilePath()).isDir());
        QVERIFY(QFileInfo(autostartPath()).isDir());
    }
};

QTEST_MAIN(tst_MonitorSettings)
#include "tst_monitorsettings.moc"
