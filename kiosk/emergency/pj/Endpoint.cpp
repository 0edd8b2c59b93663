#include "Endpoint.h"

#include "DataFolder.h"
#include "StackCore.h"

#include <linphone++/linphone.hh>

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pj {

namespace {

Endpoint *theEndpoint = nullptr;

linphone::LogLevel logLevelFor(unsigned level)
{
    // Levels as the stack counts them: 1 errors, 2 warnings, 3 information,
    // 4 and above detail.
    switch (level) {
    case 0:
    case 1:
        return linphone::LogLevel::Error;
    case 2:
        return linphone::LogLevel::Warning;
    case 3:
        return linphone::LogLevel::Message;
    default:
        return linphone::LogLevel::Debug;
    }
}

// Whether anyone holds the UDP port, on any address. The core binds it with
// address reuse on, and so shares it with a program that bound the port on
// one address with reuse on as well (a registrar on this host): the answers
// meant for the kiosk would then go to that program. A bind of the wildcard
// address without reuse fails while anyone holds the port.
bool udpPortTaken(unsigned port)
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false; // nothing to tell; the core's own bind decides
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool taken = ::bind(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
                       && errno == EADDRINUSE;
    ::close(probe);
    return taken;
}

} // namespace

Endpoint::Endpoint()
{
    if (theEndpoint)
        PJ_THROW_ERROR(PJ_EEXISTS_ENDPOINT, "Endpoint", "Library instance exists");
    theEndpoint = this;
}

Endpoint::~Endpoint()
{
    try {
        libDestroy();
    } catch (const Error &) {
    }
    if (theEndpoint == this)
        theEndpoint = nullptr;
}

Endpoint &Endpoint::instance()
{
    if (!theEndpoint)
        PJ_THROW_ERROR(PJ_ENOTFOUND, "Endpoint::instance", "Library not created");
    return *theEndpoint;
}

detail::StackCore &Endpoint::stack()
{
    if (!m_stack || !m_stack->core)
        PJ_THROW_ERROR(PJ_EINVALIDOP, "Endpoint", "Library not created");
    return *m_stack;
}

AudDevManager &Endpoint::audDevManager()
{
    return m_audDevManager;
}

void Endpoint::libCreate()
{
    if (m_stack)
        PJ_THROW_ERROR(PJ_EINVALIDOP, "libCreate", "Library already created");
    auto stack = std::make_unique<detail::StackCore>();
    // The core keeps a few small databases of its own (call log, friends);
    // they live in a private folder for the life of the stack.
    stack->dataFolder = std::make_unique<DataFolder>();
    const std::string &folder = stack->dataFolder->path();

    auto factory = linphone::Factory::get();
    factory->setDataDir(folder + "/");
    factory->setConfigDir(folder + "/");
    auto core = factory->createCore("", "", nullptr);
    if (!core)
        PJ_THROW_ERROR(PJ_EINVAL, "libCreate", "The SIP core could not be created");
    stack->core = core;
    core->addListener(stack->coreListener());
    m_stack = std::move(stack);
}

void Endpoint::libInit(const EpConfig &cfg)
{
    auto &st = stack();
    std::lock_guard<std::recursive_mutex> lock(st.coreLock);
    if (m_initialised)
        PJ_THROW_ERROR(PJ_EINVALIDOP, "libInit", "Library already initialised");
    linphone::LoggingService::get()->setLogLevel(logLevelFor(cfg.logConfig.level));

    auto &core = st.core;
    st.maxCalls = cfg.uaConfig.maxCalls;
    core->setMaxCalls(static_cast<int>(cfg.uaConfig.maxCalls));
    core->setUserAgent(cfg.uaConfig.userAgent, "");

    // Nothing listens until a transport is created.
    auto none = linphone::Factory::get()->createTransports();
    none->setUdpPort(0);
    none->setTcpPort(0);
    none->setTlsPort(0);
    none->setDtlsPort(0);
    core->setTransports(none);

    // Audio calls only.
    auto video = linphone::Factory::get()->createVideoActivationPolicy();
    video->setAutomaticallyAccept(false);
    video->setAutomaticallyInitiate(false);
    core->setVideoActivationPolicy(video);
    core->enableVideoCapture(false);
    core->enableVideoDisplay(false);
    core->enableIpv6(false);
    // The kiosk's loudspeaker carries the call and nothing else: the core
    // plays no tone of its own (call end, busy, declined, lost), no ring for
    // an incoming call (which is declined at once) and no ring-back while an
    // outgoing call rings.
    core->getConfig()->setInt("sound", "tone_indications", 0);
    core->enableNativeRinging(true);
    core->setRing("");
    core->setRingback("");
    core->setRemoteRingbackTone("");
    core->setRingDuringIncomingEarlyMedia(false);
    core->setCallLogsDatabasePath(st.dataFolder->path() + "/calls.db");

    if (core->start() != linphone::Status(0))
        PJ_THROW_ERROR(PJ_EINVAL, "libInit", "The SIP core did not start");
    m_initialised = true;
}

TransportId Endpoint::transportCreate(pjsip_transport_type_e type, const TransportConfig &cfg)
{
    auto &st = stack();
    if (type != PJSIP_TRANSPORT_UDP)
        PJ_THROW_ERROR(PJ_EINVAL, "transportCreate", "Unsupported transport type");
    if (cfg.port != 0 && udpPortTaken(cfg.port))
        PJ_THROW_ERROR(PJ_ERRNO_START_SYS + EADDRINUSE, "transportCreate", std::strerror(EADDRINUSE));
    std::lock_guard<std::recursive_mutex> lock(st.coreLock);
    auto transports = linphone::Factory::get()->createTransports();
    transports->setUdpPort(cfg.port == 0 ? -1 : static_cast<int>(cfg.port));
    transports->setTcpPort(0);
    transports->setTlsPort(0);
    transports->setDtlsPort(0);
    st.core->setTransports(transports);
    // The core accepts the setting whatever happens to the socket; only the
    // port it really uses tells whether the bind worked.
    const int used = st.core->getTransportsUsed()->getUdpPort();
    if (used <= 0 || (cfg.port != 0 && used != static_cast<int>(cfg.port)))
        PJ_THROW_ERROR(PJ_ERRNO_START_SYS + EADDRINUSE, "transportCreate", std::strerror(EADDRINUSE));
    return 0;
}

void Endpoint::libStart()
{
    auto &st = stack();
    if (!m_initialised)
        PJ_THROW_ERROR(PJ_EINVALIDOP, "libStart", "Library not initialised");
    st.startWorker();
}

void Endpoint::hangupAllCalls()
{
    auto &st = stack();
    {
        std::lock_guard<std::recursive_mutex> lock(st.coreLock);
        st.core->terminateAllCalls();
    }
    // Every notice of the calls just ended has run when this returns, so the
    // objects that heard them may be deleted.
    st.waitUntilDelivered();
}

void Endpoint::libDestroy(unsigned)
{
    if (!m_stack)
        return;
    m_stack->stopWorker();
    {
        std::lock_guard<std::recursive_mutex> lock(m_stack->coreLock);
        m_audDevManager.reset();
        if (m_stack->core) {
            m_stack->core->removeListener(m_stack->coreListener());
            m_stack->core->stop();
            m_stack->releaseCoreObjects();
            m_stack->core.reset();
        }
    }
    m_stack.reset(); // and with it the core's folder
    m_initialised = false;
}

} // namespace pj
