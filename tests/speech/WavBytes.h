#pragma once

// Recordings made byte by byte for the tests: the canonical 44-byte header of
// a 16 kHz mono 16-bit PCM file, with fields to spoil, and runs of samples.

#include <QByteArray>
#include <QtEndian>

namespace WavBytes {

inline void putU16(QByteArray &bytes, int offset, quint16 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

inline void putU32(QByteArray &bytes, int offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

// The header of a file whose data chunk declares `dataSize` bytes.
inline QByteArray header(quint32 dataSize)
{
    QByteArray h(44, '\0');
    h.replace(0, 4, "RIFF");
    putU32(h, 4, 36 + dataSize);
    h.replace(8, 4, "WAVE");
    h.replace(12, 4, "fmt ");
    putU32(h, 16, 16);
    putU16(h, 20, 1);
    putU16(h, 22, 1);
    putU32(h, 24, 16000);
    putU32(h, 28, 32000);
    putU16(h, 32, 2);
    putU16(h, 34, 16);
    h.replace(36, 4, "data");
    putU32(h, 40, dataSize);
    return h;
}

inline QByteArray withU16(QByteArray bytes, int offset, quint16 value)
{
    putU16(bytes, offset, value);
    return bytes;
}

inline QByteArray withU32(QByteArray bytes, int offset, quint32 value)
{
    putU32(bytes, offset, value);
    return bytes;
}

// `count` samples of the value `value`.
inline QByteArray samples(int count, qint16 value)
{
    QByteArray bytes(count * 2, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        qToLittleEndian(value, bytes.data() + 2 * i);
    return bytes;
}

// A file declaring exactly the samples that follow.
inline QByteArray wav(const QByteArray &data)
{
    return header(quint32(data.size())) + data;
}

} // namespace WavBytes
