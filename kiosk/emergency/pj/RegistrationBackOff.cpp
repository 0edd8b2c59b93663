/*
 * Computes the randomised, doubling wait before a failed registration is tried again. Each object
 * counts its own failures in a row, and process-wide test values, when non-zero, replace the base
 * and the cap.
 */
#include "RegistrationBackOff.h"

#include <algorithm>
#include <atomic>
#include <random>

namespace pj {

namespace {

std::atomic<RegistrationBackOff::Wait::rep> testBase{0};
std::atomic<RegistrationBackOff::Wait::rep> testCap{0};

double uniformFraction()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

} // namespace

constexpr RegistrationBackOff::Wait RegistrationBackOff::baseWait;
constexpr RegistrationBackOff::Wait RegistrationBackOff::maxWait;

RegistrationBackOff::RegistrationBackOff(std::function<double()> fraction)
    : m_fraction(fraction ? std::move(fraction) : uniformFraction)
{
}

RegistrationBackOff::Wait RegistrationBackOff::nextWait()
{
    const Wait base = testBase != 0 ? Wait(testBase.load()) : baseWait;
    const Wait cap = testCap != 0 ? Wait(testCap.load()) : maxWait;
    // Doubling stops at the cap, long before the count could overflow.
    Wait full = base;
    for (int i = 0; i < m_failures && full < cap; ++i)
        full *= 2;
    full = std::min(full, cap);
    // Once the cap is reached the count stops growing, so every later wait stays at the cap.
    if (full < cap)
        ++m_failures;
    // A fraction of 0.4 gives a share of 0.7: on the second failure in a row, full is 60 s and the
    // wait is 42 s.
    const double share = 0.5 + 0.5 * std::clamp(m_fraction(), 0.0, 1.0);
    return Wait(static_cast<Wait::rep>(static_cast<double>(full.count()) * share));
}

void RegistrationBackOff::reset()
{
    m_failures = 0;
}

void RegistrationBackOff::setTimingForTests(Wait base, Wait cap)
{
    testBase = base.count();
    testCap = cap.count();
}

} // namespace pj
