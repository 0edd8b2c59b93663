#include "StackCore.h"

#include "Account.h"
#include "Call.h"
#include "DataFolder.h"

#include <linphone++/linphone.hh>

#include <chrono>

namespace pj {
namespace detail {

thread_local const Notice *StackCore::currentNotice = nullptr;

namespace {

// The interval at which the worker drives the core when nothing else does.
constexpr auto iterateInterval = std::chrono::milliseconds(10);

class CoreReports : public linphone::CoreListener
{
public:
    explicit CoreReports(StackCore *stack) : m_stack(stack) {}
    void onCallStateChanged(const std::shared_ptr<linphone::Core> &,
                            const std::shared_ptr<linphone::Call> &call, linphone::Call::State state,
                            const std::string &) override
    {
        m_stack->onLinphoneCallState(call, static_cast<int>(state));
    }

private:
    StackCore *m_stack;
};

} // namespace

bool userPartIsWritable(const std::shared_ptr<const linphone::Address> &address)
{
    return address->getUsername().find_first_of(";?,") == std::string::npos;
}

StackCore::StackCore() : m_coreListener(std::make_shared<CoreReports>(this))
{
}

StackCore::~StackCore()
{
    stopWorker();
}

std::shared_ptr<CallSlot> StackCore::newCallSlot()
{
    auto slot = std::make_shared<CallSlot>();
    slot->id = m_nextCallId++;
    return slot;
}

void StackCore::registerCall(const std::shared_ptr<CallSlot> &slot)
{
    if (slot->lc)
        m_callsByCore[slot->lc->cPtr()] = slot;
    m_callsById[slot->id] = slot;
}

void StackCore::forgetCall(const std::shared_ptr<CallSlot> &slot)
{
    if (slot->lc)
        m_callsByCore.erase(slot->lc->cPtr());
    m_callsById.erase(slot->id);
}

std::shared_ptr<CallSlot> StackCore::findCall(int id)
{
    auto it = m_callsById.find(id);
    return it == m_callsById.end() ? nullptr : it->second;
}

std::shared_ptr<AccountSlot> StackCore::newAccountSlot()
{
    auto slot = std::make_shared<AccountSlot>();
    slot->id = m_nextAccountId++;
    return slot;
}

void StackCore::addAccount(const std::shared_ptr<AccountSlot> &slot, Account *account)
{
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        slot->account = account;
    }
    m_accountsByCore[slot->la->cPtr()] = slot;
}

void StackCore::forgetAccount(const std::shared_ptr<AccountSlot> &slot)
{
    if (slot->la)
        m_accountsByCore.erase(slot->la->cPtr());
}

std::shared_ptr<AccountSlot> StackCore::accountFor(const std::shared_ptr<linphone::Account> &la)
{
    auto it = m_accountsByCore.find(la->cPtr());
    if (it != m_accountsByCore.end())
        return it->second;
    for (auto &entry : m_accountsByCore)
        if (entry.second->la == la)
            return entry.second;
    return nullptr;
}

std::shared_ptr<AccountSlot> StackCore::firstAccount()
{
    std::shared_ptr<AccountSlot> first;
    for (auto &entry : m_accountsByCore)
        if (!first || entry.second->id < first->id)
            first = entry.second;
    return first;
}

void StackCore::onLinphoneCallState(const std::shared_ptr<linphone::Call> &lc, int rawState)
{
    using S = linphone::Call::State;
    const auto st = static_cast<S>(rawState);

    std::shared_ptr<CallSlot> slot;
    auto it = m_callsByCore.find(lc->cPtr());
    if (it != m_callsByCore.end()) {
        slot = it->second;
    } else if (st == S::OutgoingInit && pendingOutgoing) {
        slot = pendingOutgoing;
        slot->lc = lc;
        registerCall(slot);
    } else if (st == S::IncomingReceived) {
        slot = newCallSlot();
        slot->lc = lc;
        slot->incoming = true;
        slot->audio = true;
        slot->state = PJSIP_INV_STATE_INCOMING;
        registerCall(slot);
        auto account = firstAccount();
        bool heard = false;
        if (account) {
            std::lock_guard<std::mutex> lock(m_queueLock);
            slot->account = account->account;
            heard = slot->account != nullptr;
        }
        if (!heard) {
            // No account to offer it to (its set-up failed, or it is being
            // removed): declined as every call to the kiosk is, instead of
            // ringing until the core's own time-out.
            lc->decline(linphone::Reason::Declined);
            return;
        }
        Notice n;
        n.kind = Notice::IncomingCall;
        n.account = account;
        n.callId = slot->id;
        post(std::move(n));
        return;
    } else {
        return;
    }

    if (st == S::Released) {
        // The core's call goes here, under the core lock: the last hold on
        // it must never be dropped on a thread that is outside the core.
        forgetCall(slot);
        slot->lc.reset();
        return;
    }

    auto info = lc->getErrorInfo();
    if (info && info->getProtocolCode() != 0) {
        slot->lastStatusCode = info->getProtocolCode();
        slot->lastReason = info->getPhrase();
    }

    pjsip_inv_state next = slot->state;
    switch (st) {
    case S::OutgoingProgress:
        next = PJSIP_INV_STATE_CALLING;
        break;
    case S::OutgoingRinging:
    case S::OutgoingEarlyMedia:
        next = PJSIP_INV_STATE_EARLY;
        break;
    case S::Connected:
        next = PJSIP_INV_STATE_CONNECTING;
        if (slot->lastStatusCode < 200 || slot->lastStatusCode >= 300) {
            slot->lastStatusCode = 200;
            slot->lastReason = "OK";
        }
        break;
    case S::StreamsRunning:
        next = PJSIP_INV_STATE_CONFIRMED;
        slot->streamsRunning = true;
        {
            // The media is up (or changed) before the session counts as
            // confirmed, as the offer and answer complete before the ACK.
            Notice m;
            m.kind = Notice::CallMediaState;
            m.call = slot;
            m.state = slot->state == PJSIP_INV_STATE_CONFIRMED ? PJSIP_INV_STATE_CONFIRMED
                                                               : PJSIP_INV_STATE_CONNECTING;
            if (slot->state != PJSIP_INV_STATE_CONFIRMED)
                slot->state = PJSIP_INV_STATE_CONNECTING;
            post(std::move(m));
        }
        break;
    case S::End:
    case S::Error:
        next = PJSIP_INV_STATE_DISCONNECTED;
        slot->streamsRunning = false;
        break;
    default:
        break;
    }

    if (next == slot->state)
        return;
    slot->state = next;
    Notice n;
    n.kind = Notice::CallState;
    n.call = slot;
    n.state = next;
    post(std::move(n));
}

void StackCore::onLinphoneRegState(const std::shared_ptr<linphone::Account> &la, int rawState,
                                   const std::string &message)
{
    using R = linphone::RegistrationState;
    const auto st = static_cast<R>(rawState);
    auto slot = accountFor(la);
    if (!slot)
        return;

    OnRegStateParam prm;
    bool active = false;
    auto info = la->getErrorInfo();
    const int code = info ? info->getProtocolCode() : 0;
    const std::string phrase = info ? info->getPhrase() : std::string();
    switch (st) {
    case R::Ok:
        active = true;
        [[fallthrough]];
    case R::Cleared:
        // The core keeps no code for a success; the registrar answered 200.
        prm.code = (code >= 200 && code < 300) ? code : 200;
        prm.reason = (code >= 200 && code < 300 && !phrase.empty()) ? phrase : "OK";
        break;
    case R::Failed:
        prm.code = code != 0 ? code : 408;
        prm.reason = !phrase.empty() ? phrase : message;
        break;
    default:
        return; // in progress: the result follows
    }
    prm.status = prm.code / 100 == 2 ? PJ_SUCCESS : PJ_EINVAL;
    prm.expiration = active ? la->getParams()->getExpires() : 0;

    // Every failed attempt, whatever failed (no answer, the request could not
    // be sent, the name did not resolve, the registrar refused), is tried
    // again after the back-off's wait, and only then: the core would try some
    // failures again by itself (one at once, then every minute) without a
    // report, so its refreshing is paused until the layer's retry resumes it.
    // Each attempt is then one report. A success starts the back-off again.
    if (st == R::Failed) {
        la->pauseRegister();
        slot->retryPending = true;
        slot->retryAt = std::chrono::steady_clock::now() + slot->backOff.nextWait();
    } else {
        slot->retryPending = false;
        if (st == R::Ok)
            slot->backOff.reset();
    }

    slot->info.regIsActive = active;
    slot->info.regStatus = prm.code;
    slot->info.regStatusText = prm.reason;
    slot->info.regExpiresSec = prm.expiration;

    Notice n;
    n.kind = Notice::RegState;
    n.account = slot;
    n.reg = prm;
    post(std::move(n));
}

void StackCore::post(Notice notice)
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (notice.kind == Notice::CallState || notice.kind == Notice::CallMediaState) {
        if (!notice.call->call)
            return; // nobody hears this call any more
        if (notice.call == pendingOutgoing) {
            m_held.push_back(std::move(notice));
            return;
        }
    } else if (!notice.account->account) {
        return;
    }
    m_queue.push_back(std::move(notice));
}

std::deque<Notice> StackCore::placingEnded(const std::shared_ptr<CallSlot> &slot, bool accepted)
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    std::deque<Notice> held;
    held.swap(m_held);
    if (pendingOutgoing == slot)
        pendingOutgoing.reset();
    if (!accepted)
        return held;
    for (Notice &n : held)
        m_queue.push_back(std::move(n));
    return {};
}

void StackCore::bindCall(const std::shared_ptr<CallSlot> &slot, Call *call, Account *account)
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    slot->call = call;
    slot->account = account;
}

bool StackCore::waitForDeliveries(std::unique_lock<std::mutex> &lock, const int &inDelivery)
{
    // A notice that deletes its own object is being delivered on this very
    // thread; any other thread delivering to the object is waited for, so a
    // notice never runs on a deleted object.
    const Notice *own = currentNotice;
    const int *ownCounter = !own ? nullptr
                            : own->call ? &own->call->inDelivery
                                        : &own->account->inDelivery;
    const int mine = ownCounter == &inDelivery ? 1 : 0;
    if (inDelivery == mine)
        return false;
    m_queueChanged.wait(lock, [&] { return inDelivery == mine; });
    return true;
}

void StackCore::unbindCall(const std::shared_ptr<CallSlot> &slot, Call *call)
{
    std::unique_lock<std::mutex> lock(m_queueLock);
    if (slot->call != call)
        return;
    slot->call = nullptr;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (it->call == slot)
            it = m_queue.erase(it);
        else
            ++it;
    }
    waitForDeliveries(lock, slot->inDelivery);
}

void StackCore::unbindAccount(const std::shared_ptr<AccountSlot> &slot, Account *account)
{
    std::unique_lock<std::mutex> lock(m_queueLock);
    if (slot->account != account)
        return;
    slot->account = nullptr;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (it->account == slot)
            it = m_queue.erase(it);
        else
            ++it;
    }
    waitForDeliveries(lock, slot->inDelivery);
}

bool StackCore::endDelivered(const std::shared_ptr<CallSlot> &slot)
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    return slot->endDelivered;
}

bool StackCore::deliverOne(Notice &n, std::unique_lock<std::mutex> &lock)
{
    int *inDelivery = nullptr;
    if (n.kind == Notice::CallState || n.kind == Notice::CallMediaState) {
        if (!n.call->call)
            return false;
        inDelivery = &n.call->inDelivery;
    } else {
        if (!n.account->account)
            return false;
        inDelivery = &n.account->inDelivery;
    }
    ++*inDelivery;
    Call *call = n.call ? n.call->call : nullptr;
    Account *account = n.account ? n.account->account : nullptr;
    lock.unlock();

    const Notice *outer = currentNotice;
    currentNotice = &n;
    try {
        switch (n.kind) {
        case Notice::CallState: {
            OnCallStateParam prm;
            call->onCallState(prm);
            break;
        }
        case Notice::CallMediaState: {
            OnCallMediaStateParam prm;
            call->onCallMediaState(prm);
            break;
        }
        case Notice::RegState: {
            OnRegStateParam prm = n.reg;
            account->onRegState(prm);
            break;
        }
        case Notice::IncomingCall: {
            OnIncomingCallParam prm;
            prm.callId = n.callId;
            account->onIncomingCall(prm);
            break;
        }
        }
    } catch (...) {
        // A notice that lets an exception out must not take the stack's
        // thread down with it.
    }
    currentNotice = outer;

    lock.lock();
    --*inDelivery;
    if (n.kind == Notice::CallState && n.state == PJSIP_INV_STATE_DISCONNECTED)
        n.call->endDelivered = true;
    m_queueChanged.notify_all();
    return true;
}

void StackCore::deliverPending()
{
    std::unique_lock<std::mutex> lock(m_queueLock);
    if (m_delivering)
        return; // the thread that is delivering takes these too, in order
    m_delivering = true;
    m_deliverer = std::this_thread::get_id();
    while (!m_queue.empty()) {
        Notice n = std::move(m_queue.front());
        m_queue.pop_front();
        deliverOne(n, lock);
    }
    m_delivering = false;
    m_queueChanged.notify_all();
}

void StackCore::deliverHere(std::deque<Notice> notices)
{
    // Nobody else has seen these notices, so they run here, in order, even
    // while another thread is delivering the queue.
    std::unique_lock<std::mutex> lock(m_queueLock);
    for (Notice &n : notices)
        deliverOne(n, lock);
}

void StackCore::waitUntilDelivered()
{
    deliverPending();
    std::unique_lock<std::mutex> lock(m_queueLock);
    if (m_delivering && m_deliverer == std::this_thread::get_id())
        return;
    m_queueChanged.wait(lock, [this] { return m_queue.empty() && !m_delivering; });
}

void StackCore::releaseCoreObjects()
{
    for (auto &entry : m_callsById)
        entry.second->lc.reset();
    for (auto &entry : m_callsByCore)
        entry.second->lc.reset();
    m_callsById.clear();
    m_callsByCore.clear();
    for (auto &entry : m_accountsByCore) {
        entry.second->la.reset();
        entry.second->auth.reset();
        entry.second->listener.reset();
    }
    m_accountsByCore.clear();
    std::lock_guard<std::mutex> lock(m_queueLock);
    pendingOutgoing.reset();
    m_held.clear();
    m_queue.clear();
}

void StackCore::startWorker()
{
    if (m_worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_workerLock);
        m_stopWorker = false;
    }
    m_worker = std::thread([this] { workerLoop(); });
}

void StackCore::stopWorker()
{
    if (!m_worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_workerLock);
        m_stopWorker = true;
    }
    m_workerWake.notify_all();
    if (m_worker.get_id() == std::this_thread::get_id())
        m_worker.detach();
    else
        m_worker.join();
}

void StackCore::retryRegistrations()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto &entry : m_accountsByCore) {
        AccountSlot &slot = *entry.second;
        if (!slot.retryPending || now < slot.retryAt || !slot.la)
            continue;
        slot.retryPending = false;
        // A registration made anew, with a refresher of its own: the paused
        // one would send the attempt but never refresh its success. It passes
        // through the "in progress" state, so that its failure is a change
        // of state and reported.
        auto params = slot.la->getParams()->clone();
        params->enableRegister(false);
        slot.la->setParams(params);
        params = params->clone();
        params->enableRegister(true);
        slot.la->setParams(params);
    }
}

void StackCore::workerLoop()
{
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lock(coreLock);
            if (core) {
                core->iterate();
                retryRegistrations();
            }
        }
        deliverPending();
        std::unique_lock<std::mutex> lock(m_workerLock);
        if (m_workerWake.wait_for(lock, iterateInterval, [this] { return m_stopWorker; }))
            return;
    }
}

} // namespace detail
} // namespace pj
