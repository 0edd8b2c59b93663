#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

class QFile;

// Opening files and shared objects of fixed names. Anyone who may write to
// the folder can put something else at such a name: a FIFO (a plain open
// would wait for a writer for ever), a device (/dev/zero never ends), or a
// link to a file of someone else's (a write would land there). Every open
// here is made without waiting and without following a link at the name,
// and only a regular file is kept; anything else fails with ENODEV.
namespace RegularFile {

// open(2) of `path` with `flags` (O_CREAT takes `mode`); a descriptor of a
// regular file, or -1 with errno set.
int open(const QString &path, int flags, mode_t mode = 0);

// shm_open(3) of the shared object `name` ("/name"), the same way.
int openShared(const QByteArray &name, int flags, mode_t mode = 0);

// A new, empty regular file of our own at `path`, open for writing: whatever
// stood at the name before (a file, a link, a FIFO, a device node) is
// removed first, which never touches what a link pointed to, and the name is
// then created afresh. -1 with errno set when the name cannot be taken (a
// folder stands there, or something else took the name in between).
int create(const QString &path, mode_t mode = 0666);

// A name that opens the very file behind the descriptor `fd`, whatever stands
// at its own name by then: for a library that writes only to names.
QString descriptorPath(int fd);

// Opens `path` for reading into `file` (unbuffered, closed with it).
bool openForReading(QFile &file, const QString &path);

// The whole content of the regular file at `path` when it holds at most
// `maxBytes`. On failure `why` says what was found instead ("no such file",
// "not a regular file", "larger than N bytes", a read error).
bool readAll(const QString &path, qint64 maxBytes, QByteArray *content, QString *why);

} // namespace RegularFile
