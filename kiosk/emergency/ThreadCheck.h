#pragma once
// Hand-overs between threads that go through Qt's event queue. Qt is not
// built with ThreadSanitizer, so the lock that orders a posted event is
// invisible to it; these two calls tell it, in a build with the checker,
// that what the posting thread did comes before what the receiver does with
// the event. In any other build they are nothing.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace ThreadCheck {

// On the posting thread, just before the event is posted.
inline void handingOver(void *event)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#else
    (void)event;
#endif
}

// On the receiving thread, before the event is read.
inline void takenOver(void *event)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(event);
#else
    (void)event;
#endif
}

} // namespace ThreadCheck
