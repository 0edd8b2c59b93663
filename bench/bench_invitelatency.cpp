// Time from the emergency button's hold delay running out to the INVITE on
// the wire. The keyboard source's own hold timer fires; the moment its
// press-and-hold signal goes out is taken on the GUI thread, the INVITE's
// time is the capture's kernel time stamp of the packet on loopback. Both
// are the system clock.
//
// Run inside tests/isolated --net --sound; prints each run and a summary.

#include "KvEmergencyCaller.h"
#include "KvGPIButton.h"
#include "KvKbdButton.h"
#include "LineFixture.h"
#include "SipPeer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <sys/time.h>

namespace {
qint64 nowUs()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return qint64(tv.tv_sec) * 1000000 + tv.tv_usec;
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    const LineSettings line = LineSettings::load();
    SipPeer peer(line.user, line.password, QStringLiteral("decline"));
    if (!peer.start()) {
        std::fprintf(stderr, "peer did not start\n");
        return 1;
    }
    KvGPIButton gpi(QStringLiteral("\\\\.\\/nonexistent/ttyS9"), 2000, 200);
    KvKbdButton kbd(100, 200);
    QList<qint64> holdExpiredUs;
    // Connected before the caller's own connections, so it runs first.
    QObject::connect(&kbd, &KvKbdButton::group1PressAndHold, [&] { holdExpiredUs << nowUs(); });
    KvEmergencyCaller caller(&gpi, &kbd, line.user, line.password, line.registrar);
    caller.setNumber(line.number);
    QSignalSpy registration(&caller, &KvEmergencyCaller::registrationStateChanged);
    if (!registration.wait(10000)) {
        std::fprintf(stderr, "no registration\n");
        return 1;
    }
    QSignalSpy states(&caller, &KvEmergencyCaller::callStateChanged);
    QObject target;
    for (int i = 0; i < runs; ++i) {
        states.clear();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &press);
        if (!waitFor([&] { return !states.isEmpty() && states.last().first() == "DISCONNCTD"; }, 5000)) {
            std::fprintf(stderr, "call %d did not end\n", i);
            return 1;
        }
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_F2, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &release);
        QTest::qWait(50);
    }
    QTest::qWait(200);

    QList<qint64> invitesUs;
    for (const auto &m : peer.messages())
        if (m.received && m.firstLine.startsWith(QLatin1String("INVITE ")))
            invitesUs << m.wireTimeUs;
    if (invitesUs.size() != holdExpiredUs.size()) {
        std::fprintf(stderr, "%d holds but %d INVITEs on the wire\n", int(holdExpiredUs.size()), int(invitesUs.size()));
        return 1;
    }
    std::vector<double> ms;
    for (int i = 0; i < invitesUs.size(); ++i)
        ms.push_back((invitesUs[i] - holdExpiredUs[i]) / 1000.0);
    std::sort(ms.begin(), ms.end());
    auto pct = [&](double p) { return ms[std::min(ms.size() - 1, size_t(p * (ms.size() - 1) + 0.5))]; };
    std::printf("hold expiry to INVITE on the wire, %zu calls: min %.2f ms, median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                ms.size(), ms.front(), pct(0.5), pct(0.95), ms.back());
    return 0;
}
