// The wait before a failed registration of the emergency line is tried
// again: its start, its doubling, its cap, its spread and its new start after
// a success, with the product's numbers.

#include "pj/RegistrationBackOff.h"

#include <QtTest>

#include <chrono>

using namespace std::chrono;
using pj::RegistrationBackOff;

class RegistrationBackOffTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void waitsDoubleUpToTheCap_data();
    void waitsDoubleUpToTheCap();
    void successStartsAgain();
    void waitsSpreadOverHalfToAll();
    void testTiming();
};

void RegistrationBackOffTest::init()
{
    // The product's numbers: nothing set for tests.
    RegistrationBackOff::setTimingForTests(milliseconds(0), milliseconds(0));
}

void RegistrationBackOffTest::waitsDoubleUpToTheCap_data()
{
    // The random share of each wait, held at either end of its range.
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("share");
    QTest::newRow("shortest") << 0.0 << 0.5;
    QTest::newRow("longest") << 1.0 << 1.0;
}

void RegistrationBackOffTest::waitsDoubleUpToTheCap()
{
    QFETCH(double, fraction);
    QFETCH(double, share);
    RegistrationBackOff backOff([fraction] { return fraction; });
    const QList<int> fullSeconds = {30, 60, 120, 240, 480, 960, 1800, 1800, 1800};
    for (int i = 0; i < fullSeconds.size(); ++i)
        QCOMPARE(backOff.nextWait().count(), qint64(fullSeconds.at(i) * 1000 * share));
    // However long the outage, the wait stays at the cap.
    for (int i = 0; i < 10000; ++i)
        backOff.nextWait();
    QCOMPARE(backOff.nextWait().count(), qint64(1800 * 1000 * share));
}

void RegistrationBackOffTest::successStartsAgain()
{
    RegistrationBackOff backOff([] { return 1.0; });
    for (int i = 0; i < 5; ++i)
        backOff.nextWait();
    backOff.reset();
    QCOMPARE(backOff.nextWait(), milliseconds(seconds(30)));
    QCOMPARE(backOff.nextWait(), milliseconds(seconds(60)));
}

void RegistrationBackOffTest::waitsSpreadOverHalfToAll()
{
    // The random share of the waits of many kiosks that failed together: all
    // between half and all of 30 s, some near either end.
    RegistrationBackOff backOff;
    qint64 shortest = 30000, longest = 0;
    for (int i = 0; i < 1000; ++i) {
        backOff.reset();
        const qint64 wait = backOff.nextWait().count();
        QVERIFY2(wait >= 15000 && wait <= 30000, qPrintable(QString::number(wait)));
        shortest = qMin(shortest, wait);
        longest = qMax(longest, wait);
    }
    QVERIFY2(shortest < 16500 && longest > 28500, qPrintable(QStringLiteral("%1 to %2 ms").arg(shortest).arg(longest)));
}

void RegistrationBackOffTest::testTiming()
{
    RegistrationBackOff backOff([] { return 1.0; });
    RegistrationBackOff::setTimingForTests(seconds(2), seconds(4));
    QCOMPARE(backOff.nextWait(), milliseconds(seconds(2)));
    QCOMPARE(backOff.nextWait(), milliseconds(seconds(4)));
    QCOMPARE(backOff.nextWait(), milliseconds(seconds(4)));
}

QTEST_GUILESS_MAIN(RegistrationBackOffTest)
#include "tst_registrationbackoff.moc"
