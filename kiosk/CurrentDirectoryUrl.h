#pragma once

#include <QString>

// The process's current directory as a fully encoded file URL ending in "/",
// so that a file name appended to it (percent-encoded) gives the file's URI.
// The media back end takes only absolute URIs, and the kiosk's announcement
// files lie under its current directory.
QString currentDirectoryUrl();
