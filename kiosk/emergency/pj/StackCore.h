#pragma once
// Inside of the SIP stack layer: the one SIP user agent core, the lock that
// every use of it takes (the core is not thread-safe), the worker thread that
// drives it, and the queue through which its reports reach the Account and
// Call objects as notices.
//
// Notices are never delivered while the core lock is held: the core's own
// reports only queue them, and whichever thread has just left the core (the
// worker after an iteration, or the thread of an operation such as makeCall
// or hangup) delivers what is queued, one notice at a time and in order. So a
// notice may run on the calling thread inside an operation, the application
// may take its own locks in a notice and call back into the stack, and no
// thread ever waits for the core lock while holding the queue.
//
// The notices of a call that is being placed are held back until the core has
// accepted or refused it: an accepted call's join the queue, a refused call's
// are delivered on the thread that placed it, which is the only one that
// still knows the call. So the worker never runs a notice of a call whose
// object the placing thread is about to delete, and that thread never waits
// for the worker to finish one.

#include "RegistrationBackOff.h"
#include "Types.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace linphone {
class Account;
class Address;
class AuthInfo;
class AudioDevice;
class Call;
class Core;
class CoreListener;
class AccountListener;
}

namespace pj {

class Account;
class DataFolder;
class Call;

namespace detail {

// One call in the stack, from its creation to its release. Shared with the
// queue and the media objects, so it outlives the Call object that hears it.
struct CallSlot
{
    int id = -1;
    std::shared_ptr<linphone::Call> lc;
    bool incoming = false;
    bool audio = false;

    // Under the core lock.
    pjsip_inv_state state = PJSIP_INV_STATE_NULL;
    bool streamsRunning = false;
    pjsip_status_code lastStatusCode = 0;
    std::string lastReason;

    // Under the queue lock.
    Call *call = nullptr;    // the object that hears this call, if any
    Account *account = nullptr;
    int inDelivery = 0;      // notices of this call being delivered right now
    bool endDelivered = false;
};

struct AccountSlot
{
    int id = -1;
    std::shared_ptr<linphone::Account> la;
    std::shared_ptr<const linphone::AuthInfo> auth;
    std::shared_ptr<linphone::AccountListener> listener;
    std::string uri;

    // Under the core lock.
    AccountInfo info;
    // A failed registration is tried again by the layer at this time (see
    // retryRegistrations), after a wait that grows with each failure in a row.
    bool retryPending = false;
    std::chrono::steady_clock::time_point retryAt;
    RegistrationBackOff backOff;

    // Under the queue lock.
    Account *account = nullptr;
    int inDelivery = 0;
};

struct Notice
{
    enum Kind { CallState, CallMediaState, RegState, IncomingCall } kind = CallState;
    std::shared_ptr<CallSlot> call;
    std::shared_ptr<AccountSlot> account;
    pjsip_inv_state state = PJSIP_INV_STATE_NULL; // the call's state when it was reported
    OnRegStateParam reg;
    int callId = -1;
};

// The core writes the user part of an address escaped, except for the
// user-unreserved characters, which it always writes as they are, whatever
// escaping the address came with; and it writes a header's address without
// angle brackets when it has no parameters. A ";", "?" or "," in a user part
// would then begin parameters or headers or end the header value, so an
// address with one is refused.
bool userPartIsWritable(const std::shared_ptr<const linphone::Address> &address);

class StackCore
{
public:
    StackCore();
    ~StackCore();

    std::recursive_mutex coreLock;
    std::shared_ptr<linphone::Core> core;
    unsigned maxCalls = 4;

    // The notice being delivered on this thread, if any.
    static thread_local const Notice *currentNotice;

    // Called by the core's reports, under the core lock.
    void onLinphoneCallState(const std::shared_ptr<linphone::Call> &lc, int state);
    void onLinphoneRegState(const std::shared_ptr<linphone::Account> &la, int state,
                            const std::string &message);

    // Outgoing call being placed: the core reports its first states before
    // inviting returns the call, so they are matched to this slot; their
    // notices are held back until placing ends (placingEnded).
    std::shared_ptr<CallSlot> pendingOutgoing;
    std::shared_ptr<CallSlot> newCallSlot();
    void registerCall(const std::shared_ptr<CallSlot> &slot);
    void forgetCall(const std::shared_ptr<CallSlot> &slot);
    std::shared_ptr<CallSlot> findCall(int id);

    std::shared_ptr<AccountSlot> newAccountSlot();
    void addAccount(const std::shared_ptr<AccountSlot> &slot, Account *account);
    void forgetAccount(const std::shared_ptr<AccountSlot> &slot);

    // Notices.
    void post(Notice notice);               // under the core lock
    void deliverPending();                  // with no lock of the layer held
    // Under the core lock, when inviting has returned: the held notices of an
    // accepted call join the queue; those of a refused call are handed back
    // for deliverHere.
    std::deque<Notice> placingEnded(const std::shared_ptr<CallSlot> &slot, bool accepted);
    void deliverHere(std::deque<Notice> notices); // with no lock of the layer held
    void waitUntilDelivered();              // every notice queued so far
    void bindCall(const std::shared_ptr<CallSlot> &slot, Call *call, Account *account);
    void unbindCall(const std::shared_ptr<CallSlot> &slot, Call *call);
    void unbindAccount(const std::shared_ptr<AccountSlot> &slot, Account *account);
    bool endDelivered(const std::shared_ptr<CallSlot> &slot);

    // Drops every hold on the core's calls and accounts, so that nothing of
    // the core outlives it; the objects that heard them stay, detached.
    void releaseCoreObjects();

    void startWorker();
    void stopWorker();

    std::unique_ptr<DataFolder> dataFolder;

private:
    void workerLoop();
    void retryRegistrations(); // under the core lock
    // Runs one notice with the queue lock released; false when nobody hears it.
    bool deliverOne(Notice &n, std::unique_lock<std::mutex> &lock);
    bool waitForDeliveries(std::unique_lock<std::mutex> &lock, const int &inDelivery);

    std::shared_ptr<linphone::CoreListener> m_coreListener;
    std::map<const void *, std::shared_ptr<CallSlot>> m_callsByCore;
    std::map<int, std::shared_ptr<CallSlot>> m_callsById;
    std::map<const void *, std::shared_ptr<AccountSlot>> m_accountsByCore;
    int m_nextCallId = 0;
    int m_nextAccountId = 0;

    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<Notice> m_queue;
    std::deque<Notice> m_held; // of pendingOutgoing
    bool m_delivering = false;
    std::thread::id m_deliverer;

    std::thread m_worker;
    std::mutex m_workerLock;
    std::condition_variable m_workerWake;
    bool m_stopWorker = false;

public:
    std::shared_ptr<linphone::CoreListener> coreListener() const { return m_coreListener; }
    std::shared_ptr<AccountSlot> accountFor(const std::shared_ptr<linphone::Account> &la);
    std::shared_ptr<AccountSlot> firstAccount();
};

} // namespace detail
} // namespace pj
