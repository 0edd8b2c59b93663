/*
 * Relays the SIP stack's call notices to the kiosk. Each state change is logged and posted to the
 * owner as a CallStateEvent, and a disconnect then hands the call to the account, which may delete
 * it. Each media change connects the first audio stream to the sound devices in both directions.
 */
#include "EmergencyCall.h"

#include "CallStateEvent.h"
#include "LogError.h"
#include "PaviloAccount.h"
#include "ThreadCheck.h"
#include "pj/Endpoint.h"

#include <QCoreApplication>
#include <QDebug>

namespace {
// The stack's sound-device list: the microphone and the speakers.
constexpr int captureDeviceId = 1;
constexpr int playbackDeviceId = 2;
}

EmergencyCall::EmergencyCall(PaviloAccount &account, QObject *owner)
    : pj::Call(account, -1), m_owner(owner), m_account(account)
{
}

EmergencyCall::~EmergencyCall()
{
    qDebug() << "Destroy CALL";
}

void EmergencyCall::selectSoundDevices()
{
    pj::AudDevManager &devices = pj::Endpoint::instance().audDevManager();
    devices.setCaptureDev(captureDeviceId);
    devices.setPlaybackDev(playbackDeviceId);
}

void EmergencyCall::onCallState(pj::OnCallStateParam &)
{
    const pj::CallInfo info = getInfo();
    qDebug() << "CALL STATE CHANGED: " << info.stateText.c_str();
    // handingOver runs before postEvent because, once posted, the event belongs to Qt's queue and
    // may already be gone.
    auto *event = new CallStateEvent(QString::fromStdString(info.stateText));
    ThreadCheck::handingOver(event);
    QCoreApplication::postEvent(m_owner, event, Qt::NormalEventPriority);

    // The event is posted first because callEnded may delete this object, and nothing after it may
    // touch members.
    if (info.state == pj::PJSIP_INV_STATE_DISCONNECTED)
        m_account.callEnded(this); // may delete this object
}

void EmergencyCall::onCallMediaState(pj::OnCallMediaStateParam &)
{
    try {
        const pj::CallInfo info = getInfo();
        qDebug() << "MEDIA STATE CHANGED: " << info.stateText.c_str();
        for (unsigned i = 0; i < info.media.size(); ++i) {
            if (info.media[i].type != pj::PJMEDIA_TYPE_AUDIO)
                continue;
            // Media that is not usable as audio comes back null and is skipped.
            pj::AudioMedia *callAudio = pj::AudioMedia::typecastFromMedia(getMedia(i));
            if (!callAudio)
                continue;
            selectSoundDevices();
            pj::AudDevManager &devices = pj::Endpoint::instance().audDevManager();
            // Call audio goes to the playback device and the capture device feeds the call, so
            // both sides hear each other.
            callAudio->startTransmit(devices.getPlaybackDevMedia());
            devices.getCaptureDevMedia().startTransmit(*callAudio);
            // Only the first connectable audio stream is wired up.
            break;
        }
    } catch (const pj::Error &error) {
        // A failure while connecting is only logged, and the call goes on without audio.
        logError(error);
    }
}
