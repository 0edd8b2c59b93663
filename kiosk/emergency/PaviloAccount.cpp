#include "PaviloAccount.h"

#include "EmergencyCall.h"
#include "SipRegistrationEvent.h"
#include "ThreadCheck.h"

#include <QCoreApplication>
#include <QDebug>

#include <memory>

PaviloAccount::PaviloAccount(QObject *owner) : m_owner(owner)
{
}

PaviloAccount::~PaviloAccount()
{
    std::lock_guard<std::recursive_mutex> lock(callLock);
    hangupCurrentCall();
    delete currentCall;
    currentCall = nullptr;
}

void PaviloAccount::onIncomingCall(pj::OnIncomingCallParam &prm)
{
    // The kiosk only ever calls out; whoever calls it is declined.
    std::unique_ptr<pj::Call> call;
    try {
        call = std::make_unique<pj::Call>(*this, prm.callId);
        pj::CallOpParam op;
        op.statusCode = 603;
        call->hangup(op);
    } catch (const pj::Error &error) {
        qDebug() << error.info().c_str();
    }
}

void PaviloAccount::onRegState(pj::OnRegStateParam &prm)
{
    try {
        const pj::AccountInfo info = getInfo();
        const int registrationState = info.regStatus == 200 ? 0 : -1;
        auto *event = new SipRegistrationEvent(registrationState);
        ThreadCheck::handingOver(event);
        QCoreApplication::postEvent(m_owner, event, Qt::NormalEventPriority);
        qDebug() << (info.regIsActive ? "*** Register: code =" : "*** Unregister: code =")
                 << prm.code << " : " << info.regStatusText.c_str();
    } catch (const pj::Error &error) {
        qDebug() << error.info().c_str();
    }
}

void PaviloAccount::hangupCurrentCall()
{
    std::lock_guard<std::recursive_mutex> lock(callLock);
    if (!currentCall || !currentCall->isActive())
        return;
    try {
        pj::CallOpParam op;
        op.statusCode = 603;
        currentCall->hangup(op);
    } catch (const pj::Error &error) {
        qDebug() << error.info().c_str();
    }
}
