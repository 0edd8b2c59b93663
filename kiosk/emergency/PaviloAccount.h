#pragma once

#include "pj/Account.h"

#include <mutex>

class EmergencyCall;
class QObject;

// The kiosk's SIP account: registers at the registrar, reports every
// registration result to the caller, declines every incoming call with 603,
// and holds the one current outgoing call.
class PaviloAccount : public pj::Account
{
public:
    explicit PaviloAccount(QObject *owner);
    ~PaviloAccount() override;

    void onIncomingCall(pj::OnIncomingCallParam &prm) override;
    void onRegState(pj::OnRegStateParam &prm) override;

    // Ends the current call when it is active; it leaves currentCall when the
    // stack reports its end.
    void hangupCurrentCall();

    // Shared by the GUI thread (placing, cancelling, hanging up) and the
    // stack's thread (the end of a call), under callLock. Recursive, because
    // a stack operation made under it may report a state change on the same
    // thread. A lock of the standard library, as the stack's own is, so that
    // the thread checker sees what it orders.
    EmergencyCall *currentCall = nullptr;
    std::recursive_mutex callLock;

private:
    QObject *m_owner;
};
