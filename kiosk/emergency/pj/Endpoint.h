#pragma once
// The stack itself: one per process. libCreate, libInit, transportCreate and
// libStart bring it up; libDestroy takes it down. From libStart on, a worker
// thread of the stack drives it and delivers the notices of accounts and
// calls.

#include "AudDevManager.h"
#include "Error.h"
#include "Types.h"

#include <memory>

namespace pj {

namespace detail {
class StackCore;
}

class Endpoint
{
public:
    Endpoint();
    virtual ~Endpoint();

    static Endpoint &instance();

    void libCreate();
    void libInit(const EpConfig &prmEpConfig);
    TransportId transportCreate(pjsip_transport_type_e type, const TransportConfig &cfg);
    void libStart();
    void hangupAllCalls();
    void libDestroy(unsigned prmFlags = 0);

    AudDevManager &audDevManager();

    // The layer's inside, for its accounts, calls and media.
    detail::StackCore &stack();
    bool hasStack() const { return m_stack != nullptr; }

    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;

private:
    std::unique_ptr<detail::StackCore> m_stack;
    AudDevManager m_audDevManager;
    bool m_initialised = false;
};

} // namespace pj
