/*
 * Turns button signals into SIP actions and the stack's reports into Qt signals. The constructor
 * starts the agent and wires both button sources, relying on Qt calling the receivers of one
 * signal in the order they were connected. The slots forward to the private agent. Its account is
 * absent when set-up failed, so cancel and hangup check for it first. event() is where the reports
 * posted by the stack's thread arrive on the GUI thread.
 */
#include "KvEmergencyCaller.h"

#include "CallStateEvent.h"
#include "KvEmergencyCallerPrivate.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "PaviloAccount.h"
#include "SipRegistrationEvent.h"
#include "ThreadCheck.h"


KvEmergencyCaller::KvEmergencyCaller(KvGPIButton *gpiButton, KvKbdButton *kbdButton, const QString &user,
                                     const QString &password, const QString &registrar, QObject *parent)
    : QObject(parent), m_agent(std::make_unique<KvEmergencyCallerPrivate>(this))
{
    // The result is not checked: a failed set-up leaves no account, and placeCall then ignores
    // every press.
    m_agent->startAgent(user.toStdString(), password.toStdString(), registrar.toStdString());

    // Receivers of one signal run in the order connected: the screen hears
    // pressAndHold before the call is placed, released before the cancel, and
    // the voice-search press hangs up before aborted goes out.
    connect(gpiButton, &KvGPIButton::gpi1Pressed, this, &KvEmergencyCaller::pressed);
    connect(gpiButton, &KvGPIButton::gpi1Released, this, &KvEmergencyCaller::released);
    connect(gpiButton, &KvGPIButton::gpi1PressAndHold, this, &KvEmergencyCaller::pressAndHold);
    connect(gpiButton, &KvGPIButton::gpi1PressAndHold, this, &KvEmergencyCaller::call);
    connect(gpiButton, &KvGPIButton::gpi1Released, this, &KvEmergencyCaller::cancel);
    connect(kbdButton, &KvKbdButton::group1Pressed, this, &KvEmergencyCaller::pressed);
    connect(kbdButton, &KvKbdButton::group1Released, this, &KvEmergencyCaller::released);
    connect(kbdButton, &KvKbdButton::group1PressAndHold, this, &KvEmergencyCaller::pressAndHold);
    connect(kbdButton, &KvKbdButton::group1PressAndHold, this, &KvEmergencyCaller::call);
    connect(kbdButton, &KvKbdButton::group1Released, this, &KvEmergencyCaller::cancel);
    connect(kbdButton, &KvKbdButton::group2Pressed, this, &KvEmergencyCaller::hangup);
    connect(kbdButton, &KvKbdButton::group2Pressed, this, &KvEmergencyCaller::aborted);
    connect(gpiButton, &KvGPIButton::gpi2Pressed, this, &KvEmergencyCaller::hangup);
    connect(gpiButton, &KvGPIButton::gpi2Pressed, this, &KvEmergencyCaller::aborted);
}

KvEmergencyCaller::~KvEmergencyCaller()
{
    // The stack is shut down (calls hung up, account and endpoint destroyed) while the agent still
    // exists, and only then is the agent freed.
    m_agent->stopAgent();
    m_agent.reset();
}

void KvEmergencyCaller::call()
{
    // An empty number set through the property makes placeCall return without dialling.
    m_agent->placeCall(m_number.toStdString());
}

void KvEmergencyCaller::callNumber(const QString &number)
{
    m_agent->placeCall(number.toStdString());
}

void KvEmergencyCaller::cancel()
{
    // No account exists when no registrar was configured or set-up threw.
    if (PaviloAccount *account = m_agent->account())
        account->cancelCurrentCall();
}

void KvEmergencyCaller::hangup()
{
    if (PaviloAccount *account = m_agent->account())
        account->hangupCurrentCall();
}

bool KvEmergencyCaller::event(QEvent *e)
{
    // Every event passes through takenOver before dispatch, including events posted by Qt itself.
    ThreadCheck::takenOver(e);
    if (e->type() == CallStateEvent::EventType) {
        emit callStateChanged(static_cast<CallStateEvent *>(e)->stateText());
        // A handled report returns true, so QObject::event never sees it.
        return true;
    }
    if (e->type() == SipRegistrationEvent::EventType) {
        emit registrationStateChanged(static_cast<SipRegistrationEvent *>(e)->registrationState());
        return true;
    }
    return QObject::event(e);
}
