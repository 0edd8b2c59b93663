/*
 * Reads single keys of a configuration object held as a JavaScript value: a key's text by
 * ToString, the serial device path with a fallback port, and the stay-on-top flag from a number.
 */
#include "ConfigValues.h"

namespace ConfigValues {

const char builtInText[] =
    "{'serialPortName': 'COM4', 'stationPlatformId': 483, 'windowX': 0, 'windowY': 0, "
    "'windowWidth': 720, 'windowHeight': 1024, 'fullscreen': false, 'frameless': false, "
    "'stayOnTop': 0, 'busStopXOffset': -120, 'busStopYOffset': -220, 'scheduleScaleFactor': 1, "
    "'scheduleVisibleRoutesCount': 5, 'maxVehiclesPerRoute': 2, 'vehiclesScaleFactor': 1, "
    "'mapZoomLevel': 15.0, 'announceArrivalRoutes': false, 'minimumSecondsToAnnounce': 90, "
    "'callNumber': '112'}";

QString text(const QJSValue &config, const QString &key)
{
    return config.property(key).toString();
}

QString serialDevicePath(const QJSValue &serialPortName)
{
    const QString portName =
        serialPortName.isString() ? serialPortName.toString() : QStringLiteral("COM1");
    // The literal is two backslashes, a dot and a backslash, so "COM4" gives \\.\COM4, while a
    // number such as 4 falls back to \\.\COM1.
    return QStringLiteral("\\\\.\\") + portName;
}

bool keepOnTopRequested(const QJSValue &config)
{
    const QJSValue value = config.property(QStringLiteral("stayOnTop"));
    // QJSValue::toInt applies ToInt32, so 2.7 counts as 2.
    return value.isNumber() && !value.isError() && value.toInt() == 2;
}

} // namespace ConfigValues
