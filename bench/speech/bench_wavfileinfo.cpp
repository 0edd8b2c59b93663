// The recording check on a 20 s recording (640 KB, half of it speech): the
// file is read from the page cache and every sample is looked at.

#include "WavBytes.h"
#include "WavFileInfo.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Silence and speech by turns, half a second each.
QByteArray twentySeconds()
{
    QByteArray data;
    for (int half = 0; half < 40; ++half)
        data += WavBytes::samples(8000, half % 2 ? qint16(1500 - half * 20) : qint16(half % 5 - 2));
    return WavBytes::wav(data);
}

void BM_WavFileInfo20s(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(twentySeconds());
    out.close();
    int speech = 0;
    for (auto _ : state) {
        const WavFileInfo info(path);
        speech = info.nonSilenceDuration();
        benchmark::DoNotOptimize(speech);
    }
    state.counters["nonSilenceMs"] = speech;
}
BENCHMARK(BM_WavFileInfo20s)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
