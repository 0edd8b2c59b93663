#include "KvEmergencyCallerPrivate.h"

#include "EmergencyCall.h"
#include "KvEmergencyCaller.h"
#include "PaviloAccount.h"
#include "pj/Endpoint.h"

#include <QDebug>
#include <QMutexLocker>

namespace {
void logError(const pj::Error &error)
{
    qDebug() << error.info().c_str();
}
}

KvEmergencyCallerPrivate::KvEmergencyCallerPrivate(KvEmergencyCaller *owner) : m_owner(owner)
{
}

KvEmergencyCallerPrivate::~KvEmergencyCallerPrivate() = default;

bool KvEmergencyCallerPrivate::startAgent(const std::string &user, const std::string &password,
                                          const std::string &registrar)
{
    try {
        setupEndpoint();
        setupAccount(user, password, registrar);
        m_registrar = registrar;
        return true;
    } catch (const pj::Error &error) {
        logError(error);
        return false;
    }
}

void KvEmergencyCallerPrivate::setupEndpoint()
{
    m_endpoint = std::make_unique<pj::Endpoint>();
    m_endpoint->libCreate();

    pj::EpConfig config;
    config.uaConfig.maxCalls = 1;
    config.uaConfig.userAgent = "PaviloOrq PJSIP Agent";
    config.logConfig.level = 2;
    m_endpoint->libInit(config);

    pj::TransportConfig transport;
    transport.port = 5060;
    m_endpoint->transportCreate(pj::PJSIP_TRANSPORT_UDP, transport);

    m_endpoint->libStart();
}

void KvEmergencyCallerPrivate::setupAccount(const std::string &user, const std::string &password,
                                            const std::string &registrar)
{
    pj::AccountConfig config;
    config.idUri = "sip:" + user + "@" + registrar;
    config.regConfig.registrarUri = "sip:" + registrar;
    config.sipConfig.authCreds.push_back(pj::AuthCredInfo("digest", "*", user, 0, password));

    m_account = std::make_unique<PaviloAccount>(m_owner);
    try {
        m_account->create(config, false);
    } catch (const pj::Error &) {
        m_account.reset();
        throw;
    }
}

void KvEmergencyCallerPrivate::placeCall(const std::string &number)
{
    if (!m_account)
        return;
    QMutexLocker lock(&m_account->callLock);
    if ((m_account->currentCall && m_account->currentCall->isActive()) || number.empty())
        return;

    pj::CallOpParam param(false);
    param.opt.audioCount = 1;
    param.opt.videoCount = 0;

    EmergencyCall *call = nullptr;
    try {
        call = new EmergencyCall(*m_account, m_owner);
        const std::string destination = "sip:" + number + "@" + m_registrar;
        call->makeCall(destination, param);
        delete m_account->currentCall; // one that is no longer active
        m_account->currentCall = call;
    } catch (const pj::Error &error) {
        logError(error);
        delete call;
    }
}

void KvEmergencyCallerPrivate::stopAgent()
{
    if (!m_endpoint)
        return;
    try {
        m_endpoint->hangupAllCalls();
        std::unique_ptr<PaviloAccount> account = std::move(m_account);
        account.reset();
        m_endpoint->libDestroy(0);
        m_endpoint.reset();
    } catch (const pj::Error &error) {
        logError(error);
    }
}
