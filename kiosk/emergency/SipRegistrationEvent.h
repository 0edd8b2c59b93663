#pragma once

#include <QEvent>

// A registration result, posted by the SIP stack's thread to the caller:
// 0 when the registrar answered 200, -1 otherwise.
class SipRegistrationEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(QEvent::User + 150);

    explicit SipRegistrationEvent(int registrationState);
    int registrationState() const { return m_registrationState; }

    // Posts a new one to the caller at normal priority, from any thread.
    static void post(QObject *receiver, int registrationState);

private:
    int m_registrationState;
};
