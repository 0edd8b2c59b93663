#include "Media.h"

#include "Endpoint.h"
#include "StackCore.h"

#include <linphone++/linphone.hh>

namespace pj {

namespace {

bool sameDevice(const std::shared_ptr<const linphone::AudioDevice> &a,
                const std::shared_ptr<const linphone::AudioDevice> &b)
{
    return a && b && a->getId() == b->getId();
}

} // namespace

Media::~Media() = default;

AudioMedia::AudioMedia() : Media(PJMEDIA_TYPE_AUDIO), m_device(true)
{
}

AudioMedia::AudioMedia(std::weak_ptr<detail::CallSlot> call)
    : Media(PJMEDIA_TYPE_AUDIO), m_device(false), m_call(std::move(call))
{
}

AudioMedia *AudioMedia::typecastFromMedia(Media *media)
{
    if (!media || media->getType() != PJMEDIA_TYPE_AUDIO)
        return nullptr;
    return static_cast<AudioMedia *>(media);
}

void AudioMedia::startTransmit(const AudioMedia &sink) const
{
    if (isDevice() == sink.isDevice())
        PJ_THROW_ERROR(PJ_EINVALIDOP, "startTransmit", "Only a call and the sound device can be connected");
    Endpoint &ep = Endpoint::instance();
    detail::StackCore &st = ep.stack();
    std::lock_guard<std::recursive_mutex> lock(st.coreLock);
    auto call = (isDevice() ? sink.m_call : m_call).lock();
    if (!call || !call->lc || !call->streamsRunning)
        PJ_THROW_ERROR(PJ_EINVALIDOP, "startTransmit", "The call has no active audio");
    AudDevManager &devices = ep.audDevManager();
    if (isDevice()) {
        // Sound device to call: the microphone is heard by the peer.
        auto capture = devices.captureDevice();
        if (!capture)
            PJ_THROW_ERROR(PJMEDIA_EAUD_INVDEV, "startTransmit", "No capture device selected");
        // A switch restarts the call's stream at its next re-INVITE, and until
        // then the call goes on where it was: only a call that is really on
        // another device is switched.
        if (!sameDevice(call->lc->getInputAudioDevice(), capture))
            call->lc->setInputAudioDevice(capture);
        call->lc->setMicrophoneMuted(false);
    } else {
        // Call to sound device: the peer is heard on the speakers.
        auto playback = devices.playbackDevice();
        if (!playback)
            PJ_THROW_ERROR(PJMEDIA_EAUD_INVDEV, "startTransmit", "No playback device selected");
        if (!sameDevice(call->lc->getOutputAudioDevice(), playback))
            call->lc->setOutputAudioDevice(playback);
    }
}

} // namespace pj
