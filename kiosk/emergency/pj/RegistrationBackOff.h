#pragma once
// The wait before a failed registration is tried again: 30 s after the first
// failure in a row, doubling with each further one up to 30 min, each wait
// taken at random between half and all of that value so that kiosks that
// lost their registrar together do not all come back at the same moment; a
// success starts it again from 30 s.

#include <chrono>
#include <functional>

namespace pj {

class RegistrationBackOff
{
public:
    using Wait = std::chrono::milliseconds;

    static constexpr Wait baseWait = std::chrono::seconds(30);
    static constexpr Wait maxWait = std::chrono::minutes(30);

    // fraction: a value in [0, 1) drawn anew for each wait; by default a
    // uniform random number.
    explicit RegistrationBackOff(std::function<double()> fraction = {});

    // A registration has failed: the wait before the next attempt.
    Wait nextWait();
    // A registration has succeeded.
    void reset();

    // Tests only: another base and cap, so that a test sees several waits
    // within its time (zero for the product's own). Holds for every back-off
    // of the process from the next wait on; the product never calls it.
    static void setTimingForTests(Wait base, Wait cap);

private:
    std::function<double()> m_fraction;
    int m_failures = 0;
};

} // namespace pj
