#pragma once

#include <QObject>
#include <QString>

#include <memory>

class KvGPIButton;
class KvKbdButton;
class KvEmergencyCallerPrivate;

// The emergency line as the screen sees it. Holding the emergency button (on
// the serial port or F2) calls `number` at the registrar; releasing it before
// the call is answered cancels the call; the voice-search button (serial or
// F1) hangs up and reports `aborted`. Call-state and registration reports of
// the SIP stack's thread arrive as posted events and leave as signals on the
// GUI thread.
class KvEmergencyCaller : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number READ number WRITE setNumber)

public:
    // The button sources are only subscribed to, not owned.
    KvEmergencyCaller(KvGPIButton *gpiButton, KvKbdButton *kbdButton, const QString &user,
                      const QString &password, const QString &registrar, QObject *parent = nullptr);
    ~KvEmergencyCaller() override;

    QString number() const { return m_number; }
    void setNumber(const QString &number) { m_number = number; }

    Q_INVOKABLE void callNumber(const QString &number);

    bool event(QEvent *e) override;

signals:
    void callStateChanged(QString stateText);
    void registrationStateChanged(int registrationState);
    void pressed();
    void released();
    void pressAndHold();
    void aborted();

public slots:
    void call();
    void hangup();
    void cancel();

private:
    std::unique_ptr<KvEmergencyCallerPrivate> m_agent;
    QString m_number;
};
