#pragma once
// A shared segment as a program of its own sees it: the answer of the test
// bed's record_reader (the hex of a live segment's bytes, "absent" or
// "unmappable"), and the health record's fields read from those bytes.

#include <QByteArray>
#include <QString>
#include <QStringList>

class SegmentReading
{
public:
    // Runs the reader program with these arguments and waits for its answer.
    static SegmentReading take(const QString &reader, const QStringList &args = QStringList(),
                               int timeoutMs = 30000);
    // The reading that one line of the reader's output gives.
    static SegmentReading parse(const QString &answer);

    // The reader's line: the hex of the bytes, "absent" or "unmappable";
    // empty when it gave no answer.
    QString answer() const { return m_answer; }
    // A live segment was read: the answer is its bytes.
    bool present() const { return m_present; }
    const QByteArray &bytes() const { return m_bytes; }

    // Little-endian fields at a byte offset; 0 outside the bytes read.
    quint32 u32(int offset) const;
    qint32 i32(int offset) const { return qint32(u32(offset)); }
    quint8 byte(int offset) const;

private:
    QString m_answer;
    bool m_present = false;
    QByteArray m_bytes;
};
