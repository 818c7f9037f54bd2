#pragma once

#include <ctime>

// The wall clock, local time and sleeping, behind one interface so that tests
// can run the scheduler on a clock of their own.
class IClock {
public:
    virtual ~IClock() = default;
    virtual time_t Now() = 0;
    // Local broken-down time of t; false when it cannot be determined.
    virtual bool LocalTime(time_t t, struct tm* out) = 0;
    virtual void SleepMs(int ms) = 0;
};

class SystemClock : public IClock {
public:
    time_t Now() override;
    bool LocalTime(time_t t, struct tm* out) override;
    void SleepMs(int ms) override;
};

IClock& DefaultClock();
