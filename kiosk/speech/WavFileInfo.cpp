#include "WavFileInfo.h"

#include "platform/RegularFile.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int headerSize = 44;
// Samples of this magnitude or less count as silence.
const int silenceThreshold = 16;
// The data chunk is read in pieces of this size (an even number of bytes, so
// no sample is split between two pieces): a recording left running for
// minutes costs no more memory than a short one.
const qint64 pieceSize = 64 * 1024;

quint16 u16(const unsigned char *p)
{
    return quint16(p[0] | (p[1] << 8));
}

quint32 u32(const unsigned char *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

bool idAt(const unsigned char *header, int offset, const char *id)
{
    return std::memcmp(header + offset, id, 4) == 0;
}

// Samples louder than the threshold among `count` little-endian 16-bit samples.
qint64 loudSamples(const unsigned char *bytes, qint64 count)
{
    // Whole blocks of samples, so that the compiler can look at many at once.
    qint64 loud = 0;
    const qint64 block = 4096;
    for (qint64 start = 0; start < count; start += block) {
        const qint64 n = std::min(block, count - start);
        unsigned inBlock = 0;
        for (qint64 i = 0; i < n; ++i) {
            const unsigned char *p = bytes + 2 * (start + i);
            const int s = int16_t(uint16_t(p[0] | (p[1] << 8)));
            // s > 16 or s < -16, -32768 included
            inBlock += unsigned(s + silenceThreshold) > unsigned(2 * silenceThreshold);
        }
        loud += inBlock;
    }
    return loud;
}

} // namespace

WavFileInfo::WavFileInfo(const QString &path)
{
    QFile file;
    if (RegularFile::openForReading(file, path))
        examine(file);
}

WavFileInfo::WavFileInfo(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (buffer.open(QIODevice::ReadOnly))
        examine(buffer);
}

void WavFileInfo::examine(QIODevice &file)
{
    unsigned char header[headerSize];
    if (file.read(reinterpret_cast<char *>(header), headerSize) != headerSize)
        return;
    // In this order; the first that fails settles it.
    if (!idAt(header, 0, "RIFF") || !idAt(header, 8, "WAVE") || !idAt(header, 12, "fmt ")
        || !idAt(header, 36, "data") || u32(header + 16) != 16 || u16(header + 20) != 1
        || u16(header + 34) != 16 || u32(header + 24) != 16000 || u16(header + 22) != 1)
        return;
    m_valid = true;

    const quint32 dataSize = u32(header + 40);
    const quint32 sampleRate = u32(header + 24);

    // The samples the header's size stands for, in single precision, but never
    // more than the whole samples the file really holds.
    const qint64 declaredSamples = qint64(float(dataSize) * 0.5f);
    qint64 toExamine = std::min<qint64>(declaredSamples, dataSize / 2);

    qint64 loud = 0;
    QByteArray piece(int(pieceSize), Qt::Uninitialized);
    while (toExamine > 0) {
        const qint64 want = std::min<qint64>(toExamine * 2, pieceSize);
        qint64 got = 0;
        while (got < want) {
            const qint64 n = file.read(piece.data() + got, want - got);
            if (n <= 0)
                break;
            got += n;
        }
        const qint64 samples = got / 2;
        loud += loudSamples(reinterpret_cast<const unsigned char *>(piece.constData()), samples);
        toExamine -= samples;
        if (got < want)
            break; // the file ends before the data its header declares
    }

    const float rate = float(sampleRate);
    m_totalDuration = int(float(dataSize) / (rate + rate) * 1000.0f);
    m_nonSilenceDuration = int(float(loud) / rate * 1000.0f);
}
