#pragma once

#include <QJSValue>
#include <QString>

class QJSEngine;

// Evaluates `defaultText`, then the text of `fileName` (relative to the current
// directory), each as one JavaScript expression. The file's value replaces the
// default only when it is an object (arrays and functions included) and not an
// error. Reports nothing: whatever goes wrong, the default's value stays.
QJSValue loadConfigObject(QJSEngine &engine, const QString &fileName, const QString &defaultText);
