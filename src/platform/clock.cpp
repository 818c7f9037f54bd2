#include "clock.h"

#include <chrono>
#include <thread>

time_t SystemClock::Now()
{
    return time(nullptr);
}

bool SystemClock::LocalTime(time_t t, struct tm* out)
{
    return localtime_r(&t, out) != nullptr;
}

void SystemClock::SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

IClock& DefaultClock()
{
    static SystemClock clock;
    return clock;
}
