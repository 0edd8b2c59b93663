#include "KvEmergencyCallerPrivate.h"

#include "KvEmergencyCaller.h"
#include "LogError.h"
#include "PaviloAccount.h"
#include "SipRegistrationEvent.h"
#include "pj/Endpoint.h"

#include <QDebug>
#include <QString>

#include <string_view>

namespace {
// The user part of a SIP URI. A text from the configuration goes in as it is,
// so everything but the unreserved characters and the user-unreserved ones
// that cannot end the user part or begin a parameter or a header of the URI
// ("&", "=", "+", "$", "/") is escaped: ";" and "?" would start parameters and
// headers, "," separates header values, "@" and ":" end the user part.
std::string sipUserPart(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z')
                                  || (byte >= 'a' && byte <= 'z');
        if (alphanumeric || std::string_view("-_.!~*'()&=+$/").find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    return out;
}

// An absent setting reaches the line as the text "undefined", which the stack
// would take for a host name to look up.
bool registrarConfigured(const std::string &registrar)
{
    return !registrar.empty() && registrar != "undefined";
}

// A number the kiosk dials: digits and the keypad's "*" and "#", with one "+"
// in front for an international number. Anything else (letters, blanks, URI
// punctuation) is no telephone number and is never dialled.
bool isDialString(const std::string &number)
{
    const std::size_t first = number.rfind('+', 0) == 0 ? 1 : 0;
    if (number.size() <= first)
        return false;
    return number.find_first_not_of("0123456789*#", first) == std::string::npos;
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
        if (!registrarConfigured(registrar)) {
            // Nobody to register with: no look-up of a host nobody named, no
            // request, and the line is reported down once.
            qDebug() << "No SIP registrar configured";
            SipRegistrationEvent::post(m_owner, -1);
            return false;
        }
        setupAccount(user, password, registrar);
        m_registrar = registrar;
        return true;
    } catch (const pj::Error &error) {
        // A line that could not be set up (no endpoint, no transport, no
        // account) registers nowhere and places no call: it is reported down
        // once, as a line without a registrar is.
        logError(error);
        SipRegistrationEvent::post(m_owner, -1);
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
    config.idUri = "sip:" + sipUserPart(user) + "@" + registrar;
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
    if (!m_account || number.empty() || m_account->callInProgress())
        return;
    if (!isDialString(number)) {
        qDebug() << "Not a number to dial:" << QString::fromStdString(number);
        return;
    }
    // The account looks again under its call lock: the stack's thread only
    // ever ends a call meanwhile.
    m_account->placeCall("sip:" + sipUserPart(number) + "@" + m_registrar);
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
