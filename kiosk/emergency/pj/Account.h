#pragma once
// A SIP account of the stack: registers at its registrar with its digest
// credentials and hears registration results and incoming calls.

#include "Error.h"
#include "Types.h"

#include <memory>

namespace pj {

namespace detail {
struct AccountSlot;
}

class Account
{
public:
    Account();
    // Removes the account from the stack (which unregisters it).
    virtual ~Account();

    // Adds the account to the stack; registration starts at once when the
    // configuration has a registrar.
    void create(const AccountConfig &cfg, bool makeDefault = false);
    bool isValid() const;
    int getId() const;
    AccountInfo getInfo() const;

    // Notices, from the stack's worker thread or from the thread of an
    // operation on the stack.
    virtual void onIncomingCall(OnIncomingCallParam &prm);
    virtual void onRegStarted(OnRegStateParam &prm);
    virtual void onRegState(OnRegStateParam &prm);

    Account(const Account &) = delete;
    Account &operator=(const Account &) = delete;

    const std::shared_ptr<detail::AccountSlot> &slot() const { return m_slot; }

private:
    std::shared_ptr<detail::AccountSlot> m_slot;
};

} // namespace pj
