/*
 * Publishes the kiosk's health record in a named shared-memory segment for the watchdog. The
 * constructor zeroes the record, creates or attaches the segment and writes a first copy, then a 2
 * s timer restamps and copies it again. Setters touch only the local record and its counts, which
 * the segment sees at the next tick.
 */
#include "KvBusStopStateNotifier.h"

#include "platform/NamedSharedMemory.h"

#include <QTime>
#include <QTimer>
#include <QtDebug>

#include <atomic>
#include <cstring>

namespace {

const char kSegmentName[] = "PvlSharedRegion2";
const char kVersionTag[] = "PvlSharedRegion_Version_2.0";
const int kNotifyIntervalMs = 2000;

int32_t timeOfDayMs()
{
    const QTime now = QTime::currentTime();
    // An invalid current time is stamped as 0.
    return now.isValid() ? now.msecsSinceStartOfDay() : 0;
}

} // namespace

KvBusStopStateNotifier::KvBusStopStateNotifier(QObject *parent)
    : QObject(parent)
    , m_notifyTimer(new QTimer(this))
    , m_segment(new NamedSharedMemory)
{
    // Zeroed before the segment is tried, so the getters and setters work on a defined record even
    // when no segment could be had.
    std::memset(&m_record, 0, sizeof m_record);
    initSharedRecord();
    connect(m_notifyTimer, &QTimer::timeout, this, &KvBusStopStateNotifier::notify);
    m_notifyTimer->start(kNotifyIntervalMs);
}

KvBusStopStateNotifier::~KvBusStopStateNotifier()
{
    delete m_segment;
}

void KvBusStopStateNotifier::initSharedRecord()
{
    m_segment->setNativeKey(QString::fromLatin1(kSegmentName));
    // Another process may already hold the segment, so a failed create falls back to attaching at
    // the same size; if both fail, the segment stays unattached and notify() never copies.
    if (!m_segment->create(sizeof m_record, NamedSharedMemory::ReadWrite)
        && !m_segment->attach(sizeof m_record, NamedSharedMemory::ReadWrite)) {
        qDebug("Failed to create shared memory. %d", int(m_segment->error()));
        return;
    }

    std::memset(&m_record, 0, sizeof m_record);
    // sizeof kVersionTag counts the terminating NUL, so the whole tag fits the 32-byte field and
    // the bytes after it stay zero from the memset above.
    std::memcpy(m_record.versionTag, kVersionTag, sizeof kVersionTag);
    stampRecord();
    m_record.drawState = 0;
    m_record.busServiceState = 0;
    m_record.speechRecognitionState = 1;
    m_record.twoGISState = 1;
    m_record.n112State = 1;
    copyRecordToSegment();
}

void KvBusStopStateNotifier::notify()
{
    // With no segment there is nothing to write to, yet the timer keeps ticking.
    if (!m_segment->isAttached())
        return;
    stampRecord();
    copyRecordToSegment();
}

void KvBusStopStateNotifier::stampRecord()
{
    m_record.writeTime = timeOfDayMs();
    m_record.writeTimeCopy = m_record.writeTime;
}

void KvBusStopStateNotifier::copyRecordToSegment()
{
    // The reader takes no lock: it trusts a copy whose two stamps agree. So
    // the first stamp must land before the body and the second after it,
    // which a plain memcpy of the whole record does not promise.
    const auto *source = reinterpret_cast<const char *>(&m_record);
    auto *target = static_cast<char *>(m_segment->data());
    const size_t bodyOffset = offsetof(BusStopStateRecord, versionTag);
    const size_t copyOffset = offsetof(BusStopStateRecord, writeTimeCopy);

    std::memcpy(target, source, bodyOffset);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(target + bodyOffset, source + bodyOffset, copyOffset - bodyOffset);
    std::atomic_thread_fence(std::memory_order_release);
    // With bodyOffset 4 and copyOffset 1020, the three copies are 4, 1016 and 4 bytes.
    std::memcpy(target + copyOffset, source + copyOffset, sizeof m_record - copyOffset);
}

void KvBusStopStateNotifier::setDrawState(int state)
{
    // int8_t(200) reads back as -56 from drawState(), and the unsigned count wraps to 0 after
    // 4294967295 writes.
    m_record.drawState = int8_t(state);
    ++m_record.drawStateCount;
}

void KvBusStopStateNotifier::setSpeechRecognitionState(int state)
{
    m_record.speechRecognitionState = int8_t(state);
    ++m_record.speechRecognitionStateCount;
}

void KvBusStopStateNotifier::setTwoGISState(int state)
{
    m_record.twoGISState = int8_t(state);
    ++m_record.twoGISStateCount;
}

void KvBusStopStateNotifier::setN112State(int state)
{
    m_record.n112State = int8_t(state);
    ++m_record.n112StateCount;
}

void KvBusStopStateNotifier::setBusServiceState(int state)
{
    m_record.busServiceState = int8_t(state);
    ++m_record.busServiceStateCount;
}

void KvBusStopStateNotifier::setBusListState(int)
{
    // No part of the record carries the bus list; the property reads 0.
}
