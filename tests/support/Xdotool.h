#pragma once
// Real input and window look-ups on the test's X server, through xdotool.

#include <QString>
#include <QStringList>

// Runs xdotool with these arguments to its end. The test's event loop keeps
// running meanwhile, so a window of the test's own gets the input it sends.
// False, with the reason on the test's output, when it fails or does not end
// within 60 s (a loaded machine included). `output`, when given, gets its
// standard output, trimmed.
bool xdotool(const QStringList &args, QString *output = nullptr);
