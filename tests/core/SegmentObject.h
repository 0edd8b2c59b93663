#pragma once

#include <QtTest>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

// A shared-memory object of `name` made without any of the kiosk's code,
// filled with `fill`. With `holdFd` it stays held as every holder holds it (a
// shared flock on its descriptor, which is handed back); without, it is what
// a killed holder leaves behind.
inline void makeSegmentObject(const char *name, int size, char fill, int *holdFd = nullptr)
{
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(ftruncate(fd, size), 0);
    void *p = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    QVERIFY(p != MAP_FAILED);
    std::memset(p, fill, size_t(size));
    munmap(p, size_t(size));
    if (holdFd) {
        QCOMPARE(flock(fd, LOCK_SH | LOCK_NB), 0);
        *holdFd = fd;
    } else {
        close(fd);
    }
}
