#pragma once
// A call of the stack: placed with makeCall, or bound to an incoming call by
// its identifier; hears its state and media changes.

#include "Error.h"
#include "Media.h"
#include "Types.h"

#include <memory>
#include <string>

namespace pj {

class Account;

namespace detail {
struct CallSlot;
}

class Call
{
public:
    // callId -1 makes an object for a new outgoing call; another number binds
    // the object to the incoming call of that identifier.
    explicit Call(Account &account, int callId = -1);
    // Detaches the object from the stack, hanging the call up there first if
    // it is still active.
    virtual ~Call();

    void makeCall(const std::string &dstUri, const CallOpParam &prm);
    void hangup(const CallOpParam &prm);
    // True from the moment the call is placed until its end has been reported.
    bool isActive() const;
    int getId() const;
    // During a notice of this call, the state it reports; otherwise the
    // call's state now.
    CallInfo getInfo() const;
    Media *getMedia(unsigned medIdx) const;

    virtual void onCallState(OnCallStateParam &prm);
    virtual void onCallTsxState(OnCallStateParam &prm);
    virtual void onCallMediaState(OnCallMediaStateParam &prm);

    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

private:
    Account &m_account;
    std::shared_ptr<detail::CallSlot> m_slot;
    std::unique_ptr<AudioMedia> m_audio;
};

} // namespace pj
