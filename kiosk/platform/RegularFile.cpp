#include "RegularFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the open gave, kept only when it is a regular file.
int keepRegular(int fd)
{
    if (fd < 0) {
        // O_NOFOLLOW reports a link at the name as ELOOP; a folder opened
        // for writing gives EISDIR.
        if (errno == ELOOP || errno == EISDIR)
            errno = ENODEV;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENODEV;
        return -1;
    }
    return fd;
}

} // namespace

namespace RegularFile {

int open(const QString &path, int flags, mode_t mode)
{
    return keepRegular(::open(QFile::encodeName(path).constData(),
                              flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode));
}

int openShared(const QByteArray &name, int flags, mode_t mode)
{
    const int fd = shm_open(name.constData(), flags | O_NONBLOCK | O_NOFOLLOW, mode);
    // shm_open turns the EISDIR of a folder opened for writing into EINVAL
    // (the name itself is the caller's to check).
    if (fd < 0 && errno == EINVAL)
        errno = ENODEV;
    return keepRegular(fd);
}

int create(const QString &path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    // unlink removes a link itself, never its target; a folder stays (EISDIR).
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return -1;
    // Exclusive: anything that appears at the name meanwhile makes this fail
    // instead of being opened.
    return open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
}

QString descriptorPath(int fd)
{
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

bool openForReading(QFile &file, const QString &path)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool readAll(const QString &path, qint64 maxBytes, QByteArray *content, QString *why)
{
    QFile file;
    if (!openForReading(file, path)) {
        *why = errno == ENODEV ? QStringLiteral("not a regular file")
                               : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // One byte beyond the bound tells a file that is too large, even one
    // that grows while it is read.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        *why = file.errorString();
        return false;
    }
    if (bytes.size() > maxBytes) {
        *why = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return false;
    }
    *content = bytes;
    return true;
}

} // namespace RegularFile
