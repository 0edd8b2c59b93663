#pragma once

#include <QJSValue>
#include <QString>

// How the kiosk's start-up reads single keys of the configuration object.
namespace ConfigValues {

// The configuration the kiosk carries for a stop without "Pavilo.json" (or
// with one that yields no object). Deployment settings have no value here.
extern const char builtInText[];

// The key's value by the JavaScript ToString rule: an absent key gives
// "undefined", a number its decimal digits.
QString text(const QJSValue &config, const QString &key);

// The Win32 device path of the `serialPortName` value: \\.\ before the
// port name, which is the value when it is a JavaScript string and "COM1"
// otherwise.
QString serialDevicePath(const QJSValue &serialPortName);

// True when `stayOnTop` is a number (not an error) whose ToInt32 is 2.
bool keepOnTopRequested(const QJSValue &config);

} // namespace ConfigValues
