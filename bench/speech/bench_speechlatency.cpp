// From the release of the voice-search button to the request at the speech
// service: how long the audio back end takes to close the file (release to
// the recorder's idle state) and how long the rest takes (idle state to the
// request's head at the stand-in, and to the whole upload). Real recorder, microphone of the
// run's own sound server, stand-in over HTTPS on loopback.
//
// Usage: bench_speechlatency [searches]   (under tests/isolated --net --sound)

#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "KvSpeechButton.h"
#include "Microphone.h"
#include "StandInProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int searches = argc > 1 ? atoi(argv[1]) : 20;
    const QString token = QStringLiteral("bench.token.value");
    QTemporaryDir dir;
    Microphone microphone;
    if (!microphone.start(dir.path())) {
        fprintf(stderr, "no microphone\n");
        return 1;
    }
    StandInProcess service(QStringLiteral("speech_service.py"), {"--token", token});
    if (!service.isRunning())
        return 1;
    // A tone as loud as speech: every recording is sent.
    QByteArray tone(32000, '\0');
    for (int i = 0; i < 16000; ++i)
        qToLittleEndian<qint16>(qint16((i / 8) % 2 ? 3000 : -3000), tone.data() + 2 * i);

    KvGPIButton gpi(QStringLiteral("\\\\.\\/dev/null-no-port"), 2000, 200);
    KvKbdButton kbd(2000, 200);
    KvSpeechButton button(&gpi, &kbd, service.host(), token);
    QElapsedTimer clock;
    clock.start();
    qint64 releasedAt = 0, idleAt = 0;
    bool started = false, verdict = false;
    QObject::connect(&button, &KvSpeechButton::recordingStarted, [&] { started = true; });
    QObject::connect(&button, &KvSpeechButton::recordingFinished, [&] { idleAt = clock.nsecsElapsed(); });
    QObject::connect(&button, &KvSpeechButton::recordRecognized, [&] { verdict = true; });
    QObject::connect(&button, &KvSpeechButton::recordUnrecognized, [&] { verdict = true; });
    const auto key = [&](QEvent::Type type) {
        QKeyEvent event(type, Qt::Key_F1, Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &event);
    };

    std::vector<double> closing, sending, whole;
    for (int i = 0; i < searches; ++i) {
        started = verdict = false;
        key(QEvent::KeyPress);
        if (!QTest::qWaitFor([&] { return started; }, 10000))
            return 1;
        microphone.say(tone);
        if (!QTest::qWaitFor([&] { return microphone.quiet(); }, 10000))
            return 1;
        releasedAt = clock.nsecsElapsed();
        key(QEvent::KeyRelease);
        if (!QTest::qWaitFor([&] { return verdict; }, 20000))
            return 1;
        const QJsonObject form = QJsonDocument::fromJson(service.get(QStringLiteral("/__form"))).object();
        // Both clocks are CLOCK_MONOTONIC: the stand-in's in seconds, ours
        // counted from the moment `clock` began.
        const double receivedMs = form["arrivedAt"].toDouble() * 1000.0;
        const double wholeMs = form["receivedAt"].toDouble() * 1000.0;
        const double clockStartMs = double(clock.msecsSinceReference());
        closing.push_back((idleAt - releasedAt) / 1e6);
        sending.push_back(receivedMs - clockStartMs - idleAt / 1e6);
        whole.push_back(wholeMs - clockStartMs - idleAt / 1e6);
    }
    printf("release to file closed (back end): median %.1f ms, worst %.1f ms\n", median(closing),
           *std::max_element(closing.begin(), closing.end()));
    printf("file closed to request on the wire: median %.1f ms, worst %.1f ms (%d searches)\n",
           median(sending), *std::max_element(sending.begin(), sending.end()), searches);
    printf("file closed to the whole upload received: median %.1f ms\n", median(whole));
    return 0;
}
