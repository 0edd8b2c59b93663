#include "KvKbdButton.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

const int minimumPressAndHoldDelay = 100;

int atLeastMinimum(int delay)
{
    return delay < minimumPressAndHoldDelay ? minimumPressAndHoldDelay : delay;
}

} // namespace

KvKbdButton::KvKbdButton(int group1PressAndHoldDelay, int group2PressAndHoldDelay, QObject *parent)
    : QObject(parent)
{
    m_group1PressAndHoldDelay = atLeastMinimum(group1PressAndHoldDelay);
    m_group1Timer.setInterval(m_group1PressAndHoldDelay);
    m_group1Timer.setSingleShot(true);
    connect(&m_group1Timer, &QTimer::timeout, this, &KvKbdButton::group1PressAndHold);

    m_group2PressAndHoldDelay = atLeastMinimum(group2PressAndHoldDelay);
    m_group2Timer.setInterval(m_group2PressAndHoldDelay);
    m_group2Timer.setSingleShot(true);
    connect(&m_group2Timer, &QTimer::timeout, this, &KvKbdButton::group2PressAndHold);

    QCoreApplication::instance()->installEventFilter(this);
}

KvKbdButton::~KvKbdButton()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

int KvKbdButton::group1PressAndHoldDelay() const
{
    return m_group1PressAndHoldDelay;
}

void KvKbdButton::setGroup1PressAndHoldDelay(int delay)
{
    m_group1PressAndHoldDelay = atLeastMinimum(delay);
    m_group1Timer.setInterval(m_group1PressAndHoldDelay);
    m_group1Timer.setSingleShot(true);
}

int KvKbdButton::group2PressAndHoldDelay() const
{
    return m_group2PressAndHoldDelay;
}

void KvKbdButton::setGroup2PressAndHoldDelay(int delay)
{
    m_group2PressAndHoldDelay = atLeastMinimum(delay);
    m_group2Timer.setInterval(m_group2PressAndHoldDelay);
    m_group2Timer.setSingleShot(true);
}

void KvKbdButton::setGroup2Enabled(bool enabled)
{
    if (!enabled) {
        m_group2Timer.stop();
        // F1 is not followed while off; what it showed before is stale.
        m_group2Pair = RepeatPair();
    }
    m_group2Enabled = enabled;
}

bool KvKbdButton::isRepeatHalf(const QKeyEvent *key, RepeatPair &pair)
{
    const ulong time = key->timestamp();
    const quint32 scanCode = key->nativeScanCode();
    if (key->type() == QEvent::KeyPress) {
        // Only a window system's own events carry a scan code; no real press
        // shares its release's time stamp.
        const bool pairedPress =
            pair.releaseSeen && scanCode != 0 && scanCode == pair.scanCode && time == pair.releaseTime;
        if (pairedPress) {
            pair.releaseSeen = false;
            pair.releaseAhead = pair.releaseAnswered;
            return true;
        }
        pair = RepeatPair();
        return false;
    }

    pair.releaseSeen = true;
    pair.releaseTime = time;
    pair.scanCode = scanCode;
    // Still down on the keyboard: the release half of a repeat.
    if (m_keyboard.isDown(scanCode)) {
        pair.releaseAnswered = false;
        return true;
    }
    pair.releaseAnswered = true;
    if (pair.releaseAhead) {
        // The key's real release, answered already at its repeat.
        pair.releaseAhead = false;
        return true;
    }
    return false;
}

bool KvKbdButton::eventFilter(QObject *watched, QEvent *event)
{
    // Runs for every event of the GUI thread: anything but a key goes on at once.
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);

    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->isAutoRepeat())
        return QObject::eventFilter(watched, event);

    // Modifiers are not looked at: Ctrl+F2 is F2.
    QTimer *timer = nullptr;
    RepeatPair *pair = nullptr;
    void (KvKbdButton::*pressed)() = nullptr;
    void (KvKbdButton::*released)() = nullptr;
    if (key->key() == Qt::Key_F2) {
        timer = &m_group1Timer;
        pair = &m_group1Pair;
        pressed = &KvKbdButton::group1Pressed;
        released = &KvKbdButton::group1Released;
    } else if (key->key() == Qt::Key_F1 && m_group2Enabled) {
        timer = &m_group2Timer;
        pair = &m_group2Pair;
        pressed = &KvKbdButton::group2Pressed;
        released = &KvKbdButton::group2Released;
    } else {
        return QObject::eventFilter(watched, event);
    }

    // A held key stays one press: an unmarked repeat is taken away like a
    // handled event, so the screen never sees the key let go either.
    if (isRepeatHalf(key, *pair))
        return true;

    if (type == QEvent::KeyPress) {
        // Every press counts, also one that comes while a hold is counted (a
        // release that never arrived): the count starts again.
        emit(this->*pressed)();
        timer->start();
    } else if (timer->isActive()) {
        timer->stop();
    } else {
        emit(this->*released)();
    }
    return true;
}
