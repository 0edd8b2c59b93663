#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

// A manual-reset event that is set once and never reset: the way the GUI
// thread tells a serial watcher thread to end. Setting it ends a pause on it
// at once and also breaks a modem-line wait of SerialPort that is blocked in
// the kernel (that wait cannot be polled, so the waiting thread is interrupted
// with a signal).
class StopEvent
{
public:
    StopEvent();
    ~StopEvent();
    StopEvent(const StopEvent &) = delete;
    StopEvent &operator=(const StopEvent &) = delete;

    // From any thread. Returns once no thread is blocked in a wait on it.
    void set();
    bool isSet() const { return m_set.load(); }

    // Sleeps until the event is set or `milliseconds` have passed; true when
    // it is set.
    bool wait(int milliseconds) const;

private:
    friend class SerialPort;

    // The calling thread is about to block in a system call that the event
    // must be able to end; false when the event is already set.
    bool enterBlockingWait();
    void leaveBlockingWait();
    // The signal that breaks a blocked wait (its handler does nothing).
    static int wakeSignalNumber();

    std::atomic<bool> m_set{false};
    int m_fd = -1; // eventfd, readable once set

    std::mutex m_waiterLock;
    bool m_waiterBlocked = false;
    std::condition_variable m_waiterLeft;
    pthread_t m_waiter{};
};
