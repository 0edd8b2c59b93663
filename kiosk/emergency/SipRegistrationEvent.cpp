#include "SipRegistrationEvent.h"

SipRegistrationEvent::SipRegistrationEvent(int registrationState)
    : QEvent(EventType), m_registrationState(registrationState)
{
}
