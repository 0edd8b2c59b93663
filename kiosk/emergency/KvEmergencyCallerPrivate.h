#pragma once

#include <memory>
#include <string>

class KvEmergencyCaller;
class PaviloAccount;

namespace pj {
class Endpoint;
}

// The side of the emergency caller that talks to the SIP stack: the endpoint
// with its UDP transport on port 5060, the one account that registers at the
// registrar, and the placing of the emergency call. Every stack operation that
// fails is logged with the error's one-line description.
class KvEmergencyCallerPrivate
{
public:
    explicit KvEmergencyCallerPrivate(KvEmergencyCaller *owner);
    ~KvEmergencyCallerPrivate();

    // True when the whole set-up completed.
    bool startAgent(const std::string &user, const std::string &password, const std::string &registrar);
    void setupEndpoint();
    void setupAccount(const std::string &user, const std::string &password, const std::string &registrar);
    void placeCall(const std::string &number);
    void stopAgent();

    PaviloAccount *account() const { return m_account.get(); }

private:
    KvEmergencyCaller *m_owner;
    std::unique_ptr<pj::Endpoint> m_endpoint;
    std::unique_ptr<PaviloAccount> m_account;
    std::string m_registrar;
};
