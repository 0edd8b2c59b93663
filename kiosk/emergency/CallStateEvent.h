#pragma once

#include <QEvent>
#include <QString>

// A call-state report, posted by the SIP stack's thread to the caller.
class CallStateEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = static_cast<QEvent::Type>(QEvent::User + 100);

    explicit CallStateEvent(const QString &stateText);
    QString stateText() const { return m_stateText; }

private:
    QString m_stateText;
};
