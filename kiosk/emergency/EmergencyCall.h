#pragma once

#include "pj/Call.h"

class PaviloAccount;
class QObject;

// The emergency call in the SIP stack. Its notices run on the stack's thread
// (or on the GUI thread inside a stack operation): each state change is
// logged and posted to the caller, the end deletes the call, and each media
// change connects the call's audio to the sound devices both ways.
class EmergencyCall : public pj::Call
{
public:
    EmergencyCall(PaviloAccount &account, QObject *owner);
    ~EmergencyCall() override;

    void onCallState(pj::OnCallStateParam &prm) override;
    void onCallMediaState(pj::OnCallMediaStateParam &prm) override;

    // Makes the microphone and the speakers the stack's sound devices, those
    // of a call about to be placed and of a call whose media is connected.
    static void selectSoundDevices();

private:
    QObject *m_owner;
    PaviloAccount &m_account;
};
