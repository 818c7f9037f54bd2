#pragma once

#include <cstdint>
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
    // Milliseconds on the boot-time clock, which goes on while the machine
    // sleeps: recordings count their deadlines on it, so one that spans a
    // suspend still ends with its programme.
    virtual int64_t BootTimeMs() = 0;
};

class SystemClock : public IClock {
public:
    time_t Now() override;
    bool LocalTime(time_t t, struct tm* out) override;
    void SleepMs(int ms) override;
    int64_t BootTimeMs() override;
};

IClock& DefaultClock();
