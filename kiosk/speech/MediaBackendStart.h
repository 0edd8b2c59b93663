#pragma once

#include <thread>

// Sets up the media back end (GStreamer, under the recorder and the players)
// on a thread of its own. Its first set-up reads the plugin registry, and on
// a machine whose registry is not yet written (a first boot, a cleared
// cache) it first loads every plugin to write it: half a second and more,
// in which the screen would wait. Started first thing, the set-up runs while
// the application, the web engine and the configuration are prepared; the
// first media object then finds it done, or waits in wait() for the rest.
class MediaBackendStart
{
public:
    MediaBackendStart();
    ~MediaBackendStart();

    MediaBackendStart(const MediaBackendStart &) = delete;
    MediaBackendStart &operator=(const MediaBackendStart &) = delete;

    // Returns once the back end is set up.
    void wait();

private:
    std::thread m_thread;
};
