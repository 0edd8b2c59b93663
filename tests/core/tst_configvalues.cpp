/*
 * Checks, row by row, how ConfigValues reads a configuration object evaluated by a QJSEngine. It
 * checks four readings: the serial device path from serialPortName, the text of sipUser and
 * callNumber, and whether stayOnTop asks to keep the window on top. readings_data pairs each
 * configuration text with its four expected readings. readings evaluates the text, requires an
 * object, and compares each reader's result with them.
 */
#include "ConfigValues.h"

#include <QJSEngine>
#include <QtTest>

// How start-up reads the keys it hands to the kiosk's components.
class ConfigValuesTest : public QObject
{
    Q_OBJECT

private slots:
    void readings_data();
    void readings();
};

void ConfigValuesTest::readings_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("devicePath");
    QTest::addColumn<QString>("sipUser");
    QTest::addColumn<QString>("callNumber");
    QTest::addColumn<bool>("keepOnTop");

    // The built-in text itself is read here, so its port COM4 and call number 112 are pinned by
    // this row.
    QTest::newRow("built-in") << QString::fromLatin1(ConfigValues::builtInText)
                              << "\\\\.\\COM4" << "undefined" << "112" << false;
    // A key that is left out reads as the text "undefined", and a missing port falls back to COM1.
    QTest::newRow("COM12") << "{'serialPortName': 'COM12'}" << "\\\\.\\COM12" << "undefined"
                           << "undefined" << false;
    // A port given as a number is read as if absent: 3 still gives COM1.
    QTest::newRow("port given as a number") << "{'serialPortName': 3}" << "\\\\.\\COM1"
                                            << "undefined" << "undefined" << false;
    // A device path gets the same prefix as a port name; it is not passed through on its own.
    QTest::newRow("device path port") << "{'serialPortName': '/dev/ttyUSB0'}"
                                      << "\\\\.\\/dev/ttyUSB0" << "undefined" << "undefined" << false;
    QTest::newRow("number 112 and a SIP user") << "{'callNumber': 112, 'sipUser': '7001234'}"
                                               << "\\\\.\\COM1" << "7001234" << "112" << false;
    QTest::newRow("SIP user as a number") << "{'sipUser': 7001234}" << "\\\\.\\COM1" << "7001234"
                                          << "undefined" << false;
    QTest::newRow("stayOnTop 2") << "{'stayOnTop': 2}" << "\\\\.\\COM1" << "undefined"
                                 << "undefined" << true;
    // Only a numeric value of 2 keeps the window on top. 2.7 counts as 2, while the text '2' and
    // the number 1 do not.
    QTest::newRow("stayOnTop 2.7") << "{'stayOnTop': 2.7}" << "\\\\.\\COM1" << "undefined"
                                   << "undefined" << true;
    QTest::newRow("stayOnTop text 2") << "{'stayOnTop': '2'}" << "\\\\.\\COM1" << "undefined"
                                      << "undefined" << false;
    QTest::newRow("stayOnTop 1") << "{'stayOnTop': 1}" << "\\\\.\\COM1" << "undefined"
                                 << "undefined" << false;
    // 4294967298 is 2^32 + 2, so a 32-bit conversion leaves 2; NaN gives no keep-on-top.
    QTest::newRow("stayOnTop 4294967298 wraps to 2") << "{'stayOnTop': 4294967298}" << "\\\\.\\COM1"
                                                     << "undefined" << "undefined" << true;
    QTest::newRow("stayOnTop NaN") << "{'stayOnTop': NaN}" << "\\\\.\\COM1" << "undefined"
                                   << "undefined" << false;
}

void ConfigValuesTest::readings()
{
    QFETCH(QString, config);
    QFETCH(QString, devicePath);
    QFETCH(QString, sipUser);
    QFETCH(QString, callNumber);
    QFETCH(bool, keepOnTop);

    QJSEngine engine;
    // The parentheses make `{...}` an object literal; without them the engine would take the
    // braces as a block.
    const QJSValue object = engine.evaluate(QLatin1Char('(') + config + QLatin1Char(')'));
    QVERIFY(object.isObject());

    QCOMPARE(ConfigValues::serialDevicePath(object.property(QStringLiteral("serialPortName"))),
             devicePath);
    QCOMPARE(ConfigValues::text(object, QStringLiteral("sipUser")), sipUser);
    QCOMPARE(ConfigValues::text(object, QStringLiteral("callNumber")), callNumber);
    QCOMPARE(ConfigValues::keepOnTopRequested(object), keepOnTop);
}

QTEST_GUILESS_MAIN(ConfigValuesTest)
#include "tst_configvalues.moc"
