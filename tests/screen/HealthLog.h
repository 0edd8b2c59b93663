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
    Q_PROPERTY(QVariantList busServiceWrites READ busServiceWrites)

public:
    int last() const { return 0; }
    int lastBusServiceState() const
    {
        return m_busServiceWrites.isEmpty() ? 0 : m_busServiceWrites.last().toInt();
    }
    void setDrawState(int) {}
    void setTwoGISState(int) {}
    void setBusServiceState(int state) { m_busServiceWrites.append(state); }
    QVariantList busServiceWrites() const { return m_busServiceWrites; }
    Q_INVOKABLE void reset() { m_busServiceWrites.clear(); }

private:
    QVariantList m_busServiceWrites;
};
