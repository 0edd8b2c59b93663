#include "Endpoint.h"

#include "StackCore.h"

#include <linphone++/linphone.hh>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

// The core keeps a few small databases of its own (call log, friends); they
// live in a private folder for the life of the stack.
std::string makeDataDir()
{
    const char *base = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pavilo-sip-XXXXXX";
    std::string buffer = pattern;
    if (!mkdtemp(buffer.data()))
        PJ_THROW_ERROR(PJ_ERRNO_START_SYS + errno, "libCreate", std::strerror(errno));
    return buffer;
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
    stack->dataDir = makeDataDir();

    auto factory = linphone::Factory::get();
    factory->setDataDir(stack->dataDir + "/");
    factory->setConfigDir(stack->dataDir + "/");
    auto core = factory->createCore("", "", nullptr);
    if (!core) {
        std::filesystem::remove_all(stack->dataDir);
        PJ_THROW_ERROR(PJ_EINVAL, "libCreate", "The SIP core could not be created");
    }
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

    // Audio calls only: no video, no tones of the core's own on the speakers.
    auto video = linphone::Factory::get()->createVideoActivationPolicy();
    video->setAutomaticallyAccept(false);
    video->setAutomaticallyInitiate(false);
    core->setVideoActivationPolicy(video);
    core->enableVideoCapture(false);
    core->enableVideoDisplay(false);
    core->enableIpv6(false);
    core->setRing("");
    core->setRingback("");
    core->setCallLogsDatabasePath(st.dataDir + "/calls.db");

    if (core->start() != linphone::Status(0))
        PJ_THROW_ERROR(PJ_EINVAL, "libInit", "The SIP core did not start");
    m_initialised = true;
}

TransportId Endpoint::transportCreate(pjsip_transport_type_e type, const TransportConfig &cfg)
{
    auto &st = stack();
    if (type != PJSIP_TRANSPORT_UDP)
        PJ_THROW_ERROR(PJ_EINVAL, "transportCreate", "Unsupported transport type");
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
    std::error_code ignored;
    std::filesystem::remove_all(m_stack->dataDir, ignored);
    m_stack.reset();
    m_initialised = false;
}

} // namespace pj
