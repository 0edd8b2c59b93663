/*
 * Runs gst_init on its own thread from construction; wait() or the destructor joins it once.
 */
#include "MediaBackendStart.h"

#include <gst/gst.h>

MediaBackendStart::MediaBackendStart()
    : m_thread([] { gst_init(nullptr, nullptr); })
{
}

MediaBackendStart::~MediaBackendStart()
{
    wait();
}

void MediaBackendStart::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
