// Missed time on a clock of the test's own: live programmes started late
// inside their windows, on-demand programmes caught up by date, retries after
// a failure, and what is left missed.

#include "history.h"
#include "missed_recordings.h"
#include "missed_time.h"
#include "schedule_file.h"
#include "schedule_fixtures.h"
#include "schedule_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

using namespace fixtures;

namespace {

// Monday 2 March 2009.
const time_t kMonday0600 = Utc(2009, 3, 2, 6, 0);

// "_2009년_03월_DD일" in UTF-8, the way the file system sees it.
std::string DateName(int month, int day)
{
    char text[64];
    snprintf(text, sizeof text, "_2009\xEB\x85\x84_%02d\xEC\x9B\x94_%02d\xEC\x9D\xBC", month, day);
    return text;
}

ScheduleItem Daily(const char* title, int32_t type, int hour, int minute, int duration)
{
    return Entry(title, type, hour, minute, duration, {0, 1, 2, 3, 4, 5, 6});
}

class CatchUp : public ::testing::Test, protected StoreRig {
protected:
    void SetUp() override
    {
        WriteBytes(Cfg(), ScheduleFileBytes({}));
        settings.mms_url_template_1 = "mms://127.0.0.11/first/fm_%02d%02d_sub.asf";
        settings.mms_url_template_2 = "mms://127.0.0.12/second/%02d%02d_b.asf";
        script.write = "data";
    }

    // The store as it starts at `now`, last run at `last_run` (0: never).
    CScheduleStore& Start(const std::vector<ScheduleItem>& items, time_t now, time_t last_run = 0)
    {
        WriteBytes(Cfg(), ScheduleFileBytes(items));
        if (last_run != 0) {
            EXPECT_TRUE(WriteLastRun(dir.Path(), last_run));
        }
        clock.now = now;
        return Reopen();
    }

    std::vector<HistoryRecord> History()
    {
        std::vector<HistoryEntry> entries;
        std::string why;
        EXPECT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
        std::vector<HistoryRecord> records;
        for (const HistoryEntry& e : entries) {
            records.push_back(e.record);
        }
        return records;
    }

    // A complete recording of the programme of that date, as an earlier run left it.
    void RecordedBefore(const char* title, int32_t type, const char* date)
    {
        RecordingHistory history(dir.Path());
        HistoryRecord r;
        r.id = NewHistoryId(clock.Now());
        r.kind = "scheduled";
        r.title = title;
        r.type = type;
        r.date = date;
        std::string why;
        ASSERT_TRUE(history.Started(r, &why)) << why;
        RecordingOutcome complete;
        complete.status = RecordingOutcome::Status::kComplete;
        SetHistoryOutcome(complete, 4, 0, &r);
        ASSERT_TRUE(history.Ended(r, &why)) << why;
    }
};

std::vector<std::string> Described(const std::vector<Occurrence>& occurrences)
{
    std::vector<std::string> lines;
    for (const Occurrence& o : occurrences) {
        lines.push_back(DescribeMissedRecordings({o.when}));
    }
    return lines;
}

// The scheduler's first pass, as a table: what it records at once, and what
// the notice at start says.
struct StartCase {
    const char* name;
    ScheduleItem item;
    time_t last_run;  // 0: no MmsScheduler.lastrun
    time_t now;
    bool catch_up;
    bool late_start;
    std::vector<std::string> want_calls;  // "source seconds file" of each recording
    std::vector<std::string> want_kinds;  // of the history lines
    std::vector<std::string> want_missed;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class CatchUpAtStart : public CatchUp, public ::testing::WithParamInterface<StartCase> {};

TEST_P(CatchUpAtStart, RecordsWhatCanStillBeRecorded)
{
    const StartCase& c = GetParam();
    settings.catch_up = c.catch_up;
    settings.late_start = c.late_start;
    Start({c.item}, c.now, c.last_run);
    const MissedTimePlan notice = Store().MissedRecordings();
    EXPECT_EQ(Described(notice.missed), c.want_missed);
    EXPECT_EQ(PassAt(c.now), static_cast<int>(c.want_calls.size()));
    std::vector<std::string> calls;
    for (const RecordCall& call : script.Calls()) {
        calls.push_back(call.source + " " + std::to_string(call.seconds) + " " +
                        call.path.substr(dir.Path().size() + 1));
    }
    EXPECT_EQ(calls, c.want_calls);
    std::vector<std::string> kinds;
    for (const HistoryRecord& r : History()) {
        kinds.push_back(r.kind);
    }
    EXPECT_EQ(kinds, c.want_kinds);
    EXPECT_EQ(Store().At(0).recording, 0);
    EXPECT_EQ(notice.catch_ups.size() + notice.late_starts.size(), c.want_calls.size())
        << "the notice and the first pass disagree";
}

const time_t kNoLastRun = 0;

INSTANTIATE_TEST_SUITE_P(
    Cases, CatchUpAtStart,
    ::testing::Values(
        StartCase{"InsideALiveWindow", Daily("Live", 0, 6, 0, 60), kNoLastRun, kMonday0600 + 10 * 60, true, true,
                  {"127.0.0.1 3000 Live" + DateName(3, 2) + ".mp3"}, {"late"}, {}},
        StartCase{"InsideALiveWindowThatBeganBeforeMidnight", Daily("Night", 0, 23, 30, 60), kNoLastRun,
                  Utc(2009, 3, 2, 0, 10, 30), true, true, {"127.0.0.1 1170 Night" + DateName(3, 1) + ".mp3"},
                  {"late"}, {}},
        StartCase{"AfterALiveWindow", Daily("Live", 0, 6, 0, 60), kMonday0600 - 3600, kMonday0600 + 70 * 60, true,
                  true, {}, {}, {"Live 2009-03-02 06:00\n"}},
        StartCase{"InsideALiveWindowWithLateStartOff", Daily("Live", 0, 6, 0, 60), kMonday0600 - 3600,
                  kMonday0600 + 10 * 60, true, false, {}, {}, {"Live 2009-03-02 06:00\n"}},
        StartCase{"AMissedOnDemandProgramme", Daily("Ondemand", 2, 6, 0, 20), kMonday0600 - 3600,
                  kMonday0600 + 70 * 60, true, true,
                  {"mms://127.0.0.12/second/0302_b.asf 1200 Ondemand" + DateName(3, 2) + ".asf"}, {"catch-up"}, {}},
        StartCase{"AMissedOnDemandProgrammeWithCatchUpOff", Daily("Ondemand", 2, 6, 0, 20), kMonday0600 - 3600,
                  kMonday0600 + 70 * 60, false, true, {}, {}, {"Ondemand 2009-03-02 06:00\n"}},
        StartCase{"BothOff", Daily("Ondemand", 1, 6, 0, 20), kMonday0600 - 3600, kMonday0600 + 10 * 60, false,
                  false, {}, {}, {"Ondemand 2009-03-02 06:00\n"}},
        // A type that no recorder has is neither caught up nor started late.
        StartCase{"AnUnknownType", Daily("Five", 5, 6, 0, 60), kMonday0600 - 3600, kMonday0600 + 10 * 60, true, true,
                  {}, {}, {"Five 2009-03-02 06:00\n"}},
        // Only the last week is looked at.
        StartCase{"AMonthAway", Entry("Weekly", 1, 6, 0, 20, {0}), kMonday0600 - 30 * 86400, kMonday0600 + 3600,
                  true, true,
                  {"mms://127.0.0.11/first/fm_0302_sub.asf 1200 Weekly" + DateName(3, 2) + ".asf"}, {"catch-up"},
                  {}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(CatchUp, TwoMissedDaysWithOneCompleteInTheHistoryFetchTheOther)
{
    RecordedBefore("Daily", 1, "2009-02-28");
    Start({Daily("Daily", 1, 6, 0, 20)}, kMonday0600 - 3600, kMonday0600 - 3600 - 48 * 3600);
    EXPECT_EQ(PassAt(kMonday0600 - 3600), 1);
    const auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].source, "mms://127.0.0.11/first/fm_0301_sub.asf");
    EXPECT_EQ(calls[0].path, dir.File("Daily" + DateName(3, 1) + ".asf"));
    EXPECT_EQ(calls[0].seconds, 20 * 60);
    EXPECT_EQ(PassAt(kMonday0600 - 3599), 0) << "caught up once";
}

std::vector<std::string> SortedSources(const std::vector<RecordCall>& calls, size_t from)
{
    std::vector<std::string> sources;
    for (size_t i = from; i < calls.size(); ++i) {
        sources.push_back(calls[i].source);
    }
    std::sort(sources.begin(), sources.end());
    return sources;
}

// One catch-up at a time from one server, the oldest first; another server's
// goes on beside it, and so do the regular recordings of the same schedules.
TEST_F(CatchUp, OneAtATimePerServerOldestFirst)
{
    Start({Daily("First", 1, 6, 0, 20), Daily("Early", 1, 5, 0, 20), Daily("Second", 2, 6, 0, 20)}, kMonday0600,
          kMonday0600 - 25 * 3600);
    EXPECT_EQ(PassAt(kMonday0600), 4);
    EXPECT_EQ(SortedSources(script.Calls(), 0), (std::vector<std::string>{
                                                    "mms://127.0.0.11/first/fm_0301_sub.asf",  // First of Sunday
                                                    "mms://127.0.0.11/first/fm_0302_sub.asf",  // First, due now
                                                    "mms://127.0.0.12/second/0301_b.asf",      // Second of Sunday
                                                    "mms://127.0.0.12/second/0302_b.asf",      // Second, due now
                                                }));
    EXPECT_EQ(PassAt(kMonday0600 + 1), 1);
    EXPECT_EQ(SortedSources(script.Calls(), 4), (std::vector<std::string>{"mms://127.0.0.11/first/fm_0302_sub.asf"}))
        << "Early of Monday 05:00 comes after First of Sunday";
    int catch_ups = 0;
    for (const HistoryRecord& r : History()) {
        catch_ups += r.kind == "catch-up" ? 1 : 0;
    }
    EXPECT_EQ(catch_ups, 3);
    EXPECT_EQ(PassAt(kMonday0600 + 2), 0);
}

// While running: a forward jump of the clock is missed time, a backward one
// is not, and nothing is caught up twice.
TEST_F(CatchUp, ClockJumpsWhileRunning)
{
    const time_t five = kMonday0600 - 3600;
    Start({Daily("Ondemand", 1, 6, 0, 20), Daily("Over", 0, 6, 30, 30), Daily("Live", 0, 7, 30, 60)}, five);
    EXPECT_EQ(PassAt(five), 0);
    EXPECT_EQ(PassAt(five + 1), 0);
    EXPECT_EQ(PassAt(five + 3 * 3600), 2) << "three hours ahead";
    const auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 2u);
    std::vector<std::string> got = {calls[0].source + " " + std::to_string(calls[0].seconds),
                                    calls[1].source + " " + std::to_string(calls[1].seconds)};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"127.0.0.1 1800", "mms://127.0.0.11/first/fm_0302_sub.asf 1200"}));
    EXPECT_EQ(Problems(), (std::vector<std::string>{
                              "missed while the machine slept or the clock jumped: Over 2009-03-02 06:30"}));

    EXPECT_EQ(PassAt(five), 0) << "three hours back";
    EXPECT_EQ(PassAt(five + 1), 0);
    EXPECT_EQ(PassAt(five + 3 * 3600 + 60), 1) << "ahead again: only the live programme";
    EXPECT_EQ(script.Calls().back().source, "127.0.0.1");
    EXPECT_EQ(script.Calls().back().seconds, 29 * 60);
}

// The machine slept: the boot-time clock moved on while the wall clock was
// held, so nothing came due, but a live window entered meanwhile starts late.
class SleepingClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    int64_t BootTimeMs() override { return boot_ms.load(); }
    std::atomic<int64_t> boot_ms{0};
};

TEST_F(CatchUp, AFailedOnDemandProgrammeIsFetchedAgainThreeTimesWithItsDate)
{
    script.result = -1;
    const time_t due = Utc(2009, 3, 1, 23, 55);
    Start({Daily("Night", 1, 23, 55, 10)}, due - 1);
    EXPECT_EQ(PassAt(due), 1);
    EXPECT_EQ(PassAt(due + 60), 0);
    EXPECT_EQ(PassAt(due + 10 * 60 - 1), 0) << "not before ten minutes";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(PassAt(due + attempt * 10 * 60), 1) << attempt;
        EXPECT_EQ(PassAt(due + attempt * 10 * 60 + 1), 0) << attempt;
    }
    EXPECT_EQ(PassAt(due + 40 * 60), 0) << "three times at most";
    const auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].source, "mms://127.0.0.11/first/fm_0301_sub.asf") << i;
        const std::string numbered = i == 0 ? "" : "_" + std::to_string(i + 1);
        EXPECT_EQ(calls[i].path, dir.File("Night" + DateName(3, 1) + numbered + ".asf")) << i;
    }
    const auto history = History();
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].kind, "scheduled");
    for (size_t i = 1; i < history.size(); ++i) {
        EXPECT_EQ(history[i].kind, "catch-up");
        EXPECT_EQ(history[i].date, "2009-03-01");
    }
}

TEST_F(CatchUp, APartialOnDemandProgrammeIsFetchedAgainAndAPartialLiveOneIsNot)
{
    script.status = RecordingOutcome::Status::kPartial;
    Start({Daily("Ondemand", 1, 6, 0, 20), Daily("Live", 0, 6, 0, 20)}, kMonday0600);
    EXPECT_EQ(PassAt(kMonday0600), 2);
    EXPECT_EQ(PassAt(kMonday0600 + 1), 0) << "a partial recording holds media: not restarted in its minute";
    // The history holds the partial recording, which is not a complete one.
    script.status = RecordingOutcome::Status::kComplete;
    for (int minute = 1; minute <= 21; ++minute) {
        EXPECT_EQ(PassAt(kMonday0600 + minute * 60), minute == 10 ? 1 : 0)
            << "the on-demand programme ten minutes later, complete then; never the live one: " << minute;
    }
    const auto calls = script.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].source, "mms://127.0.0.11/first/fm_0302_sub.asf");
    const auto history = History();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[2].kind, "catch-up");
    EXPECT_EQ(std::count_if(history.begin(), history.end(), [](const HistoryRecord& r) { return r.outcome == "partial"; }),
              2);
}

TEST_F(CatchUp, NoRetryOnceTheProgrammeIsCompleteOrWithCatchUpOff)
{
    script.result = -1;
    Start({Daily("Ondemand", 1, 6, 0, 20), Daily("Live", 0, 6, 0, 20)}, kMonday0600);
    EXPECT_EQ(PassAt(kMonday0600), 2);
    script.result = 0;
    EXPECT_EQ(PassAt(kMonday0600 + 1), 2) << "restarted inside its minute, and complete";
    for (int minute = 1; minute <= 11; ++minute) {
        EXPECT_EQ(PassAt(kMonday0600 + minute * 60), 0)
            << "already complete; a live programme is never fetched again: " << minute;
    }

    settings.catch_up = false;
    script.result = -1;
    Start({Daily("Other", 1, 7, 0, 20)}, kMonday0600 + 3600);
    EXPECT_EQ(PassAt(kMonday0600 + 3600), 1);
    EXPECT_EQ(PassAt(kMonday0600 + 3600 + 10 * 60 + 5), 0);
}

// A pass skipped the minute 06:00: 80 s went by on the wall clock, which is
// no gap, but the boot-time clock saw the machine asleep for 20 minutes.
TEST_F(CatchUp, ASuspendSeenOnTheBootTimeClockIsMissedTime)
{
    struct Case {
        const char* name;
        int64_t boot_ms_later;
        int want_jobs;
    } cases[] = {
        {"asleep", 20 * 60 * 1000, 1},
        {"awake: a skipped minute starts nothing", 80 * 1000, 0},
    };
    for (const Case& c : cases) {
        TempDir folder;
        RecorderScript calls;
        SleepingClock sleeping(kMonday0600 - 10);
        StoreConfig config = Config();
        config.dir = folder.Path();
        config.clock = &sleeping;
        config.factory = FakeFactory(&calls);
        WriteBytes(folder.File("MmsScheduler.cfg"), ScheduleFileBytes({Daily("Ondemand", 1, 6, 0, 20)}));
        CScheduleStore sleeper(config);
        sleeper.Load();
        sleeper.RunPass();
        EXPECT_EQ(threads.JoinAll(), 0) << c.name;
        sleeping.now = kMonday0600 + 70;
        sleeping.boot_ms = c.boot_ms_later;
        sleeper.RunPass();
        EXPECT_EQ(threads.JoinAll(), c.want_jobs) << c.name;
        for (const RecordCall& call : calls.Calls()) {
            EXPECT_EQ(call.source, "mms://127.0.0.11/first/fm_0302_sub.asf") << c.name;
        }
    }
}

}  // namespace

// Counts the local times looked up, so that a plan's cost shows without a clock on the wall.
class CountingClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    bool LocalTime(time_t t, struct tm* out) override
    {
        ++lookups;
        return FakeClock::LocalTime(t, out);
    }
    int64_t lookups = 0;
};

// The plan of a week of missed time over the longest list the file holds:
// its cost follows the enabled schedules and the days, not every schedule's
// every minute, and a stop request leaves it unfinished.
TEST(MissedTimePlan, FollowsTheEnabledSchedulesAndTheStopRequest)
{
    constexpr size_t kLongest = (kMaxScheduleFileSize - kConfigHeaderSize) / kScheduleItemSize;
    ASSERT_EQ(kLongest, 100000u);
    const time_t now = Utc(2009, 3, 9, 12, 0);
    const time_t week_ago = now - 7 * 24 * 3600;
    struct Case {
        const char* name;
        int32_t type;
        int32_t enabled;
        time_t last_run;
        bool stop;
        size_t late_starts;
    };
    const Case cases[] = {
        {"disabled live, the longest length", 0, 0, week_ago, false, 0},
        {"enabled live, the longest length", 0, 1, now - 60, false, kLongest},
        {"enabled on demand, stopped", 1, 1, week_ago, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleItem item = Daily("Long", c.type, 10, 0, INT32_MAX);
        item.enabled = c.enabled;
        const std::vector<ScheduleItem> items(kLongest, item);
        CountingClock clock(now);
        StopSignal stop;
        if (c.stop) {
            stop.Request();
        }
        const MissedTimePlan plan = PlanMissedTime(items, c.last_run, now, Settings{}, {}, clock, stop);
        EXPECT_EQ(plan.late_starts.size(), c.late_starts);
        EXPECT_TRUE(plan.catch_ups.empty());
        EXPECT_TRUE(plan.missed.empty());
        EXPECT_LE(clock.lookups, 2 * 7 * 24 * 60) << "the minutes of a week, each looked up at most twice";
    }
}
