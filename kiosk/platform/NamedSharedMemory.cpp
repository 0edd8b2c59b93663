#include "NamedSharedMemory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray objectName(const QString &key)
{
    return QByteArray("/") + key.toLocal8Bit();
}

} // namespace

NamedSharedMemory::~NamedSharedMemory()
{
    detach();
}

void NamedSharedMemory::setNativeKey(const QString &key)
{
    if (isAttached())
        detach();
    m_key = key;
}

bool NamedSharedMemory::create(int size, AccessMode mode)
{
    if (isAttached() || m_key.isEmpty() || m_key.contains(QLatin1Char('/'))) {
        m_error = isAttached() ? AlreadyExists : KeyError;
        return false;
    }
    if (size <= 0) {
        m_error = InvalidSize;
        return false;
    }
    const QByteArray name = objectName(m_key);
    // Only this user's programs (the kiosk and its watchdog) may open it.
    const int fd = shm_open(name.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        setErrorFromErrno();
        return false;
    }
    if (ftruncate(fd, size) != 0) {
        setErrorFromErrno();
        close(fd);
        shm_unlink(name.constData());
        return false;
    }
    if (!map(fd, size, mode)) {
        shm_unlink(name.constData());
        return false;
    }
    return true;
}

bool NamedSharedMemory::attach(int size, AccessMode mode)
{
    if (isAttached() || m_key.isEmpty() || m_key.contains(QLatin1Char('/'))) {
        m_error = isAttached() ? AlreadyExists : KeyError;
        return false;
    }
    const int fd = shm_open(objectName(m_key).constData(), mode == ReadWrite ? O_RDWR : O_RDONLY, 0);
    if (fd < 0) {
        setErrorFromErrno();
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < size) {
        m_error = InvalidSize;
        close(fd);
        return false;
    }
    return map(fd, size, mode);
}

bool NamedSharedMemory::map(int fd, int size, AccessMode mode)
{
    const int protection = mode == ReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
    void *data = mmap(nullptr, size_t(size), protection, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        setErrorFromErrno();
        close(fd);
        return false;
    }
    close(fd); // the mapping keeps the object alive
    m_data = data;
    m_size = size;
    m_error = NoError;
    return true;
}

bool NamedSharedMemory::detach()
{
    if (!isAttached())
        return false;
    munmap(m_data, size_t(m_size));
    m_data = nullptr;
    m_size = 0;
    shm_unlink(objectName(m_key).constData());
    return true;
}

void NamedSharedMemory::setErrorFromErrno()
{
    switch (errno) {
    case EACCES:
    case EPERM:
        m_error = PermissionDenied;
        break;
    case EEXIST:
        m_error = AlreadyExists;
        break;
    case ENOENT:
        m_error = NotFound;
        break;
    case EINVAL:
    case ENAMETOOLONG:
        m_error = KeyError;
        break;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOSPC:
        m_error = OutOfResources;
        break;
    default:
        m_error = UnknownError;
        break;
    }
}
