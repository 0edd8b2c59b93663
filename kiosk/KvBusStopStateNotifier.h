#pragma once

#include "BusStopStateRecord.h"

#include <QObject>

class NamedSharedMemory;
class QTimer;

// Collects the health values that the screen writes, counts every write and
// publishes the record in the shared segment "PvlSharedRegion2" every 2 s,
// where the watchdog reads it.
class KvBusStopStateNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int drawState READ drawState WRITE setDrawState)
    Q_PROPERTY(int speechRecognitionState READ speechRecognitionState WRITE setSpeechRecognitionState)
    Q_PROPERTY(int twoGISState READ twoGISState WRITE setTwoGISState)
    Q_PROPERTY(int n112State READ n112State WRITE setN112State)
    Q_PROPERTY(int busServiceState READ busServiceState WRITE setBusServiceState)
    Q_PROPERTY(int busListState READ busListState WRITE setBusListState)

public:
    explicit KvBusStopStateNotifier(QObject *parent = nullptr);
    ~KvBusStopStateNotifier() override;

    int drawState() const { return m_record.drawState; }
    int speechRecognitionState() const { return m_record.speechRecognitionState; }
    int twoGISState() const { return m_record.twoGISState; }
    int n112State() const { return m_record.n112State; }
    int busServiceState() const { return m_record.busServiceState; }
    int busListState() const { return 0; }

public slots:
    // Each setter keeps the low 8 bits of the value and counts the write; the
    // segment sees both with the next tick.
    void setDrawState(int state);
    void setSpeechRecognitionState(int state);
    void setTwoGISState(int state);
    void setN112State(int state);
    void setBusServiceState(int state);
    void setBusListState(int state);

private slots:
    void notify();

private:
    void initSharedRecord();
    void stampRecord();
    void copyRecordToSegment();

    QTimer *m_notifyTimer;
    NamedSharedMemory *m_segment;
    BusStopStateRecord m_record;
};
