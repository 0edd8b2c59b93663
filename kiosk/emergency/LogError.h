#pragma once
// How the emergency line writes a SIP stack operation that failed: one debug
// message with the error's one-line description, nothing added.

#include "pj/Error.h"

#include <QDebug>

inline void logError(const pj::Error &error)
{
    qDebug() << error.info().c_str();
}
