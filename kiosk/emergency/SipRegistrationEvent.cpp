#include "SipRegistrationEvent.h"

#include "ThreadCheck.h"

#include <QCoreApplication>

SipRegistrationEvent::SipRegistrationEvent(int registrationState)
    : QEvent(EventType), m_registrationState(registrationState)
{
}

void SipRegistrationEvent::post(QObject *receiver, int registrationState)
{
    auto *event = new SipRegistrationEvent(registrationState);
    ThreadCheck::handingOver(event);
    QCoreApplication::postEvent(receiver, event, Qt::NormalEventPriority);
}
