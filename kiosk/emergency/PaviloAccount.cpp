#include "PaviloAccount.h"

#include "EmergencyCall.h"
#include "LogError.h"
#include "SipRegistrationEvent.h"

#include <QDebug>

#include <memory>

PaviloAccount::PaviloAccount(QObject *owner) : m_owner(owner)
{
}

PaviloAccount::~PaviloAccount()
{
    std::lock_guard<std::recursive_mutex> lock(m_callLock);
    hangupCurrentCall();
    delete m_currentCall;
    m_currentCall = nullptr;
}

void PaviloAccount::hangUp(pj::Call &call)
{
    pj::CallOpParam op;
    op.statusCode = 603;
    call.hangup(op);
}

void PaviloAccount::onIncomingCall(pj::OnIncomingCallParam &prm)
{
    // The kiosk only ever calls out; whoever calls it is declined.
    std::unique_ptr<pj::Call> call;
    try {
        call = std::make_unique<pj::Call>(*this, prm.callId);
        hangUp(*call);
    } catch (const pj::Error &error) {
        logError(error);
    }
}

void PaviloAccount::onRegState(pj::OnRegStateParam &prm)
{
    try {
        const pj::AccountInfo info = getInfo();
        const int registrationState = info.regStatus == 200 ? 0 : -1;
        SipRegistrationEvent::post(m_owner, registrationState);
        qDebug() << (info.regIsActive ? "*** Register: code =" : "*** Unregister: code =")
                 << prm.code << " : " << info.regStatusText.c_str();
    } catch (const pj::Error &error) {
        logError(error);
    }
}

bool PaviloAccount::callInProgress()
{
    std::lock_guard<std::recursive_mutex> lock(m_callLock);
    return m_currentCall && m_currentCall->isActive();
}

void PaviloAccount::placeCall(const std::string &destination)
{
    std::lock_guard<std::recursive_mutex> lock(m_callLock);
    if (m_currentCall && m_currentCall->isActive())
        return;

    pj::CallOpParam param(false);
    param.opt.audioCount = 1;
    param.opt.videoCount = 0;

    // The call starts on the sound devices that its media will be connected
    // to, so that connecting them switches nothing under the running call. A
    // machine without them still calls, without its audio connected.
    try {
        EmergencyCall::selectSoundDevices();
    } catch (const pj::Error &error) {
        logError(error);
    }

    EmergencyCall *call = nullptr;
    try {
        call = new EmergencyCall(*this, m_owner);
        call->makeCall(destination, param);
        delete m_currentCall; // one that is no longer active
        m_currentCall = nullptr;
        // A call whose end has already been reported while it was placed is
        // over; only a call still in progress is the current one, which its
        // end notice then removes.
        if (call->isActive())
            m_currentCall = call;
        else
            delete call;
    } catch (const pj::Error &error) {
        logError(error);
        delete call;
    }
}

void PaviloAccount::cancelCurrentCall()
{
    std::lock_guard<std::recursive_mutex> lock(m_callLock);
    if (!m_currentCall)
        return;
    try {
        // An answered call is not ended by letting go of the button.
        if (m_currentCall->getInfo().state == pj::PJSIP_INV_STATE_CONFIRMED)
            return;
        hangUp(*m_currentCall);
    } catch (const pj::Error &error) {
        logError(error);
    }
}

void PaviloAccount::hangupCurrentCall()
{
    std::lock_guard<std::recursive_mutex> lock(m_callLock);
    if (!m_currentCall || !m_currentCall->isActive())
        return;
    try {
        hangUp(*m_currentCall);
    } catch (const pj::Error &error) {
        logError(error);
    }
}

void PaviloAccount::callEnded(EmergencyCall *call)
{
    std::lock_guard<std::recursive_mutex> lock(m_callLock);
    // A call that placeCall is still placing is not the current one yet;
    // placeCall deletes it itself when placing fails.
    if (m_currentCall && m_currentCall->getId() == call->getId()) {
        m_currentCall = nullptr;
        delete call;
    }
}
