/*
 * Tests loadConfigObject, which reads a file named relative to the current folder, evaluates it in
 * a QJSEngine and falls back to a default text. init makes a fresh temporary folder current for
 * each row, and cleanup restores the previous folder before deleting it. writeFile lays down the
 * row's file, or none for the kNoFile marker. describe turns the loaded value into compact JSON,
 * or "function", so that every row compares plain strings. The rows cover the configuration file,
 * the schedule file and paths that are not small regular files.
 */
#include "ConfigValues.h"
#include "LoadConfigObject.h"

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The built-in configuration as a passenger's stop gets it without a file,
// written out by hand: 19 keys in this order, no SIP account.
const char kBuiltInJson[] =
    "{\"serialPortName\":\"COM4\",\"stationPlatformId\":483,\"windowX\":0,\"windowY\":0,"
    "\"windowWidth\":720,\"windowHeight\":1024,\"fullscreen\":false,\"frameless\":false,"
    "\"stayOnTop\":0,\"busStopXOffset\":-120,\"busStopYOffset\":-220,\"scheduleScaleFactor\":1,"
    "\"scheduleVisibleRoutesCount\":5,\"maxVehiclesPerRoute\":2,\"vehiclesScaleFactor\":1,"
    "\"mapZoomLevel\":15,\"announceArrivalRoutes\":false,\"minimumSecondsToAnnounce\":90,"
    "\"callNumber\":\"112\"}";

// The marker makes writeFile create nothing, unlike an empty QByteArray, which writes an empty
// file (the "empty" row).
const QByteArray kNoFile = QByteArrayLiteral("<no file>");

} // namespace

class LoadConfigObjectTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void configuration_data();
    void configuration();
    void schedule_data();
    void schedule();
    void notASmallRegularFile_data();
    void notASmallRegularFile();

private:
    QString describe(const QJSValue &value);
    void writeFile(const QString &name, const QByteArray &content);

    // One engine serves every row; both the loaded values and describe's helper function are
    // evaluated in it.
    QJSEngine m_engine;
    QTemporaryDir *m_dir = nullptr;
    QString m_previousDir;
};

void LoadConfigObjectTest::init()
{
    m_previousDir = QDir::currentPath();
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // Relative file names passed to loadConfigObject now resolve inside this row's own folder.
    QDir::setCurrent(m_dir->path());
}

void LoadConfigObjectTest::cleanup()
{
    // The folder is left before it is deleted, so the process never sits in a removed directory.
    QDir::setCurrent(m_previousDir);
    delete m_dir;
    m_dir = nullptr;
}

QString LoadConfigObjectTest::describe(const QJSValue &value)
{
    // JSON.stringify gives undefined for a function, so functions are named explicitly. Keys come
    // out in insertion order, which lets rows compare exact text.
    QJSValue describe = m_engine.evaluate(QStringLiteral(
        "(function (v) { return typeof v === 'function' ? 'function' : JSON.stringify(v); })"));
    return describe.call({value}).toString();
}

void LoadConfigObjectTest::writeFile(const QString &name, const QByteArray &content)
{
    if (content == kNoFile)
        return;
    // This creates the advertisments folder for schedule rows; for Pavilo.json the path is "." and
    // already exists.
    QDir().mkpath(QFileInfo(name).path());
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void LoadConfigObjectTest::configuration_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");

    const QString builtIn = QString::fromLatin1(kBuiltInJson);
    // 10 MiB of random bytes from the fixed seed 42, so every run gets the same garbage. fillRange
    // writes size/4 = 2621440 words.
    QByteArray garbage(10 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(garbage.data()), garbage.size() / 4);

    // Missing, empty, unparsable or non-object files give the built-in object. Arrays and
    // functions are kept as they evaluate.
    QTest::newRow("no file") << kNoFile << builtIn;
    QTest::newRow("JSON") << QByteArray("{\"windowWidth\": 800, \"cityName\": \"Город\"}")
                          << QString::fromUtf8("{\"windowWidth\":800,\"cityName\":\"Город\"}");
    QTest::newRow("single quotes") << QByteArray("{'stayOnTop': 2, 'sipUser': '1234567'}")
                                   << QString("{\"stayOnTop\":2,\"sipUser\":\"1234567\"}");
    QTest::newRow("trailing line comment") << QByteArray("{'a': 1} // set by the installer")
                                           << QString("{\"a\":1}");
    QTest::newRow("empty") << QByteArray() << builtIn;
    QTest::newRow("syntax error") << QByteArray("{'a': 1,,}") << builtIn;
    QTest::newRow("trailing semicolon") << QByteArray("{'a': 1};") << builtIn;
    // A declaration evaluates to undefined, not to the object, so the built-in settings stay.
    QTest::newRow("declaration") << QByteArray("var c = {'a': 1}") << builtIn;
    QTest::newRow("number") << QByteArray("5") << builtIn;
    QTest::newRow("text") << QByteArray("'COM3'") << builtIn;
    QTest::newRow("null") << QByteArray("null") << builtIn;
    QTest::newRow("array") << QByteArray("[1, 2]") << QString("[1,2]");
    QTest::newRow("function") << QByteArray("function () {}") << QString("function");
    QTest::newRow("error object") << QByteArray("new Error('no')") << builtIn;
    QTest::newRow("expression that throws")
        << QByteArray("(function () { throw new Error('no'); })()") << builtIn;
    // 17 bytes in all; only the text before the NUL is evaluated, so {'b': 2} is never seen.
    QTest::newRow("NUL byte ends the text")
        << QByteArray("{'a': 1}\0{'b': 2}", 17) << QString("{\"a\":1}");
    // Each of the two invalid bytes becomes U+FFFD in the loaded text.
    QTest::newRow("invalid UTF-8") << QByteArray("{'name': '\xff\xfe'}")
                                   << QString::fromUtf8("{\"name\":\"\xef\xbf\xbd\xef\xbf\xbd\"}");
    // The garbage is also far over the 1 MiB limit checked in notASmallRegularFile.
    QTest::newRow("10 MB of garbage") << garbage << builtIn;
}

void LoadConfigObjectTest::configuration()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    writeFile(QStringLiteral("Pavilo.json"), file);

    const QJSValue config = loadConfigObject(m_engine, QStringLiteral("Pavilo.json"),
                                             QString::fromLatin1(ConfigValues::builtInText));
    QCOMPARE(describe(config), expected);
}

void LoadConfigObjectTest::schedule_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no file") << kNoFile << QString("[]");
    QTest::newRow("entries") << QByteArray("[{'start': '08:00', 'file': 'a.mp4'}]")
                             << QString("[{\"start\":\"08:00\",\"file\":\"a.mp4\"}]");
    // Nothing checks that a schedule is an array: any object replaces the default.
    QTest::newRow("plain object replaces the array") << QByteArray("{'x': 1}") << QString("{\"x\":1}");
    QTest::newRow("broken") << QByteArray("[{'start': ") << QString("[]");
}

void LoadConfigObjectTest::schedule()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    writeFile(QStringLiteral("advertisments/schedule.json"), file);

    const QJSValue schedule =
        loadConfigObject(m_engine, QStringLiteral("advertisments/schedule.json"), QStringLiteral("[]"));
    QCOMPARE(describe(schedule), expected);
}

void LoadConfigObjectTest::notASmallRegularFile_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("defaultText");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");

    const QString builtIn = QString::fromLatin1(kBuiltInJson);
    // Each file name is paired with the default text handed to loadConfigObject and the JSON that
    // the default describes to.
    const struct {
        const char *fileName;
        QString defaultText;
        QString defaultValue;
    } files[] = {
        {"Pavilo.json", QString::fromLatin1(ConfigValues::builtInText), builtIn},
        {"advertisments/schedule.json", QStringLiteral("[]"), QStringLiteral("[]")},
    };
    for (const auto &f : files) {
        // A FIFO would hold the start until a writer comes; /dev/zero never
        // ends; a link may lead anywhere, a file of the deployment's too.
        for (const char *kind : {"fifo", "link to /dev/zero", "link to a good file", "folder",
                                 "over 1 MiB"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(f.fileName, kind)))
                << QString::fromLatin1(f.fileName) << f.defaultText << QString::fromLatin1(kind)
                << f.defaultValue;
        }
        // Exactly 1 MiB is still read, while 1 MiB + 1 falls back, so the size limit is inclusive.
        QTest::newRow(qPrintable(QStringLiteral("%1, 1 MiB").arg(f.fileName)))
            << QString::fromLatin1(f.fileName) << f.defaultText << QStringLiteral("1 MiB")
            << QStringLiteral("{\"a\":1}");
    }
}

void LoadConfigObjectTest::notASmallRegularFile()
{
    QFETCH(QString, fileName);
    QFETCH(QString, defaultText);
    QFETCH(QString, kind);
    QFETCH(QString, expected);

    QDir().mkpath(QFileInfo(fileName).path());
    const QByteArray name = QFile::encodeName(fileName);
    // A good object padded with blanks to the size the row names.
    const auto padded = [](int size) {
        QByteArray text("{'a': 1}");
        // For 1 MiB this gives 8 bytes of object plus 1048568 blanks = 1048576.
        return text + QByteArray(size - text.size(), ' ');
    };
    if (kind == "fifo") {
        QCOMPARE(mkfifo(name.constData(), 0600), 0);
    } else if (kind == "link to /dev/zero") {
        QCOMPARE(symlink("/dev/zero", name.constData()), 0);
    } else if (kind == "link to a good file") {
        writeFile(QStringLiteral("good.json"), "{'a': 1}");
        // An absolute target keeps the link valid from any folder. Even this link to a good file
        // is expected to fall back, so links are refused as such.
        QCOMPARE(symlink(QFileInfo(QStringLiteral("good.json")).absoluteFilePath().toUtf8().constData(),
                         name.constData()),
                 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(fileName));
    } else if (kind == "over 1 MiB") {
        writeFile(fileName, padded(1024 * 1024 + 1));
    } else {
        writeFile(fileName, padded(1024 * 1024));
    }
    // Every fallback row must log a debug line "Not loaded: <name>: "; an expected message that
    // never arrives fails the test. The name is escaped because it contains '.'.
    if (expected != "{\"a\":1}")
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Not loaded: %1: ")
                                                                .arg(QRegularExpression::escape(fileName))));

    // The row's own default text is passed, so each file falls back to its own default.
    const QJSValue value = loadConfigObject(m_engine, fileName, defaultText);
    QCOMPARE(describe(value), expected);
}

QTEST_GUILESS_MAIN(LoadConfigObjectTest)
#include "tst_loadconfigobject.moc"
