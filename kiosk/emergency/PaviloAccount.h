#pragma once

#include "pj/Account.h"

#include <mutex>
#include <string>

class EmergencyCall;
class QObject;

namespace pj {
class Call;
}

// The kiosk's SIP account: registers at the registrar, reports every
// registration result to the caller, declines every incoming call with 603,
// and owns the one current outgoing call.
//
// The current call is shared by the GUI thread (placing, cancelling, hanging
// up) and the stack's thread (the end of a call). Every look at it and every
// deletion of it happens here, under the call lock. The lock is recursive,
// because a stack operation made under it may report a state change on the
// same thread; it is a lock of the standard library, as the stack's own is,
// so that the thread checker sees what it orders.
class PaviloAccount : public pj::Account
{
public:
    explicit PaviloAccount(QObject *owner);
    ~PaviloAccount() override;

    void onIncomingCall(pj::OnIncomingCallParam &prm) override;
    void onRegState(pj::OnRegStateParam &prm) override;

    // True while the current call is calling, ringing, connecting or
    // connected.
    bool callInProgress();
    // Calls the destination unless a call is in progress; the new call
    // becomes the current one while it is in progress.
    void placeCall(const std::string &destination);
    // Ends the current call unless it has been answered.
    void cancelCurrentCall();
    // Ends the current call when it is active; it stays the current one
    // until the stack reports its end.
    void hangupCurrentCall();
    // The stack has reported the end of this call: when it is the current
    // one, it is deleted (and must not be touched afterwards).
    void callEnded(EmergencyCall *call);

private:
    // Hangs the call up with 603 (declined), as every hang-up of the line does.
    static void hangUp(pj::Call &call);

    QObject *m_owner;
    EmergencyCall *m_currentCall = nullptr;
    std::recursive_mutex m_callLock;
};
