#include "missed_recordings.h"
#include "schedule_fixtures.h"
#include "schedule_store.h"

#include <gtest/gtest.h>

namespace {

using fixtures::FakeClock;
using fixtures::StoreRig;
using fixtures::Utc;

// 21 December 2026 is a Monday.
const time_t kMonday0500 = Utc(2026, 12, 21, 5, 0);
const time_t kMonday0730 = Utc(2026, 12, 21, 7, 30);

std::vector<std::string> Lines(const std::vector<MissedRecording>& missed)
{
    std::vector<std::string> lines;
    std::string text = DescribeMissedRecordings(missed);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

std::vector<std::string> Lines(const std::vector<Occurrence>& occurrences)
{
    std::vector<MissedRecording> missed;
    for (const Occurrence& o : occurrences) {
        missed.push_back(o.when);
    }
    return Lines(missed);
}

std::vector<std::string> Lines(const std::vector<LateStart>& late)
{
    std::vector<std::string> lines;
    std::vector<MissedRecording> missed;
    for (const LateStart& l : late) {
        missed.push_back(l.occurrence.when);
    }
    std::string text = DescribeMissedRecordings(missed);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

TEST(MissedRecordings, StoreNamesTheDefaultsThatCameDueWhileStopped)
{
    StoreRig rig;
    ASSERT_TRUE(WriteLastRun(rig.dir.Path(), kMonday0500));
    rig.clock.now = kMonday0730;
    const MissedTimePlan plan = rig.Store().MissedRecordings();
    EXPECT_EQ(Lines(plan.missed), (std::vector<std::string>{"Orvan_Drill 2026-12-21 05:40", "Ketrim 2026-12-21 06:00",
                                                            "Zonami 2026-12-21 07:00"}));
    // 07:20 for 20 minutes is still on at 07:30: it starts late.
    EXPECT_EQ(Lines(plan.late_starts), (std::vector<std::string>{"Pelurin 2026-12-21 07:20"}));
    EXPECT_TRUE(plan.catch_ups.empty());
}

TEST(MissedRecordings, NothingWithoutAKnownLastRun)
{
    StoreRig rig;
    rig.clock.now = kMonday0730;
    const MissedTimePlan plan = rig.Store().MissedRecordings();
    EXPECT_TRUE(plan.missed.empty());
    EXPECT_TRUE(plan.catch_ups.empty());
    EXPECT_EQ(Lines(plan.late_starts), (std::vector<std::string>{"Pelurin 2026-12-21 07:20"}));

    fixtures::WriteBytes(rig.dir.File(kLastRunFileName), {'x', '\n'});
    time_t when = 0;
    EXPECT_FALSE(ReadLastRun(rig.dir.Path(), &when));
}

TEST(MissedRecordings, Window)
{
    FakeClock clock;
    std::vector<ScheduleItem> items = {
        fixtures::Entry("Daily", 0, 6, 0, 20, {0, 1, 2, 3, 4, 5, 6}),
        fixtures::Entry("SundayOnly", 1, 6, 0, 20, {6}),
        fixtures::Entry("Off", 0, 6, 0, 20, {0}),
        fixtures::Entry("Late", 0, 7, 30, 20, {0}),  // the minute of the start: the scheduler takes it
        fixtures::Entry("Early", 0, 5, 0, 20, {0}),  // the last running minute: it was started then
    };
    items[2].enabled = 0;
    struct Case {
        const char* name;
        time_t last;
        time_t now;
        size_t expected;
    } cases[] = {
        {"monday morning", kMonday0500, kMonday0730, 1},
        {"clock went back", kMonday0730, kMonday0500, 0},
        {"a month away: only the last week counts", kMonday0730 - 30 * 86400, kMonday0730, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindMissedRecordings(items, c.last, c.now, clock).size(), c.expected) << c.name;
    }
}

TEST(MissedRecordings, SchedulerNotesTheTimeItRuns)
{
    StoreRig rig;
    rig.clock.now = kMonday0730;
    rig.clock.advance_per_sleep = 61;
    StoreConfig config = rig.Config();
    config.start_scheduler = true;
    {
        CScheduleStore store(config);
        store.Load();
        for (int i = 0; i < 2000 && rig.clock.sleeps.load() < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        rig.stop.Request();
    }
    time_t when = 0;
    ASSERT_TRUE(ReadLastRun(rig.dir.Path(), &when));
    EXPECT_GE(when, kMonday0730 + 61);
    EXPECT_FALSE(fixtures::Exists(rig.dir.File(std::string(kLastRunFileName) + ".tmp")));
}

}  // namespace
