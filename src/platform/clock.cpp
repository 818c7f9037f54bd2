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

int64_t SystemClock::BootTimeMs()
{
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
