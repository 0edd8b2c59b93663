#include "KvGPIButton.h"

#include "KvSerialGPIMonitor.h"

namespace {

const int minimumPressAndHoldDelay = 100;

int atLeastMinimum(int delay)
{
    return delay < minimumPressAndHoldDelay ? minimumPressAndHoldDelay : delay;
}

// The press, hold and release rule of one button: pressed starts the hold
// count, a release during the count cancels it silently, and a release with
// no count running (after press-and-hold, or with no press seen) is reported.
template <typename Signal>
void handleLevel(KvGPIButton *button, QTimer &timer, bool isSet, Signal pressed, Signal released)
{
    if (!isSet) {
        if (!timer.isActive()) {
            emit(button->*pressed)();
            timer.start();
        }
    } else if (timer.isActive()) {
        timer.stop();
    } else {
        emit(button->*released)();
    }
}

} // namespace

KvGPIButton::KvGPIButton(const QString &portName, int gpi1PressAndHoldDelay,
                         int gpi2PressAndHoldDelay, QObject *parent)
    : QObject(parent)
{
    m_gpi1PressAndHoldDelay = atLeastMinimum(gpi1PressAndHoldDelay);
    m_gpi1Timer.setInterval(m_gpi1PressAndHoldDelay);
    m_gpi1Timer.setSingleShot(true);
    connect(&m_gpi1Timer, &QTimer::timeout, this, &KvGPIButton::gpi1PressAndHold);

    m_gpi2PressAndHoldDelay = atLeastMinimum(gpi2PressAndHoldDelay);
    m_gpi2Timer.setInterval(m_gpi2PressAndHoldDelay);
    m_gpi2Timer.setSingleShot(true);
    connect(&m_gpi2Timer, &QTimer::timeout, this, &KvGPIButton::gpi2PressAndHold);

    setPortName(portName);
}

KvGPIButton::~KvGPIButton() = default;

QString KvGPIButton::portName() const
{
    return m_portName;
}

void KvGPIButton::setPortName(const QString &portName)
{
    m_portName = portName;
    // reset() takes the new watcher, then deletes the old one, which stops
    // its thread and closes its port; the new one opens the port only once
    // started below.
    m_monitor.reset(new KvSerialGPIMonitor(portName));
    connect(m_monitor.get(), &KvSerialGPIMonitor::dsrChanged, this, &KvGPIButton::onDSRChanged,
            Qt::QueuedConnection);
    connect(m_monitor.get(), &KvSerialGPIMonitor::ctsChanged, this, &KvGPIButton::onCTSChanged,
            Qt::QueuedConnection);
    m_monitor->start(QThread::InheritPriority);
}

int KvGPIButton::gpi1PressAndHoldDelay() const
{
    return m_gpi1PressAndHoldDelay;
}

void KvGPIButton::setGpi1PressAndHoldDelay(int delay)
{
    m_gpi1PressAndHoldDelay = atLeastMinimum(delay);
    m_gpi1Timer.setInterval(m_gpi1PressAndHoldDelay);
    m_gpi1Timer.setSingleShot(true);
}

int KvGPIButton::gpi2PressAndHoldDelay() const
{
    return m_gpi2PressAndHoldDelay;
}

void KvGPIButton::setGpi2PressAndHoldDelay(int delay)
{
    m_gpi2PressAndHoldDelay = atLeastMinimum(delay);
    m_gpi2Timer.setInterval(m_gpi2PressAndHoldDelay);
    m_gpi2Timer.setSingleShot(true);
}

void KvGPIButton::setGpi2Enabled(bool enabled)
{
    if (!enabled)
        m_gpi2Timer.stop();
    m_gpi2Enabled = enabled;
}

void KvGPIButton::onDSRChanged(bool isSet)
{
    if (!m_gpi2Enabled)
        return;
    handleLevel(this, m_gpi2Timer, isSet, &KvGPIButton::gpi2Pressed, &KvGPIButton::gpi2Released);
}

void KvGPIButton::onCTSChanged(bool isSet)
{
    handleLevel(this, m_gpi1Timer, isSet, &KvGPIButton::gpi1Pressed, &KvGPIButton::gpi1Released);
}
