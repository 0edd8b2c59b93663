#include "StopEvent.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The signal that breaks a blocked wait. Its handler does nothing: the point
// is that the system call returns EINTR (the handler is installed without
// SA_RESTART). Only threads blocked in a wait of a StopEvent ever receive it.
int wakeSignal()
{
    return SIGRTMIN + 6;
}

void onWakeSignal(int) {}

void installWakeHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = onWakeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(wakeSignal(), &action, nullptr);
    });
}

} // namespace

StopEvent::StopEvent() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    installWakeHandler();
}

StopEvent::~StopEvent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void StopEvent::set()
{
    m_set.store(true);
    if (m_fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
    }
    // A waiter may have checked the flag just before it was set and not yet be
    // inside the system call, where the signal would be lost; so signal again
    // each millisecond until it has left the wait. The lock keeps the thread
    // from ending (and its id from being reused) while it is signalled.
    std::unique_lock<std::mutex> lock(m_waiterLock);
    while (m_waiterBlocked) {
        pthread_kill(m_waiter, wakeSignal());
        m_waiterLeft.wait_for(lock, std::chrono::milliseconds(1));
    }
}

bool StopEvent::wait(int milliseconds) const
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    pollfd fd = {m_fd, POLLIN, 0};
    while (!isSet()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        // Readable once the event is set; a signal only brings another round.
        poll(&fd, 1, int(left));
    }
    return true;
}

int StopEvent::wakeSignalNumber()
{
    return wakeSignal();
}

bool StopEvent::enterBlockingWait()
{
    std::lock_guard<std::mutex> lock(m_waiterLock);
    if (isSet())
        return false;
    m_waiter = pthread_self();
    m_waiterBlocked = true;
    // The signal mask is inherited from whoever created the thread.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, wakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    return true;
}

void StopEvent::leaveBlockingWait()
{
    {
        std::lock_guard<std::mutex> lock(m_waiterLock);
        m_waiterBlocked = false;
    }
    m_waiterLeft.notify_all();
}
