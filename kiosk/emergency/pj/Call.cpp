#include "Call.h"

#include "Account.h"
#include "Endpoint.h"
#include "StackCore.h"

#include <linphone++/linphone.hh>

namespace pj {

namespace {

const char *stateName(pjsip_inv_state state)
{
    switch (state) {
    case PJSIP_INV_STATE_NULL:
        return "NULL";
    case PJSIP_INV_STATE_CALLING:
        return "CALLING";
    case PJSIP_INV_STATE_INCOMING:
        return "INCOMING";
    case PJSIP_INV_STATE_EARLY:
        return "EARLY";
    case PJSIP_INV_STATE_CONNECTING:
        return "CONNECTING";
    case PJSIP_INV_STATE_CONFIRMED:
        return "CONFIRMED";
    case PJSIP_INV_STATE_DISCONNECTED:
        return "DISCONNCTD";
    }
    return "?";
}

detail::StackCore *liveStack()
{
    try {
        Endpoint &ep = Endpoint::instance();
        return ep.hasStack() ? &ep.stack() : nullptr;
    } catch (const Error &) {
        return nullptr;
    }
}

bool ended(const std::shared_ptr<linphone::Call> &lc)
{
    using S = linphone::Call::State;
    const S st = lc->getState();
    return st == S::End || st == S::Error || st == S::Released;
}

} // namespace

Call::Call(Account &account, int callId) : m_account(account)
{
    if (callId < 0)
        return;
    detail::StackCore &st = Endpoint::instance().stack();
    std::lock_guard<std::recursive_mutex> lock(st.coreLock);
    m_slot = st.findCall(callId);
    if (!m_slot)
        PJ_THROW_ERROR(PJ_EINVAL, "Call", "No call with this identifier");
    st.bindCall(m_slot, this, &m_account);
}

Call::~Call()
{
    if (!m_slot)
        return;
    detail::StackCore *st = liveStack();
    if (!st)
        return;
    st->unbindCall(m_slot, this);
    std::lock_guard<std::recursive_mutex> lock(st->coreLock);
    if (m_slot->lc && !ended(m_slot->lc)) {
        if (m_slot->incoming && m_slot->state == PJSIP_INV_STATE_INCOMING)
            m_slot->lc->decline(linphone::Reason::Declined);
        else
            m_slot->lc->terminate();
    }
}

void Call::makeCall(const std::string &dstUri, const CallOpParam &prm)
{
    detail::StackCore &st = Endpoint::instance().stack();
    std::shared_ptr<detail::CallSlot> failed;
    std::deque<detail::Notice> failedNotices;
    {
        std::lock_guard<std::recursive_mutex> lock(st.coreLock);
        if (m_slot)
            PJ_THROW_ERROR(PJ_EINVALIDOP, "makeCall", "The call object is already in use");
        auto address = linphone::Factory::get()->createAddress(dstUri);
        if (!address || !detail::userPartIsWritable(address))
            PJ_THROW_ERROR(PJSIP_EINVALIDURI, "makeCall", "Invalid URI");
        if (st.core->getCallsNb() >= static_cast<int>(st.maxCalls))
            PJ_THROW_ERROR(PJ_ETOOMANY, "makeCall", "Too many objects of the specified type");

        auto params = st.core->createCallParams(nullptr);
        params->enableAudio(prm.opt.audioCount > 0);
        params->enableVideo(false);

        auto slot = st.newCallSlot();
        slot->audio = prm.opt.audioCount > 0;
        st.bindCall(slot, this, &m_account);
        // The notices reported while the core places the call read it
        // through this object.
        m_slot = slot;
        st.pendingOutgoing = slot;
        auto lc = st.core->inviteAddressWithParams(address, params);
        if (lc) {
            if (!slot->lc) {
                slot->lc = lc;
                st.registerCall(slot);
            }
            st.placingEnded(slot, true);
        } else {
            // The core has already ended the call it could not place.
            st.forgetCall(slot);
            failedNotices = st.placingEnded(slot, false);
            failed = slot;
        }
    }
    if (failed) {
        // What the core reported of the refused call (its end among it) is
        // heard here, on the calling thread, outside the core lock; no other
        // thread has a notice of it, so letting it go waits for nobody.
        st.deliverHere(std::move(failedNotices));
        st.unbindCall(failed, this);
        m_slot.reset();
        PJ_THROW_ERROR(PJ_EINVAL, "makeCall", "The call could not be placed");
    }
    // States of the new call reported while it was placed run here, on the
    // calling thread; this object may be gone once they have run.
    st.deliverPending();
}

void Call::hangup(const CallOpParam &prm)
{
    detail::StackCore &st = Endpoint::instance().stack();
    {
        std::lock_guard<std::recursive_mutex> lock(st.coreLock);
        if (!m_slot)
            PJ_THROW_ERROR(PJ_EINVALIDOP, "hangup", "The call has not been placed");
        if (!m_slot->lc || ended(m_slot->lc))
            PJ_THROW_ERROR(PJSIP_ESESSIONTERMINATED, "hangup", "INVITE session already terminated");
        const int code = prm.statusCode != 0 ? prm.statusCode : 603;
        linphone::Status status;
        if (m_slot->incoming && m_slot->state == PJSIP_INV_STATE_INCOMING) {
            if (code == 603) {
                status = m_slot->lc->decline(linphone::Reason::Declined);
            } else {
                auto info = linphone::Factory::get()->createErrorInfo();
                info->set("SIP", linphone::Reason::Unknown, code, prm.reason, "");
                status = m_slot->lc->declineWithErrorInfo(info);
            }
        } else {
            // Before the answer this cancels the request, after it ends the
            // dialog.
            status = m_slot->lc->terminate();
        }
        if (status != linphone::Status(0))
            PJ_THROW_ERROR(PJ_EINVALIDOP, "hangup", "The call could not be ended");
    }
    st.deliverPending(); // may delete this object
}

bool Call::isActive() const
{
    detail::StackCore *st = liveStack();
    if (!m_slot || !st)
        return false;
    return !st->endDelivered(m_slot);
}

int Call::getId() const
{
    return m_slot ? m_slot->id : -1;
}

CallInfo Call::getInfo() const
{
    if (!m_slot)
        PJ_THROW_ERROR(PJ_EINVALIDOP, "Call::getInfo", "The call has not been placed");
    detail::StackCore &st = Endpoint::instance().stack();
    std::lock_guard<std::recursive_mutex> lock(st.coreLock);
    CallInfo info;
    info.id = m_slot->id;
    const detail::Notice *notice = detail::StackCore::currentNotice;
    info.state = notice && notice->call == m_slot ? notice->state : m_slot->state;
    info.stateText = stateName(info.state);
    info.lastStatusCode = m_slot->lastStatusCode;
    info.lastReason = m_slot->lastReason;
    if (m_slot->lc) {
        if (auto remote = m_slot->lc->getRemoteAddress())
            info.remoteUri = remote->asString();
    }
    if (m_slot->audio) {
        CallMediaInfo audio;
        audio.index = 0;
        audio.type = PJMEDIA_TYPE_AUDIO;
        audio.status = m_slot->streamsRunning ? PJSUA_CALL_MEDIA_ACTIVE : PJSUA_CALL_MEDIA_NONE;
        info.media.push_back(audio);
    }
    return info;
}

Media *Call::getMedia(unsigned medIdx) const
{
    if (!m_slot || medIdx != 0 || !m_slot->audio)
        return nullptr;
    detail::StackCore &st = Endpoint::instance().stack();
    std::lock_guard<std::recursive_mutex> lock(st.coreLock);
    if (!m_slot->streamsRunning)
        return nullptr;
    auto *self = const_cast<Call *>(this);
    if (!self->m_audio)
        self->m_audio = std::make_unique<AudioMedia>(m_slot);
    return m_audio.get();
}

void Call::onCallState(OnCallStateParam &)
{
}

void Call::onCallTsxState(OnCallStateParam &)
{
}

void Call::onCallMediaState(OnCallMediaStateParam &)
{
}

} // namespace pj
