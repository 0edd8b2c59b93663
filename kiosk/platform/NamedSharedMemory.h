#pragma once

#include <QString>

// A named shared-memory segment that other programs find by its name alone:
// the POSIX object "/" + native key. It lives as long as a Windows named
// mapping does, by one convention that every program using the name follows:
// - each holder keeps a shared flock on the object's descriptor for as long
//   as it holds the segment, so the kernel drops the hold when the holder
//   ends, also when it is killed;
// - an object on which a non-blocking exclusive flock succeeds has no live
//   holder and counts as absent: a creator replaces it, an attach finds
//   nothing;
// - the last holder to release it removes the name;
// - a name is removed only under the exclusive lock, after checking that the
//   name still refers to the locked object.
// The shared folder is open to every local account, so whatever else may
// lie at the name (a FIFO, a link, a folder) is never waited on, followed or
// removed: a create fails with AlreadyExists, an attach with NotFound.
// A reader that only looks (the watchdog's check) tries the exclusive lock
// without waiting and drops it at once, so no holder ever waits for it.
class NamedSharedMemory
{
public:
    enum AccessMode { ReadOnly, ReadWrite };

    // Numbered as QSharedMemory numbers its errors.
    enum SharedMemoryError {
        NoError = 0,
        PermissionDenied = 1,
        InvalidSize = 2,
        KeyError = 3,
        AlreadyExists = 4,
        NotFound = 5,
        LockError = 6,
        OutOfResources = 7,
        UnknownError = 8,
    };

    NamedSharedMemory() = default;
    ~NamedSharedMemory();
    NamedSharedMemory(const NamedSharedMemory &) = delete;
    NamedSharedMemory &operator=(const NamedSharedMemory &) = delete;

    void setNativeKey(const QString &key);
    QString nativeKey() const { return m_key; }

    // Creates a new segment of `size` bytes, replacing an object of that name
    // that nobody holds; fails with AlreadyExists when a live holder has it.
    bool create(int size, AccessMode mode = ReadWrite);

    // Attaches to a held segment of at least `size` bytes. A smaller one is
    // refused with InvalidSize: writing a whole record into it would fault.
    // An object that nobody holds is NotFound.
    bool attach(int size, AccessMode mode = ReadWrite);

    // Unmaps the segment and gives up the hold; the last holder removes the
    // name.
    bool detach();

    bool isAttached() const { return m_data != nullptr; }
    void *data() const { return m_data; }
    int size() const { return m_size; }
    SharedMemoryError error() const { return m_error; }

private:
    enum Outcome { Done, Failed, Retry };

    bool validKey();
    // Runs `once` until it is done or fails, pausing between rounds.
    bool inRounds(Outcome (NamedSharedMemory::*once)(int, AccessMode), int size, AccessMode mode);
    Outcome createOnce(int size, AccessMode mode);
    Outcome attachOnce(int size, AccessMode mode);
    bool map(int fd, int size, AccessMode mode);
    void setErrorFromErrno();

    QString m_key;
    int m_fd = -1;
    void *m_data = nullptr;
    int m_size = 0;
    SharedMemoryError m_error = NoError;
};
