// Edits and saves on one thread while the scheduler starts and ends jobs on
// others; run under ThreadSanitizer, any race in the store shows up here.

#include "schedule_fixtures.h"
#include "schedule_store.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Every pass is a new minute of a Sunday's tenth hour, so one of the sixty
// entries (one per minute) comes due at each pass.
class MinutePerPassClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    bool LocalTime(time_t t, struct tm* out) override
    {
        if (gmtime_r(&t, out) == nullptr) {
            return false;
        }
        out->tm_wday = 0;
        out->tm_hour = 10;
        out->tm_min = static_cast<int>((t / 60) % 60);
        return true;
    }
};

ScheduleItem MinuteEntry(int i)
{
    char title[20];
    snprintf(title, sizeof title, "S%d", i % 60);
    return Entry(title, i % 7 == 6 ? 5 : i % 3, 10, i % 60, 1, {0, 1, 2, 3, 4, 5, 6});
}

}  // namespace

TEST(StoreStress, EditsAndSavesWhileJobsStartAndEnd)
{
    StoreRig rig;
    WriteBytes(rig.Cfg(), ScheduleFileBytes({}));
    MinutePerPassClock clock(Utc(2009, 3, 1, 10, 0));
    clock.advance_per_sleep = 60;
    clock.real_sleep_ms = 2;
    rig.script.write = "x";
    rig.script.sleep_ms = 3;
    std::atomic<int> started{0};
    std::atomic<int> ended{0};

    StoreConfig config = rig.Config();
    config.clock = &clock;
    config.start_thread = nullptr;  // the store's own detached threads
    config.start_scheduler = true;
    config.on_job_event = [&](const JobEvent& e) { (e.kind == JobEvent::kStarted ? started : ended) += 1; };
    CScheduleStore store(config);
    for (int i = 0; i < 60; ++i) {
        ScheduleItem item = MinuteEntry(i);
        store.Append(&item);
    }
    store.Load();  // an empty file: the sixty entries stay, and the scheduler starts
    ASSERT_TRUE(store.SchedulerStarted());

    int saved = 0;
    int removed = 0;
    for (int i = 0; i < 1000; ++i) {
        const int count = store.Count();
        const int index = count > 0 ? (i * 7919) % count : 0;
        ScheduleItem item = MinuteEntry(i);
        switch (i % 4) {
        case 0:
            store.Append(&item);
            break;
        case 1:
            store.Replace(index, &item);
            (void)store.At(index);
            break;
        case 2:
            removed += store.Remove(index);
            break;
        default:
            saved += store.Save();
            break;
        }
    }
    EXPECT_EQ(saved, 250);
    EXPECT_GT(removed, 0);

    // Bounded wait for the jobs the scheduler keeps starting meanwhile.
    for (int i = 0; i < 60000 && ended.load() < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rig.stop.Request();
    ASSERT_TRUE(store.Shutdown(30000));
    EXPECT_GE(started.load(), 100);
    EXPECT_EQ(started.load(), ended.load());
    EXPECT_EQ(store.RunningJobs(), 0);
    for (int i = 0; i < store.Count(); ++i) {
        EXPECT_EQ(store.At(i).recording, 0) << i;
    }
    ASSERT_EQ(store.Save(), 1);
    EXPECT_EQ(SizeOf(rig.Cfg()), 88 + 584 * static_cast<int64_t>(store.Count()));
}
