// The monitor's three settings as the frame loads and saves them: the profile
// (an INI file) and the autorun entry under a configuration folder of the
// test's own, and what counts as this program's autorun entry. The folder
// is also a small file system of the test's own, full or read-only, when
// the test runs in a mount namespace of its own (as tests/isolated starts
// it).
#include "CMainFrame.h"
#include "COrventoApp.h"
#include "platform/Registry.h"
#include "SystemProgram.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/mount.h>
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

// The entry that the monitor writes for its program: started in the
// program's own folder.
QByteArray ownAutostartEntry(const QString &program)
{
    return autostartEntry(QLatin1Char('"') + program + QLatin1Char('"')) + "Path="
           + QFileInfo(program).absolutePath().toUtf8() + "\n";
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

// Whether this process may read and write every file, as root normally
// may: the capabilities CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH.
bool readsEveryFile()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("CapEff:")) {
            const qulonglong effective = line.mid(7).trimmed().toULongLong(nullptr, 16);
            return (effective & ((1u << 1) | (1u << 2))) != 0;
        }
    }
    return false;
}

// Runs the current case again in a process of its own without the
// capabilities that let root read every file, so that a file without
// permissions cannot be read there either; true when it passed.
bool passesWithoutReadingEveryFile()
{
    const QString caps = QStringLiteral("-dac_override,-dac_read_search");
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString failed = startSystemProgram(
        child, QStringLiteral("setpriv"),
        {QStringLiteral("--bounding-set=") + caps, QStringLiteral("--inh-caps=") + caps,
         QCoreApplication::applicationFilePath(),
         QStringLiteral("%1:%2").arg(QLatin1String(QTest::currentTestFunction()), QLatin1String(QTest::currentDataTag()))});
    if (!failed.isEmpty()) {
        qWarning().noquote() << failed;
        return false;
    }
    return child.waitForFinished(120000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// The mount namespace of a process.
QString mountNamespace(const QString &pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/ns/mnt").arg(pid)).symLinkTarget();
}

} // namespace

class MonitorSettingsTest : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> m_config;
    // A file system mounted on the configuration folder by the case.
    bool m_mounted = false;

    QString profilePath() const { return m_config->path() + QStringLiteral("/Kestrova-Orq/Orvento.conf"); }
    QString autostartPath() const { return m_config->path() + QStringLiteral("/autostart/PvlMonitor.desktop"); }

    // What an unreadable profile or entry holds: values that would count.
    static QByteArray unreadableContents(const QString &path)
    {
        return path.endsWith(QLatin1String(".conf")) ? QByteArray("[PvlMonitor]\nPath=/unreadable/Pavilo\nRestart=1\n")
                                                     : autostartEntry(QLatin1Char('"') + ownProgram() + QLatin1Char('"'));
    }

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
        const QByteArray bytes = contents == kUnreadable ? unreadableContents(path) : contents;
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

    // The desktop's own check of the autostart entry.
    static void validateEntry(const QString &entry)
    {
        QProcess validate;
        validate.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString failed = startSystemProgram(validate, QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(validate.waitForFinished(60000));
        QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0,
                 read(entry).constData());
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
        if (m_mounted)
            QCOMPARE(umount2(QFile::encodeName(m_config->path()).constData(), MNT_DETACH), 0);
        m_mounted = false;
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
        // What cannot be read elsewhere in the file does not hide the values.
        const QByteArray stored = "[PvlMonitor]\nPath=/opt/kiosk/Pavilo\nRestart=1\n";
        QTest::newRow("bad byte in another section") << "[Other]\nName=caf\xe9\n" + stored << QByteArray()
                                                     << QStringLiteral("/opt/kiosk/Pavilo") << true << false;
        QTest::newRow("zero byte in another section") << "[Other]\nKey=a" + QByteArray(1, '\0') + "b\n" + stored << QByteArray()
                                                      << QStringLiteral("/opt/kiosk/Pavilo") << true << false;
        QTest::newRow("long comments") << QByteArray("; a comment line of a profile kept by hand\n").repeated(2000) + stored
                                       << QByteArray() << QStringLiteral("/opt/kiosk/Pavilo") << true << false;
        QTest::newRow("crlf lines") << QByteArray("[PvlMonitor]\r\nPath=/opt/kiosk/Pavilo\r\nRestart=1\r\n") << QByteArray()
                                    << QStringLiteral("/opt/kiosk/Pavilo") << true << false;
        QTest::newRow("bad byte in the path") << QByteArray("[PvlMonitor]\nPath=/opt/caf\xe9\nRestart=1\n") << QByteArray()
                                              << defaultPath << true << false;
        QTest::newRow("quoted path") << QByteArray("[PvlMonitor]\nPath=\" /opt/a\\\"b\\\\c \"\n") << QByteArray()
                                     << QStringLiteral(" /opt/a\"b\\c ") << false << false;
        QTest::newRow("quote not closed") << QByteArray("[PvlMonitor]\nPath=\"/opt/a\n") << QByteArray()
                                          << QStringLiteral("\"/opt/a") << false << false;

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

        if ((profile == kUnreadable || autostart == kUnreadable) && readsEveryFile()) {
            QVERIFY(passesWithoutReadingEveryFile());
            return;
        }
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
            QCOMPARE(read(autostartPath()), ownAutostartEntry(ownProgram()));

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

    // Any path that the file chooser can give reads back as it was; a plain
    // one stays plain in the file, as its other readers expect.
    void pathRoundTrip_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("line");

        QTest::newRow("plain") << QStringLiteral("/opt/kiosk/Pavilo") << QByteArray("Path=/opt/kiosk/Pavilo");
        QTest::newRow("signs") << QStringLiteral("/opt/a=b;c#d'e\\f\"g") << QByteArray("Path=/opt/a=b;c#d'e\\f\"g");
        QTest::newRow("non-ASCII") << QStringLiteral("/opt/Павильон/Pavilo") << QByteArray("Path=/opt/Павильон/Pavilo");
        QTest::newRow("blank at the end") << QStringLiteral("/opt/Pavilo ") << QByteArray("Path=\"/opt/Pavilo \"");
        QTest::newRow("blanks at the start") << QStringLiteral(" \t/opt/Pavilo") << QByteArray("Path=\" \t/opt/Pavilo\"");
        QTest::newRow("leading quote") << QStringLiteral("\"/opt/Pavilo\"") << QByteArray("Path=\"\\\"/opt/Pavilo\\\"\"");
        QTest::newRow("newline") << QStringLiteral("/opt/x\nRestart=1") << QByteArray("Path=\"/opt/x\\nRestart=1\"");
        QTest::newRow("carriage return") << QStringLiteral("/opt/x\r") << QByteArray("Path=\"/opt/x\\r\"");
        QTest::newRow("all of it") << QStringLiteral(" /a\\b\"c\n[PvlMonitor]\n#;= ") << QByteArray("Path=\" /a\\\\b\\\"c\\n[PvlMonitor]\\n#;= \"");
    }

    void pathRoundTrip()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, line);
        {
            CMainFrame frame;
            frame.m_kioskPath = CString(path.toStdWString());
            frame.m_nightlyRestart = false;
            frame.SaveSettings();
        }
        QCOMPARE(read(profilePath()), "[PvlMonitor]\n" + line + "\nRestart=0\n");
        CMainFrame next;
        next.LoadSettings();
        QCOMPARE(toQString(next.m_kioskPath), path);
        QCOMPARE(next.m_nightlyRestart, false);
    }

    // A save sets the monitor's two values and leaves every other byte of
    // the profile as it was; a profile that cannot be read is not replaced.
    void saveKeepsTheRest_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");

        const QByteArray old = "[PvlMonitor]\nPath=/old\nRestart=0\n";
        const QByteArray saved = "[PvlMonitor]\nPath=/new/Pavilo\nRestart=1\n";
        const QByteArray other = "[Other]\nName=caf\xe9\nKey=a" + QByteArray(1, '\0') + "b\n\n";
        const QByteArray comments = QByteArray("; a comment line of a profile kept by hand\n").repeated(2000);
        const QByteArray huge = old + QByteArray(1 << 20, '\n');
        QTest::newRow("bad and zero bytes elsewhere") << other + old << other + saved;
        QTest::newRow("long comments") << comments + old << comments + saved;
        QTest::newRow("crlf lines") << QByteArray("[A]\r\nx=1\r\n[PvlMonitor]\r\nPath=/old\r\nRestart=0\r\n")
                                    << QByteArray("[A]\r\nx=1\r\n[PvlMonitor]\r\nPath=/new/Pavilo\r\nRestart=1\r\n");
        QTest::newRow("no section yet, no line end") << QByteArray("[A]\nx=\xff") << QByteArray("[A]\nx=\xff\n\n") + saved;
        QTest::newRow("blank lines at the end") << old + "\n\n" << saved + "\n\n";
        QTest::newRow("huge") << huge << huge;
        QTest::newRow("unreadable") << kUnreadable << kUnreadable;
    }

    void saveKeepsTheRest()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);

        if (before == kUnreadable && readsEveryFile()) {
            QVERIFY(passesWithoutReadingEveryFile());
            return;
        }
        place(profilePath(), before);
        if (after == before) {
            const QRegularExpression line(QStringLiteral("^Settings not written to .*/Orvento.conf: "));
            QTest::ignoreMessage(QtDebugMsg, line);
            QTest::ignoreMessage(QtDebugMsg, line);
        }
        CMainFrame frame;
        frame.m_kioskPath = L"/new/Pavilo";
        frame.m_nightlyRestart = true;
        frame.SaveSettings();
        if (before == kUnreadable) {
            QVERIFY(QFile(profilePath()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QCOMPARE(read(profilePath()), unreadableContents(profilePath()));
        } else {
            QCOMPARE(read(profilePath()), after);
        }
    }

    // The autostart entry holds any path, the Exec line quoted and escaped
    // as the desktop reads it: the entry is valid, the value reads back as
    // it was, and the desktop's own launcher starts that very program in
    // the program's own folder, as a start by hand there would.
    void runValue_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << QStringLiteral("plain");
        QTest::newRow("percent and field code") << QStringLiteral("p%f 100%");
        QTest::newRow("two percents") << QStringLiteral("a%%b");
        QTest::newRow("shell signs") << QStringLiteral("a\"b`c$d\\e 'f' ;&|<>*?#()~");
        QTest::newRow("non-ASCII") << QStringLiteral("Павильон");
        QTest::newRow("blanks at the end") << QStringLiteral("kiosk  ");
    }

    void runValue()
    {
        QFETCH(QString, folder);
        // A program that notes which path it was started as, and in which
        // folder.
        const QString ran = m_config->filePath(QStringLiteral("ran"));
        const auto makeProgram = [&](const QString &path) {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile script(path);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // Written whole under another name, then renamed: the file is
            // there only with all of it.
            const QByteArray to = QFile::encodeName(ran);
            script.write("#!/bin/sh\nprintf '%s\\n%s' \"$0\" \"$(pwd -P)\" > '" + to + ".part' && mv '" + to + ".part' '" + to
                         + "'\n");
            script.close();
            QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        };
        const QString program = m_config->filePath(folder + QStringLiteral("/Orvento"));
        makeProgram(program);
        // GLib's launcher loads an entry only when the program named in the
        // Exec line, read before its field codes, exists: a stand-in at that
        // name, which must not be the one that runs.
        if (folder.contains(QLatin1Char('%')))
            makeProgram(m_config->filePath(QString(folder).replace(QLatin1Char('%'), QStringLiteral("%%"))
                                           + QStringLiteral("/Orvento")));
        if (QTest::currentTestFailed())
            return;

        const std::wstring value = (QLatin1Char('"') + program + QLatin1Char('"')).toStdWString();
        HKEY key = nullptr;
        QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_WRITE, &key),
                 LONG(ERROR_SUCCESS));
        QCOMPARE(RegSetValueExW(key, L"PvlMonitor", 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                DWORD((value.size() + 1) * sizeof(WCHAR))),
                 LONG(ERROR_SUCCESS));
        RegCloseKey(key);
        QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &key),
                 LONG(ERROR_SUCCESS));
        WCHAR stored[1024] = {};
        DWORD size = sizeof(stored);
        DWORD type = 0;
        QCOMPARE(RegQueryValueExW(key, L"PvlMonitor", nullptr, &type, reinterpret_cast<BYTE *>(stored), &size),
                 LONG(ERROR_SUCCESS));
        RegCloseKey(key);
        QCOMPARE(QString::fromWCharArray(stored), QString::fromStdWString(value));

        validateEntry(autostartPath());
        if (QTest::currentTestFailed())
            return;

        // Started from elsewhere, as a desktop session starts it from the
        // home folder.
        const QString current = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QDir::rootPath()));
        QProcess launch;
        launch.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString failed = startSystemProgram(launch, QStringLiteral("gio"), {QStringLiteral("launch"), autostartPath()});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(launch.waitForFinished(60000));
        QVERIFY(QDir::setCurrent(current));
        QVERIFY2(launch.exitCode() == 0, read(autostartPath()).constData());
        const QString started = program + QLatin1Char('\n') + QFileInfo(QFileInfo(program).absolutePath()).canonicalFilePath();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ran), 60000);
        QCOMPARE(QString::fromUtf8(read(ran)), started);
    }


    // An updated watchdog (a copy renamed over its program file while it
    // runs) writes the path it runs from, not the system's "PATH (deleted)":
    // the entry stays valid and starts it at the next logon, and the
    // program still knows the entry as its own.
    void updatedProgramWritesItsPath()
    {
        const QByteArray parentConfig = qgetenv("ORVENTO_TEST_SAVE_INTO");
        if (!parentConfig.isEmpty()) {
            // The replaced program: saves once the test has replaced it.
            qputenv("XDG_CONFIG_HOME", parentConfig);
            QCOMPARE(std::getchar(), int('\n'));
            CMainFrame frame;
            frame.m_kioskPath = L"/opt/kiosk/Pavilo";
            frame.m_autorun = true;
            frame.SaveSettings();
            CMainFrame next;
            next.LoadSettings();
            QVERIFY(next.m_autorun);
            return;
        }
        QTemporaryDir programs;
        QVERIFY(programs.isValid());
        const QString program = QFileInfo(programs.path()).canonicalFilePath() + QStringLiteral("/Orvento");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        QProcess copy;
        copy.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVENTO_TEST_SAVE_INTO"), m_config->path());
        copy.setProcessEnvironment(environment);
        copy.start(program, {QLatin1String(QTest::currentTestFunction())});
        QVERIFY(copy.waitForStarted(60000));
        const QString fresh = program + QStringLiteral(".new");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), fresh));
        QCOMPARE(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(program).constData()), 0);
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(copy.processId())).symLinkTarget(),
                 program + QStringLiteral(" (deleted)"));
        copy.write("\n");
        copy.closeWriteChannel();
        QVERIFY(copy.waitForFinished(120000));
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy.exitCode(), 0);
        QCOMPARE(read(autostartPath()), ownAutostartEntry(program));
        validateEntry(autostartPath());
    }

    // A kiosk path longer than this system takes is not taken from the
    // profile, and a line says so; one past the old 260 characters is.
    void kioskPathLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("taken");
        QTest::newRow("300 characters") << 300 << true;
        QTest::newRow("4095 characters") << 4095 << true;
        QTest::newRow("4096 characters") << 4096 << false;
    }

    void kioskPathLength()
    {
        QFETCH(int, length);
        QFETCH(bool, taken);
        const QString path = QStringLiteral("/opt/") + QString(length - 12, QLatin1Char('k')) + QStringLiteral("/Pavilo");
        QCOMPARE(path.size(), length);
        place(profilePath(), "[PvlMonitor]\nPath=" + path.toUtf8() + "\n");
        if (!taken)
            QTest::ignoreMessage(QtDebugMsg, "Kiosk path in the settings not used: longer than this system takes");
        CMainFrame frame;
        const QString before = toQString(frame.m_kioskPath);
        frame.LoadSettings();
        QCOMPARE(toQString(frame.m_kioskPath), taken ? path : before);
    }

    // A full disk or a read-only configuration folder: the OK writes
    // nothing, the old profile and entry stay whole, nothing shows on the
    // screen, and each file that could not be written gets a debug line.
    void unwritableFolder_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("full disk") << false;
        QTest::newRow("read-only") << true;
    }

    void unwritableFolder()
    {
        QFETCH(bool, readOnly);
        // Mounting on the shared namespace would show the file system to
        // every program of the machine.
        if (mountNamespace(QStringLiteral("self")) == mountNamespace(QStringLiteral("1")))
            QSKIP("needs a mount namespace of its own (tests/isolated)");
        const QByteArray folder = QFile::encodeName(m_config->path());
        QVERIFY2(mount("tmpfs", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0,
                 qPrintable(qt_error_string(errno)));
        m_mounted = true;
        const QByteArray profile = "; kept\n[PvlMonitor]\nPath=/old/Pavilo\nRestart=0\n";
        const QByteArray entry = autostartEntry(QStringLiteral("\"/old/Orvento\""));
        place(profilePath(), profile);
        place(autostartPath(), entry);
        if (readOnly) {
            QVERIFY(mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                          "size=64k") == 0);
        } else {
            // Filled to its last page.
            const int fill = ::open(QFile::encodeName(m_config->filePath(QStringLiteral("fill"))).constData(),
                                    O_WRONLY | O_CREAT, 0600);
            QVERIFY(fill >= 0);
            const QByteArray page(4096, 'f');
            while (::write(fill, page.constData(), size_t(page.size())) > 0) {
            }
            QCOMPARE(errno, ENOSPC);
            ::close(fill);
        }
        const QStringList before = snapshot(m_config->path());

        const QRegularExpression profileLine(QStringLiteral("^Settings not written to .*/Orvento.conf: "));
        QTest::ignoreMessage(QtDebugMsg, profileLine);
        QTest::ignoreMessage(QtDebugMsg, profileLine);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Settings not written to .*/PvlMonitor.desktop: ")));
        {
            CMainFrame frame;
            frame.m_kioskPath = L"/new/Pavilo";
            frame.m_nightlyRestart = true;
            frame.m_autorun = true;
            frame.SaveSettings();
        }
        QCOMPARE(snapshot(m_config->path()), before);
        QCOMPARE(read(profilePath()), profile);
        QCOMPARE(read(autostartPath()), entry);
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(!widget->isVisible());
        CMainFrame next;
        next.LoadSettings();
        QCOMPARE(toQString(next.m_kioskPath), QStringLiteral("/old/Pavilo"));
        QCOMPARE(next.m_nightlyRestart, false);
    }
};

QTEST_MAIN(MonitorSettingsTest)
#include "tst_monitorsettings.moc"
