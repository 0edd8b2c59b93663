#pragma once

#include <QObject>
#include <QString>

// Stands in for KvEmergencyCaller in the screen tests: the same signals,
// property and invokables, with no SIP stack behind them. The tests make it
// report through the invokables at the bottom, as the caller would when its
// buttons or the SIP stack do something.
class FakeEmergencyCaller : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString number READ number WRITE setNumber)

public:
    QString number() const { return m_number; }
    void setNumber(const QString &number) { m_number = number; }

    Q_INVOKABLE void callNumber(const QString &) {}

    // What the real caller would signal.
    Q_INVOKABLE void press() { emit pressed(); }
    Q_INVOKABLE void abort() { emit aborted(); }
    Q_INVOKABLE void reportCallState(const QString &stateText) { emit callStateChanged(stateText); }
    Q_INVOKABLE void reportRegistration(int registrationState)
    {
        emit registrationStateChanged(registrationState);
    }

signals:
    void callStateChanged(QString stateText);
    void registrationStateChanged(int registrationState);
    void pressed();
    void released();
    void pressAndHold();
    void aborted();

public slots:
    void call() {}
    void hangup() {}
    void cancel() {}

private:
    QString m_number;
};
