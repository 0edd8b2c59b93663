#pragma once
// The stack's sound devices. Device IDs index the stack's list of sound
// devices; the selected capture and playback devices carry the audio of the
// calls whose media is connected to the device media.

#include "Error.h"
#include "Media.h"

#include <memory>

namespace linphone {
class AudioDevice;
}

namespace pj {

class AudDevManager
{
public:
    AudDevManager();
    ~AudDevManager();

    void setCaptureDev(int captureDev);
    void setPlaybackDev(int playbackDev);
    int getCaptureDev() const { return m_captureId; }
    int getPlaybackDev() const { return m_playbackId; }
    // One media object stands for both sides of the sound device.
    AudioMedia &getCaptureDevMedia();
    AudioMedia &getPlaybackDevMedia();

    std::shared_ptr<linphone::AudioDevice> captureDevice() const { return m_capture; }
    std::shared_ptr<linphone::AudioDevice> playbackDevice() const { return m_playback; }
    void reset();

private:
    void select(int id, bool capture);

    AudioMedia m_deviceMedia;
    int m_captureId = -1;
    int m_playbackId = -2;
    std::shared_ptr<linphone::AudioDevice> m_capture;
    std::shared_ptr<linphone::AudioDevice> m_playback;
};

} // namespace pj
