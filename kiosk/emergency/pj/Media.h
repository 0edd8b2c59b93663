#pragma once
// Media of the stack: the audio of a call, and the sound device. Connecting
// one to the other routes the call's audio through the selected devices.

#include "Error.h"
#include "Types.h"

#include <memory>

namespace pj {

namespace detail {
struct CallSlot;
}

class Media
{
public:
    virtual ~Media();
    pjmedia_type getType() const { return m_type; }

protected:
    explicit Media(pjmedia_type type) : m_type(type) {}

private:
    pjmedia_type m_type;
};

class AudioMedia : public Media
{
public:
    // The sound device's media.
    AudioMedia();
    // The audio of a call.
    explicit AudioMedia(std::weak_ptr<detail::CallSlot> call);

    // Sends this media's audio to the sink: a call's audio to the playback
    // device, or the capture device to a call.
    void startTransmit(const AudioMedia &sink) const;

    static AudioMedia *typecastFromMedia(Media *media);

private:
    bool isDevice() const { return m_device; }
    bool m_device;
    std::weak_ptr<detail::CallSlot> m_call;
};

} // namespace pj
