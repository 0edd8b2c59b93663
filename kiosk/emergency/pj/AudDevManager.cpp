#include "AudDevManager.h"

#include "Endpoint.h"
#include "StackCore.h"

#include <linphone++/linphone.hh>

#include <vector>

namespace pj {

AudDevManager::AudDevManager() = default;
AudDevManager::~AudDevManager() = default;

void AudDevManager::select(int id, bool capture)
{
    detail::StackCore &st = Endpoint::instance().stack();
    std::lock_guard<std::recursive_mutex> lock(st.coreLock);
    const auto list = st.core->getExtendedAudioDevices();
    const std::vector<std::shared_ptr<linphone::AudioDevice>> devices(list.begin(), list.end());
    const auto needed = capture ? linphone::AudioDevice::Capabilities::CapabilityRecord
                                : linphone::AudioDevice::Capabilities::CapabilityPlay;
    if (id < 0 || id >= static_cast<int>(devices.size()) || !devices[id]->hasCapability(needed))
        PJ_THROW_ERROR(PJMEDIA_EAUD_INVDEV, capture ? "setCaptureDev" : "setPlaybackDev",
                       "Invalid audio device");
    // The core's devices for the calls placed from now on. A running call
    // keeps its own until its media is connected to the device media, which
    // switches it only when it is really on another one: the core restarts a
    // call's whole stream for a switch.
    const auto &device = devices[id];
    if (capture) {
        st.core->setDefaultInputAudioDevice(device);
        m_capture = device;
        m_captureId = id;
    } else {
        st.core->setDefaultOutputAudioDevice(device);
        m_playback = device;
        m_playbackId = id;
    }
}

void AudDevManager::setCaptureDev(int captureDev)
{
    select(captureDev, true);
}

void AudDevManager::setPlaybackDev(int playbackDev)
{
    select(playbackDev, false);
}

AudioMedia &AudDevManager::getCaptureDevMedia()
{
    return m_deviceMedia;
}

AudioMedia &AudDevManager::getPlaybackDevMedia()
{
    return m_deviceMedia;
}

void AudDevManager::reset()
{
    m_capture.reset();
    m_playback.reset();
    m_captureId = -1;
    m_playbackId = -2;
}

} // namespace pj
