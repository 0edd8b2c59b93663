/*
 * Turns the reader's one-line answer into a reading: take runs the program and parses its trimmed
 * output, parse decodes any answer but empty, "absent" or "unmappable" from hex, and the field
 * readers return 0 outside those bytes.
 */
#include "SegmentReading.h"

#include <QProcess>
#include <QtEndian>

SegmentReading SegmentReading::take(const QString &reader, const QStringList &args, int timeoutMs)
{
    QProcess process;
    process.start(reader, args);
    // A reader still running at the time-out gives an empty, not present reading.
    if (!process.waitForFinished(timeoutMs))
        return SegmentReading();
    return parse(QString::fromLatin1(process.readAllStandardOutput().trimmed()));
}

SegmentReading SegmentReading::parse(const QString &answer)
{
    SegmentReading reading;
    reading.m_answer = answer;
    reading.m_present = !answer.isEmpty() && answer != QLatin1String("absent")
                        && answer != QLatin1String("unmappable");
    if (reading.m_present)
        reading.m_bytes = QByteArray::fromHex(answer.toLatin1());
    return reading;
}

quint32 SegmentReading::u32(int offset) const
{
    if (offset < 0 || offset + 4 > m_bytes.size())
        return 0;
    return qFromLittleEndian<quint32>(m_bytes.constData() + offset);
}

quint8 SegmentReading::byte(int offset) const
{
    return offset >= 0 && offset < m_bytes.size() ? quint8(m_bytes.at(offset)) : 0;
}
