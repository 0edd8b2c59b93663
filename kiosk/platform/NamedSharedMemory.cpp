#include "NamedSharedMemory.h"

#include "RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rounds of a create or attach that met an exclusive lock of someone else (a
// holder removing the name, a creator replacing a dead one's object, a
// reader looking at one): such a lock lasts a few system calls.
const int kMaxRounds = 1000;
const useconds_t kRoundPauseUs = 1000;

QByteArray objectName(const QString &key)
{
    return QByteArray("/") + key.toLocal8Bit();
}

// Opens the object of `name`, which anyone may have put in the shared folder:
// only a regular file can be a segment; anything else at the name fails with
// ENODEV.
int openObject(const QByteArray &name, int flags, mode_t mode = 0)
{
    return RegularFile::openShared(name, flags, mode);
}

// Whether the name still refers to the object open on `fd`: between opening
// an object and locking it, its name may have been removed or given to a new
// object.
bool nameRefersTo(const QByteArray &name, int fd)
{
    struct stat held, named;
    if (fstat(fd, &held) != 0)
        return false;
    const int fresh = openObject(name, O_RDONLY);
    if (fresh < 0)
        return false;
    const bool same = fstat(fresh, &named) == 0 && named.st_dev == held.st_dev
                      && named.st_ino == held.st_ino;
    close(fresh);
    return same;
}

// Takes the exclusive lock without waiting; when that succeeds nobody else
// holds the object, and its name is removed if it is still the object's.
// Returns whether the lock was had.
bool removeWhenUnheld(const QByteArray &name, int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    if (nameRefersTo(name, fd))
        shm_unlink(name.constData());
    return true;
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

bool NamedSharedMemory::validKey()
{
    if (isAttached() || m_key.isEmpty() || m_key.contains(QLatin1Char('/'))) {
        m_error = isAttached() ? AlreadyExists : KeyError;
        return false;
    }
    return true;
}

bool NamedSharedMemory::create(int size, AccessMode mode)
{
    if (!validKey())
        return false;
    if (size <= 0) {
        m_error = InvalidSize;
        return false;
    }
    return inRounds(&NamedSharedMemory::createOnce, size, mode);
}

bool NamedSharedMemory::inRounds(Outcome (NamedSharedMemory::*once)(int, AccessMode), int size,
                                 AccessMode mode)
{
    for (int round = 0; round < kMaxRounds; ++round) {
        const Outcome outcome = (this->*once)(size, mode);
        if (outcome != Retry)
            return outcome == Done;
        usleep(kRoundPauseUs);
    }
    m_error = LockError;
    return false;
}

NamedSharedMemory::Outcome NamedSharedMemory::createOnce(int size, AccessMode mode)
{
    const QByteArray name = objectName(m_key);
    // Only this user's programs (the kiosk and its watchdog) may open it.
    const int fd = openObject(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        if (errno != EEXIST) {
            setErrorFromErrno();
            return Failed;
        }
        // Taken: by a live holder, or left by one that ended without
        // releasing it (killed), which counts as no segment at all.
        const int old = openObject(name, O_RDONLY);
        if (old < 0) {
            if (errno == ENOENT)
                return Retry;
            // Something that is no segment (a FIFO, a link, a folder) has
            // the name: it is not ours to remove.
            if (errno == ENODEV)
                m_error = AlreadyExists;
            else
                setErrorFromErrno();
            return Failed;
        }
        if (removeWhenUnheld(name, old)) {
            close(old);
            return Retry;
        }
        // The exclusive lock failed: live holders, unless someone else holds
        // it exclusively for a moment, which a shared lock tells apart. Held
        // shared, it is let go as any holder lets go: should the others have
        // gone meanwhile, it is removed and made anew.
        if (flock(old, LOCK_SH | LOCK_NB) != 0 || removeWhenUnheld(name, old)) {
            close(old);
            return Retry;
        }
        close(old);
        m_error = AlreadyExists;
        return Failed;
    }

    // Exclusive while it has no size yet, so nobody attaches to an empty
    // object; whoever took it from under us (a creator that found it unheld)
    // has removed it, and the check of the name tells.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !nameRefersTo(name, fd)) {
        close(fd);
        return Retry;
    }
    if (ftruncate(fd, size) != 0) {
        setErrorFromErrno();
        shm_unlink(name.constData());
        close(fd);
        return Failed;
    }
    // The change to a shared lock need not be atomic: check the name again.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0 || !nameRefersTo(name, fd)) {
        close(fd);
        return Retry;
    }
    if (!map(fd, size, mode)) {
        removeWhenUnheld(name, fd);
        close(fd);
        return Failed;
    }
    return Done;
}

bool NamedSharedMemory::attach(int size, AccessMode mode)
{
    if (!validKey())
        return false;
    return inRounds(&NamedSharedMemory::attachOnce, size, mode);
}

NamedSharedMemory::Outcome NamedSharedMemory::attachOnce(int size, AccessMode mode)
{
    const QByteArray name = objectName(m_key);
    const int fd = openObject(name, mode == ReadWrite ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        // What is not a segment is no segment to attach to.
        if (errno == ENODEV)
            m_error = NotFound;
        else
            setErrorFromErrno();
        return Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: what a killed holder left is no segment.
        close(fd);
        m_error = NotFound;
        return Failed;
    }
    if (flock(fd, LOCK_SH | LOCK_NB) != 0 || !nameRefersTo(name, fd)) {
        // Held exclusively for a moment (being removed, replaced or looked
        // at), or already replaced: look again.
        close(fd);
        return Retry;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < size) {
        m_error = InvalidSize;
        removeWhenUnheld(name, fd);
        close(fd);
        return Failed;
    }
    if (!map(fd, size, mode)) {
        removeWhenUnheld(name, fd);
        close(fd);
        return Failed;
    }
    return Done;
}

bool NamedSharedMemory::map(int fd, int size, AccessMode mode)
{
    const int protection = mode == ReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
    void *data = mmap(nullptr, size_t(size), protection, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        setErrorFromErrno();
        return false;
    }
    // The descriptor stays open: its shared lock is the hold.
    m_fd = fd;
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
    // The last holder removes the name; any other finds the exclusive lock
    // refused and only lets go.
    removeWhenUnheld(objectName(m_key), m_fd);
    close(m_fd);
    m_fd = -1;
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
