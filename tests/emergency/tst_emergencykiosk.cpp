// The whole kiosk program with its emergency line, looked at from outside
// through the X server while F2 is held on its window (key repeat on, as on
// any real keyboard) and the operator rings, answers and hangs up when the
// test prompts it. One kiosk serves every check:
// - Pavilo reads the SIP account and the number from its Pavilo.json and
//   registers; the health record's emergency-line channel says registered,
//   with one count for each registration report;
// - the call overlay: the instructions with the black handset over the map
//   area, the red handset while it rings and once it is answered, the map
//   again when the operator has hung up;
// - a hold calls the number only after the hold delay, F1 hangs up, and
//   closing the kiosk in a call hangs up before the stack goes;
// - the SIP password never reaches the kiosk's output.

#include "KioskWindow.h"
#include "LineFixture.h"
#include "SegmentReading.h"
#include "SipPeer.h"
#include "StandInProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <functional>

#include <pwd.h>
#include <unistd.h>

using KioskWindow::xdotool;

namespace {

// The board's background, the colour it ends with at the bottom.
const QRgb boardColour = qRgb(0x5c, 0x5d, 0x5f);

bool isRed(QRgb c)
{
    return qRed(c) >= 200 && qGreen(c) <= 80 && qBlue(c) <= 80;
}

bool isDark(QRgb c)
{
    return qRed(c) <= 80 && qGreen(c) <= 80 && qBlue(c) <= 80;
}

bool isWhite(QRgb c)
{
    return qRed(c) >= 250 && qGreen(c) >= 250 && qBlue(c) >= 250;
}

// What a screenshot of the window shows in the map area, below the board.
struct Picture
{
    QImage image;
    int mapTop = -1;    // first row below the board
    QRect iconBox;      // where the overlay's icon is drawn
    int iconRed = 0;    // red pixels in the icon's box
    int iconDark = 0;   // black (or nearly) ones
    double mapWhite = 0; // share of white pixels in the map area outside the icon and text
    QRect text;         // the dark pixels below the icon

    explicit Picture(const QImage &shot) : image(shot.convertToFormat(QImage::Format_RGB32))
    {
        if (image.isNull())
            return;
        // The board is as high as its rows: its bottom is the lowest pixel of
        // its colour at the window's left edge (the map page never has it).
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(2, y) == boardColour)
                mapTop = y + 1;
        if (mapTop < 0 || mapTop >= image.height())
            return;
        const QRect map(0, mapTop, image.width(), image.height() - mapTop);
        // 250 pixels square, its centre 100 pixels above the map area's.
        iconBox = QRect(0, 0, 250, 250);
        iconBox.moveCenter(QPoint(map.center().x(), map.center().y() - 100));
        const QRect textZone(0, iconBox.bottom() + 1, image.width(), 300);
        int white = 0, counted = 0;
        for (int y = map.top(); y <= map.bottom(); ++y)
            for (int x = map.left(); x <= map.right(); ++x) {
                const QRgb c = image.pixel(x, y);
                const QPoint p(x, y);
                if (iconBox.contains(p)) {
                    iconRed += isRed(c);
                    iconDark += isDark(c);
                } else if (textZone.contains(p)) {
                    if (isDark(c))
                        text |= QRect(p, QSize(1, 1));
                } else {
                    white += isWhite(c);
                    ++counted;
                }
            }
        mapWhite = counted ? double(white) / counted : 0;
    }

    bool valid() const { return !iconBox.isEmpty(); }
    // The white panel over the map area, the icon drawn in one colour.
    bool panel() const { return valid() && mapWhite > 0.99; }
    bool blackHandset() const { return iconDark > 2000 && iconRed == 0; }
    bool redHandset() const { return iconRed > 2000 && iconDark == 0; }
    // The whole text on the screen: the passenger reads every letter of it,
    // none cut off at the window's edges.
    bool textFits() const { return !text.isEmpty() && text.left() > 0 && text.right() < image.width() - 1; }
    // The map page: its own colours, nothing of the overlay's icon.
    bool map() const { return valid() && mapWhite < 0.5 && iconRed == 0; }
};

QString describe(const Picture &p)
{
    return QStringLiteral("map area from row %1, white %2, icon red %3 dark %4, text %5x%6 at %7,%8")
        .arg(p.mapTop)
        .arg(p.mapWhite, 0, 'f', 3)
        .arg(p.iconRed)
        .arg(p.iconDark)
        .arg(p.text.width())
        .arg(p.text.height())
        .arg(p.text.x())
        .arg(p.text.y());
}

QString screenshotDir()
{
    const QString dir = QStringLiteral(PAVILO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

// Looks at the window until it shows what `expected` accepts or the time is
// up; the last picture is saved as NAME.png either way.
Picture awaitPicture(unsigned long window, const QString &name, const std::function<bool(const Picture &)> &expected,
                     int timeoutMs)
{
    Picture last{QImage()};
    // The caller checks the last picture and tells what it showed.
    (void)QTest::qWaitFor(
        [&] {
            last = Picture(KioskWindow::grab(window));
            return expected(last);
        },
        timeoutMs);
    last.image.save(screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
    return last;
}

// The health record as the watchdog reads it.
struct Record
{
    bool complete = false; // read between two copies, not in the middle of one
    quint32 n112Count = 0;
    int n112State = 0;

    static Record read()
    {
        Record r;
        const SegmentReading segment = SegmentReading::take(QStringLiteral(PAVILO_RECORD_READER));
        if (!segment.present() || segment.bytes().size() != 1024)
            return r;
        r.complete = segment.u32(0) == segment.u32(1020);
        r.n112Count = segment.u32(52);
        r.n112State = static_cast<signed char>(segment.byte(60));
        return r;
    }
};

// Starts the kiosk program in the folder with the test's deployment, to
// which `settings` (a JSON object's members) are added; false when the
// deployment could not be written or the program did not start.
bool startKiosk(QProcess &kiosk, const QTemporaryDir &dir, const QString &settings)
{
    QFile source(QStringLiteral(PAVILO_TEST_CONFIG));
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QByteArray config = source.readAll().trimmed();
    if (!config.endsWith('}'))
        return false;
    config.chop(1);
    if (!settings.isEmpty())
        config += ",\n    " + settings.toUtf8();
    config += "\n}\n";
    QFile deployed(dir.filePath(QStringLiteral("Pavilo.json")));
    if (!deployed.open(QIODevice::WriteOnly) || deployed.write(config) != config.size() || !deployed.flush())
        return false;
    deployed.close();

    // The sound server's sandbox gives the test a home of its own; the web
    // engine trusts the test bed's authority through the user's own NSS
    // database, in the user's real home, as on the kiosk's machine.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (const passwd *user = getpwuid(getuid()))
        environment.insert(QStringLiteral("HOME"), QString::fromLocal8Bit(user->pw_dir));
    kiosk.setProcessEnvironment(environment);
    kiosk.setWorkingDirectory(dir.path());
    kiosk.setProcessChannelMode(QProcess::MergedChannels);
    kiosk.start(QStringLiteral(PAVILO_PROGRAM), QStringList());
    return kiosk.waitForStarted();
}

} // namespace

class EmergencyKioskTest : public QObject
{
    Q_OBJECT

private slots:
    void lineOverlayAndHangUps();
    void deadLineIsReportedDown();
};

void EmergencyKioskTest::lineOverlayAndHangUps()
{
    const LineSettings line = LineSettings::load();
    // A short registration, so that the kiosk registers again and again
    // while the test runs.
    SipPeer peer(line.user, line.password, QStringLiteral("prompted"), 10);
    QVERIFY(peer.start());
    // The map page, for the map's colours around the overlay.
    StandInProcess maps(QStringLiteral("map_service.py"));
    QVERIFY(maps.isRunning());

    QTemporaryDir dir;
    QProcess kiosk;
    QVERIFY(startKiosk(kiosk, dir,
                       QStringLiteral("\"mapScriptHost\": \"%1\",\n    \"mapInitialCenterLat\": 56.3269,\n"
                                      "    \"mapInitialCenterLon\": 44.0059,\n    \"mapZoomLevel\": 15")
                           .arg(maps.host())));
    QString output;
    auto log = [&]() -> const QString & {
        output += QString::fromUtf8(kiosk.readAll());
        return output;
    };
    auto reports = [&] { return log().count(QStringLiteral("*** Register: code =")); };

    const QString windowId = KioskWindow::find(QStringLiteral("PaviloOrq"), 90000);
    QVERIFY2(!windowId.isEmpty(), "no window \"PaviloOrq\" within 90 s");
    const unsigned long window = windowId.toULong();

    // Registered with the configured user at the configured registrar.
    auto registeredAs = [&](const QString &user) {
        for (const auto &m : peer.messages())
            if (!m.received && m.firstLine.startsWith(QLatin1String("SIP/2.0 200"))
                && m.text.contains(QStringLiteral("sip:%1@").arg(user)))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(registeredAs(line.user), 90000);

    // Registered: the record says so and counts every report the kiosk has
    // logged; the counter goes on with the registrations that follow.
    int registered = 0;
    Record record;
    QTRY_VERIFY_WITH_TIMEOUT((record = Record::read()).complete && record.n112State == 0
                                 && (registered = reports()) > 0 && record.n112Count == quint32(registered),
                             90000);
    const int firstCount = registered;
    QTRY_VERIFY_WITH_TIMEOUT((record = Record::read()).complete && record.n112State == 0
                                 && (registered = reports()) > firstCount && record.n112Count == quint32(registered),
                             90000);

    Picture shot = awaitPicture(window, QStringLiteral("map"), [](const Picture &p) { return p.map(); }, 90000);
    QVERIFY2(shot.map(), qPrintable("no map below the board: " + describe(shot)));

    QVERIFY(xdotool({"windowfocus", "--sync", windowId}));
    // A tap shows the instructions (for 15 s) and calls no one; the hold
    // that follows keeps them until the call is placed.
    QVERIFY(xdotool({"key", "F2"}));
    const Picture instructions = awaitPicture(window, QStringLiteral("instructions"),
                                              [](const Picture &p) { return p.panel() && p.blackHandset() && !p.text.isEmpty(); },
                                              15000);
    QVERIFY2(instructions.panel() && instructions.blackHandset(),
             qPrintable("no instructions: " + describe(instructions)));
    QVERIFY2(instructions.textFits(), qPrintable("the instructions run off the window: " + describe(instructions)));
    QElapsedTimer held;
    held.start(); // before the key goes down, so that the hold is not overstated
    QVERIFY(xdotool({"keydown", "F2"}));
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("INVITE")), 1, 30000);
    QVERIFY2(held.elapsed() >= 1900, "called before the hold delay had passed");
    for (const auto &m : peer.messages())
        if (m.received && m.firstLine.startsWith(QLatin1String("INVITE")))
            QCOMPARE(m.firstLine, QStringLiteral("INVITE sip:%1@%2 SIP/2.0").arg(line.number, line.registrar));

    // Ringing: the red handset, one line of text below it.
    const Picture ringing = awaitPicture(window, QStringLiteral("ringing"),
                                         [&](const Picture &p) {
                                             return p.panel() && p.redHandset() && !p.text.isEmpty()
                                                 && p.text.height() * 2 < instructions.text.height();
                                         },
                                         30000);
    QVERIFY2(ringing.panel() && ringing.redHandset(), qPrintable("not ringing: " + describe(ringing)));
    QVERIFY2(!ringing.text.isEmpty() && ringing.text.height() * 2 < instructions.text.height(),
             qPrintable("not the ringing text: " + describe(ringing)));
    QVERIFY2(ringing.textFits(), qPrintable("the ringing text runs off the window: " + describe(ringing)));

    // Answered: still the red handset, a shorter line.
    QVERIFY(peer.prompt());
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("ACK")), 1, 30000);
    QVERIFY(xdotool({"keyup", "F2"}));
    const Picture talking = awaitPicture(window, QStringLiteral("talking"),
                                         [&](const Picture &p) {
                                             return p.panel() && p.redHandset() && !p.text.isEmpty()
                                                 && p.text.width() * 10 < ringing.text.width() * 8
                                                 && p.text.height() * 2 < instructions.text.height();
                                         },
                                         30000);
    QVERIFY2(talking.panel() && talking.redHandset(), qPrintable("not talking: " + describe(talking)));
    QVERIFY2(!talking.text.isEmpty() && talking.text.width() * 10 < ringing.text.width() * 8,
             qPrintable("not the talking text: " + describe(talking)));
    QVERIFY2(talking.textFits(), qPrintable("the talking text runs off the window: " + describe(talking)));

    // The operator hangs up: the map again.
    QVERIFY(peer.prompt());
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("Destroy CALL")), 30000);
    shot = awaitPicture(window, QStringLiteral("ended"), [](const Picture &p) { return p.map(); }, 30000);
    QVERIFY2(shot.map(), qPrintable("the overlay stayed: " + describe(shot)));
    QCOMPARE(peer.received(QStringLiteral("BYE")), 0); // the operator's, not the kiosk's
    QCOMPARE(peer.received(QStringLiteral("CANCEL")), 0);
    QCOMPARE(peer.received(QStringLiteral("INVITE")), 1); // none for the tap

    // The next hold calls again; answered, F1 ends the call.
    held.restart();
    QVERIFY(xdotool({"keydown", "F2"}));
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("INVITE")), 2, 30000);
    QVERIFY2(held.elapsed() >= 1900, "called again before the hold delay had passed");
    QVERIFY(peer.prompt());
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("ACK")), 2, 30000);
    QVERIFY(xdotool({"keyup", "F2"}));
    QVERIFY(xdotool({"key", "F1"}));
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("BYE")), 1, 30000);

    // Closing the kiosk in the middle of a call hangs up before the stack
    // goes.
    held.restart();
    QVERIFY(xdotool({"keydown", "F2"}));
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("INVITE")), 3, 30000);
    QVERIFY2(held.elapsed() >= 1900, "called a third time before the hold delay had passed");
    QVERIFY(peer.prompt());
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("ACK")), 3, 30000);
    QVERIFY(xdotool({"keyup", "F2"}));
    KioskWindow::close(window);
    QVERIFY(kiosk.waitForFinished(60000));
    QCOMPARE(kiosk.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kiosk.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(QStringLiteral("BYE")), 2, 30000);
    // Each hold was one press: no call was cancelled and placed again.
    QCOMPARE(peer.received(QStringLiteral("CANCEL")), 0);
    QCOMPARE(peer.received(QStringLiteral("INVITE")), 3);
    QVERIFY2(!log().contains(line.password), "the SIP password reached the kiosk's output");
    QCOMPARE(log().count(QStringLiteral("Destroy CALL")), 3);
}

void EmergencyKioskTest::deadLineIsReportedDown()
{
    // Another program holds the SIP port: the kiosk's line cannot be set up,
    // and the record, which the watchdog reads, says so from the start.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 5060));
    const LineSettings line = LineSettings::load();
    SipPeer peer(line.user, line.password, QStringLiteral("answer"));
    QVERIFY(peer.start());
    QTemporaryDir dir;
    QProcess kiosk;
    QVERIFY(startKiosk(kiosk, dir, QString()));
    QString output;
    auto log = [&]() -> const QString & {
        output += QString::fromUtf8(kiosk.readAll());
        return output;
    };
    const QString windowId = KioskWindow::find(QStringLiteral("PaviloOrq"), 90000);
    QVERIFY2(!windowId.isEmpty(), "no window \"PaviloOrq\" within 90 s");
    Record record;
    QTRY_VERIFY2_WITH_TIMEOUT((record = Record::read()).complete && record.n112Count == 1 && record.n112State == -1,
                              qPrintable(QStringLiteral("emergency line %1 after %2 reports").arg(record.n112State).arg(record.n112Count)),
                              90000);
    QCOMPARE(log().count(QStringLiteral("transportCreate error: Address already in use")), 1);
    KioskWindow::close(windowId.toULong());
    QVERIFY(kiosk.waitForFinished(60000));
    QCOMPARE(kiosk.exitCode(), 0);
    QCOMPARE(peer.received(QStringLiteral("REGISTER")), 0);
}

QTEST_GUILESS_MAIN(EmergencyKioskTest)
#include "tst_emergencykiosk.moc"
