#pragma once

#include <QObject>
#include <QVariantList>

// Stands in for the state notifier in the logic tests and keeps every value
// written to the channels the screen reports on, in order.
class HealthLog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int drawState READ last WRITE setDrawState)
    Q_PROPERTY(int busServiceState READ lastBusServiceState WRITE setBusServiceState)
    Q_PROPERTY(int twoGISState READ last WRITE setTwoGISState)
    Q_PROPERTY(int n112State READ lastN112State WRITE setN112State)
    Q_PROPERTY(int speechRecognitionState READ lastSpeechRecognitionState
                   WRITE setSpeechRecognitionState)
    Q_PROPERTY(QVariantList busServiceWrites READ busServiceWrites)
    Q_PROPERTY(QVariantList n112Writes READ n112Writes)
    Q_PROPERTY(QVariantList speechRecognitionWrites READ speechRecognitionWrites)

public:
    int last() const { return 0; }
    int lastBusServiceState() const { return lastOf(m_busServiceWrites); }
    int lastN112State() const { return lastOf(m_n112Writes); }
    int lastSpeechRecognitionState() const { return lastOf(m_speechRecognitionWrites); }
    void setDrawState(int) {}
    void setTwoGISState(int) {}
    void setBusServiceState(int state) { m_busServiceWrites.append(state); }
    void setN112State(int state) { m_n112Writes.append(state); }
    void setSpeechRecognitionState(int state) { m_speechRecognitionWrites.append(state); }
    QVariantList busServiceWrites() const { return m_busServiceWrites; }
    QVariantList n112Writes() const { return m_n112Writes; }
    QVariantList speechRecognitionWrites() const { return m_speechRecognitionWrites; }
    Q_INVOKABLE void reset()
    {
        m_busServiceWrites.clear();
        m_n112Writes.clear();
        m_speechRecognitionWrites.clear();
    }

private:
    static int lastOf(const QVariantList &writes) { return writes.isEmpty() ? 0 : writes.last().toInt(); }

    QVariantList m_busServiceWrites;
    QVariantList m_n112Writes;
    QVariantList m_speechRecognitionWrites;
};
