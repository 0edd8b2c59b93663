// What one health write costs: the drawing state is written on every frame.
#include "KvBusStopStateNotifier.h"

#include <QCoreApplication>
#include <QVariant>

#include <benchmark/benchmark.h>

static void setDrawState(benchmark::State &state)
{
    KvBusStopStateNotifier notifier;
    int value = 0;
    for (auto _ : state) {
        notifier.setDrawState(value);
        benchmark::DoNotOptimize(notifier);
        ++value;
    }
}
BENCHMARK(setDrawState);

// Through the property system, as a QML property write reaches it.
static void writeDrawStateProperty(benchmark::State &state)
{
    KvBusStopStateNotifier notifier;
    const QVariant one(1);
    for (auto _ : state)
        notifier.setProperty("drawState", one);
}
BENCHMARK(writeDrawStateProperty);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
