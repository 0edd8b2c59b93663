#pragma once

#include <QString>

// A named shared-memory segment that other programs find by its name alone:
// the POSIX object "/" + native key. The holder removes the name when it
// releases the segment, as a Windows mapping disappears with its last handle.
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

    // Creates a new segment of `size` bytes; fails with AlreadyExists when the
    // name is taken.
    bool create(int size, AccessMode mode = ReadWrite);

    // Attaches to an existing segment of at least `size` bytes. A smaller one
    // is refused with InvalidSize: writing a whole record into it would fault.
    bool attach(int size, AccessMode mode = ReadWrite);

    // Unmaps the segment and removes its name.
    bool detach();

    bool isAttached() const { return m_data != nullptr; }
    void *data() const { return m_data; }
    int size() const { return m_size; }
    SharedMemoryError error() const { return m_error; }

private:
    bool map(int fd, int size, AccessMode mode);
    void setErrorFromErrno();

    QString m_key;
    void *m_data = nullptr;
    int m_size = 0;
    SharedMemoryError m_error = NoError;
};
