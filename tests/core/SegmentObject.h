#pragma once

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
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

// Something that is no segment at the object's name, as any local account
// can put one into the shared folder: "fifo", "folder", or "link" (a
// symbolic link to a regular file of the segment's size). Gives the path in
// the shared folder; removeSpecialObject takes it away again.
inline QByteArray specialObjectPath(const char *name)
{
    return QByteArray("/dev/shm") + name;
}

inline void makeSpecialObject(const char *name, const QByteArray &kind, int size)
{
    const QByteArray path = specialObjectPath(name);
    if (kind == "fifo") {
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
    } else if (kind == "folder") {
        QCOMPARE(mkdir(path.constData(), 0700), 0);
    } else {
        const QByteArray target = path + "-target";
        const int fd = open(target.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(ftruncate(fd, size), 0);
        close(fd);
        QCOMPARE(symlink(target.constData(), path.constData()), 0);
    }
}

// The rows of a test over the kinds of makeSpecialObject: the kind, and the
// kind of file (as fileKindAt gives it) that must stay at the name.
inline void addSpecialObjectRows()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<int>("fileKind");

    QTest::newRow("FIFO") << QByteArray("fifo") << int(S_IFIFO);
    QTest::newRow("folder") << QByteArray("folder") << int(S_IFDIR);
    QTest::newRow("link to a regular file") << QByteArray("link") << int(S_IFLNK);
}

inline void removeSpecialObject(const char *name)
{
    const QByteArray path = specialObjectPath(name);
    ::remove(path.constData());
    ::remove((path + "-target").constData());
}

// The kind of file at the name, without following a link: S_IFIFO, S_IFDIR,
// S_IFLNK, S_IFREG, or 0 when there is none.
inline mode_t fileKindAt(const char *name)
{
    struct stat st;
    if (lstat(specialObjectPath(name).constData(), &st) != 0)
        return 0;
    return st.st_mode & S_IFMT;
}

// Frees a program that blocks in opening a FIFO for reading: from `deadlineMs`
// on, it opens the FIFO for writing now and again until it is destroyed, so
// that a test of code that waits there fails instead of hanging. rescued()
// tells whether it had to.
class FifoRescue
{
public:
    FifoRescue(const QByteArray &path, int deadlineMs)
        : m_thread([this, path, deadlineMs] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_done.wait_for(lock, std::chrono::milliseconds(deadlineMs), [this] { return m_finished; }))
                  return;
              while (!m_done.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_finished; })) {
                  const int fd = open(path.constData(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0) {
                      m_rescued = true;
                      close(fd);
                  }
              }
          })
    {
    }
    ~FifoRescue() { finish(); }
    bool rescued()
    {
        finish();
        return m_rescued;
    }

private:
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::atomic<bool> m_rescued{false};
    std::thread m_thread;
};
