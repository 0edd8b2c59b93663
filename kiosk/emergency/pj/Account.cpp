#include "Account.h"

#include "Endpoint.h"
#include "StackCore.h"

#include <linphone++/linphone.hh>

namespace pj {

namespace {

class RegistrationReports : public linphone::AccountListener
{
public:
    explicit RegistrationReports(detail::StackCore *stack) : m_stack(stack) {}
    void onRegistrationStateChanged(const std::shared_ptr<linphone::Account> &account,
                                    linphone::RegistrationState state,
                                    const std::string &message) override
    {
        m_stack->onLinphoneRegState(account, static_cast<int>(state), message);
    }

private:
    detail::StackCore *m_stack;
};

detail::StackCore *liveStack()
{
    try {
        Endpoint &ep = Endpoint::instance();
        return ep.hasStack() ? &ep.stack() : nullptr;
    } catch (const Error &) {
        return nullptr;
    }
}

} // namespace

Account::Account() = default;

Account::~Account()
{
    if (!m_slot)
        return;
    detail::StackCore *st = liveStack();
    if (!st)
        return;
    st->unbindAccount(m_slot, this);
    std::lock_guard<std::recursive_mutex> lock(st->coreLock);
    st->forgetAccount(m_slot);
    if (m_slot->la) {
        m_slot->la->removeListener(m_slot->listener);
        st->core->removeAccount(m_slot->la);
    }
    if (m_slot->auth)
        st->core->removeAuthInfo(m_slot->auth);
    // Dropped under the core lock, like every hold on the core's objects.
    m_slot->la.reset();
    m_slot->auth.reset();
    m_slot->listener.reset();
}

void Account::create(const AccountConfig &cfg, bool makeDefault)
{
    detail::StackCore &st = Endpoint::instance().stack();
    if (m_slot)
        PJ_THROW_ERROR(PJ_EINVALIDOP, "Account::create", "Account already created");
    std::lock_guard<std::recursive_mutex> lock(st.coreLock);
    auto factory = linphone::Factory::get();
    auto &core = st.core;

    auto identity = factory->createAddress(cfg.idUri);
    if (!identity || !detail::userPartIsWritable(identity))
        PJ_THROW_ERROR(PJSIP_EINVALIDURI, "Account::create", "Invalid URI");
    std::shared_ptr<linphone::Address> registrar;
    if (!cfg.regConfig.registrarUri.empty()) {
        registrar = factory->createAddress(cfg.regConfig.registrarUri);
        if (!registrar)
            PJ_THROW_ERROR(PJSIP_EINVALIDURI, "Account::create", "Invalid URI");
    }

    auto params = core->createAccountParams();
    params->setIdentityAddress(identity);
    // The core wants a server for every account; one that does not register
    // talks to its own domain.
    if (registrar) {
        params->setServerAddress(registrar);
    } else {
        auto domain = factory->createAddress("sip:" + identity->getDomain());
        if (!domain)
            PJ_THROW_ERROR(PJSIP_EINVALIDURI, "Account::create", "Invalid URI");
        params->setServerAddress(domain);
    }
    params->enableRegister(registrar && cfg.regConfig.registerOnAdd);
    params->setExpires(static_cast<int>(cfg.regConfig.timeoutSec));
    params->setPublishExpires(0);

    auto slot = st.newAccountSlot();
    slot->uri = cfg.idUri;
    slot->info.id = slot->id;
    slot->info.uri = cfg.idUri;
    slot->info.regIsConfigured = registrar != nullptr;

    // One digest credential; the realm "*" answers whatever realm the
    // registrar challenges with.
    for (const AuthCredInfo &cred : cfg.sipConfig.authCreds) {
        if (cred.dataType != 0)
            PJ_THROW_ERROR(PJ_EINVAL, "Account::create", "Unsupported credential data type");
        const std::string realm = cred.realm == "*" ? std::string() : cred.realm;
        auto auth = factory->createAuthInfo(cred.username, "", cred.data, "", realm, "");
        core->addAuthInfo(auth);
        slot->auth = auth;
    }

    auto la = core->createAccount(params);
    if (!la) {
        if (slot->auth)
            core->removeAuthInfo(slot->auth);
        PJ_THROW_ERROR(PJ_EINVAL, "Account::create", "Invalid account settings");
    }
    slot->la = la;
    slot->listener = std::make_shared<RegistrationReports>(&st);
    la->addListener(slot->listener);
    st.addAccount(slot, this);
    if (core->addAccount(la) != linphone::Status(0)) {
        st.forgetAccount(slot);
        la->removeListener(slot->listener);
        if (slot->auth)
            core->removeAuthInfo(slot->auth);
        PJ_THROW_ERROR(PJ_EINVAL, "Account::create", "The account could not be added");
    }
    if (makeDefault)
        core->setDefaultAccount(la);
    m_slot = slot;
}

bool Account::isValid() const
{
    return m_slot != nullptr;
}

int Account::getId() const
{
    return m_slot ? m_slot->id : -1;
}

AccountInfo Account::getInfo() const
{
    if (!m_slot)
        PJ_THROW_ERROR(PJ_EINVALIDOP, "Account::getInfo", "Account not created");
    detail::StackCore &st = Endpoint::instance().stack();
    std::lock_guard<std::recursive_mutex> lock(st.coreLock);
    return m_slot->info;
}

void Account::onIncomingCall(OnIncomingCallParam &)
{
}

void Account::onRegStarted(OnRegStateParam &)
{
}

void Account::onRegState(OnRegStateParam &)
{
}

} // namespace pj
