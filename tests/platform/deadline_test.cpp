// The time limits of a recording, on a clock the test sets.

#include "clock.h"
#include "deadline.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// These tests move a hand-set clock around a RecordingDeadline and compare every answer with a
// table of worked values. SetClock gives its one ms field as boot time, so time passes only when a
// test assigns to it. Each row becomes one test, which builds the deadline at kStartMs, then moves
// the clock by elapsed_ms and asks its questions. The order matters, because the limits count from
// the reading at construction.
class SetClock : public IClock {
public:
    int64_t ms = 0;
    time_t Now() override { return static_cast<time_t>(ms / 1000); }
    bool LocalTime(time_t, struct tm*) override { return false; }
    void SleepMs(int) override {}
    int64_t BootTimeMs() override { return ms; }
};

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
// Not zero, so an answer that counted from boot instead of from the start of the recording would
// not match the table.
constexpr int64_t kStartMs = 5000000;  // the boot-time reading when the recording begins

struct Case {
    const char* name;
    int64_t seconds;
    int grace_ms;
    int idle_ms;
    int64_t elapsed_ms;  // since the recording began
    bool passed;
    int ms_until;        // MsUntilDeadline(10000)
    // The smaller of the idle limit and the time left to the end of the grace, never below 0 or
    // above a day. OneMsBefore has 60000 - 59999 + 5000 = 5001, under the idle 30000;
    // IdleCapsTheWait has 35000 left, so the idle 1000 wins.
    int next_timeout_ms;
};

const Case kCases[] = {
    {"NoDeadline", 0, 5000, 30000, 999999999, false, 10000, 30000},
    {"NoDeadlineNoIdleLimit", 0, 5000, -1, 0, false, 10000, -1},
    {"JustBegun", 60, 5000, 30000, 0, false, 10000, 30000},
    {"OneMsBefore", 60, 5000, 30000, 59999, false, 1, 5001},
    {"AtTheDeadline", 60, 5000, 30000, 60000, true, 0, 5000},
    {"InsideTheGrace", 60, 5000, 30000, 63000, true, 0, 2000},
    {"PastTheGrace", 60, 5000, 30000, 70000, true, 0, 0},
    {"IdleCapsTheWait", 60, 5000, 1000, 30000, false, 10000, 1000},
    {"NoIdleLimitWaitsToTheGrace", 60, 5000, -1, 30000, false, 10000, 35000},
    {"HugeLengthNeverPasses", INT64_MAX, 5000, 30000, 99 * 365 * kDayMs, false, 10000, 30000},
    {"HugeLengthWaitsAtMostADay", INT64_MAX, 5000, -1, 0, false, 10000, static_cast<int>(kDayMs)},
};

class Deadline : public ::testing::TestWithParam<Case> {};

TEST_P(Deadline, PassesWaitsAndCaps)
{
    const Case& c = GetParam();
    SetClock clock;
    clock.ms = kStartMs;
    const RecordingDeadline d(&clock, c.seconds, c.grace_ms, c.idle_ms);
    clock.ms = kStartMs + c.elapsed_ms;
    EXPECT_EQ(d.HasDeadline(), c.seconds > 0);
    EXPECT_EQ(d.Passed(), c.passed);
    EXPECT_EQ(d.MsUntilDeadline(10000), c.ms_until);
    EXPECT_EQ(d.Next(nullptr).timeout_ms, c.next_timeout_ms);
}

INSTANTIATE_TEST_SUITE_P(Table, Deadline, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeadlineWait, CarriesBothStopSignalsAndCountsFromItsStart)
{
    SetClock clock;
    clock.ms = kStartMs;
    const RecordingDeadline d(&clock, 10, 0, -1);
    StopSignal stop;
    StopSignal wake;
    clock.ms += 4000;
    const Wait w = d.Next(&stop, &wake);
    EXPECT_EQ(w.stop, &stop);
    EXPECT_EQ(w.wake, &wake);
    // 10 s with no grace, less the 4000 ms already gone.
    EXPECT_EQ(w.timeout_ms, 6000);
    // Uncapped, the time left to the deadline itself.
    EXPECT_EQ(d.MsUntilDeadline(-1), 6000);
    // Without a clock there is no deadline, only the idle limit.
    const RecordingDeadline none(nullptr, 10, 0, 700);
    EXPECT_FALSE(none.HasDeadline());
    EXPECT_FALSE(none.Passed());
    EXPECT_EQ(none.Next(nullptr).timeout_ms, 700);
}

}  // namespace
