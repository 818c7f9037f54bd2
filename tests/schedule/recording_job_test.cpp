// A recording job against a host of the test's own: everything the job has to
// say goes through the host, and the host hears the end of every job.

#include "recording_job.h"
#include "schedule_fixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Sunday 1 March 2009.
const time_t kSunday = Utc(2009, 3, 1, 10, 0);

class FakeHost : public IJobHost {
public:
    bool Prepare(ScheduleEntry* entry, int year, int month, int day, JobPlan* plan, std::string* problem) override
    {
        prepared_entry = entry;
        date = {year, month, day};
        if (!prepare_problem.empty() || !prepare_ok) {
            *problem = prepare_problem;
            return false;
        }
        plan->item = Entry("\xB3\xEC\xC8\xAD", 0, 10, 0, 2, {6});
        plan->source = "127.0.0.10";
        plan->name = "out.mp3";
        plan->path = "/nonexistent/out.mp3";
        return true;
    }
    std::unique_ptr<IRecorder> MakeRecorder(int32_t type) override
    {
        asked_type = type;
        return factory ? factory(type) : nullptr;
    }
    void Announce(const JobEvent& event) override { events.push_back(event); }
    void Report(const std::string& problem) override { problems.push_back(problem); }
    void Ended(ScheduleEntry* entry, const std::string& name, int64_t minute, const RecordingOutcome& outcome) override
    {
        ended.push_back({entry, name, minute, outcome});
    }

    struct End {
        ScheduleEntry* entry;
        std::string name;
        int64_t minute;
        RecordingOutcome outcome;
    };
    bool prepare_ok = true;
    std::string prepare_problem;
    RecorderFactory factory;
    ScheduleEntry* prepared_entry = nullptr;
    std::vector<int> date;
    int32_t asked_type = -1;
    std::vector<JobEvent> events;
    std::vector<std::string> problems;
    std::vector<End> ended;
};

// Never dereferenced by the job: it only hands the entry back.
ScheduleEntry* const kEntry = reinterpret_cast<ScheduleEntry*>(0x1000);

void RunJob(FakeHost& host, IClock& clock)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    (new CRecordingJob(host, clock, kEntry, 42))->Run();  // deletes itself
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the job prints nothing itself";
}

TEST(RecordingJob, RecordsThePlanAndTellsTheHostTheOutcome)
{
    FakeClock clock(kSunday);
    RecorderScript script;
    FakeHost host;
    host.factory = FakeFactory(&script);
    RunJob(host, clock);
    EXPECT_EQ(host.prepared_entry, kEntry);
    EXPECT_EQ(host.date, (std::vector<int>{2009, 3, 1}));
    ASSERT_EQ(script.Calls().size(), 1u);
    EXPECT_EQ(script.Calls()[0].source, "127.0.0.10");
    EXPECT_EQ(script.Calls()[0].seconds, 120);
    EXPECT_EQ(script.Calls()[0].path, "/nonexistent/out.mp3");
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(host.events[0].kind, JobEvent::kStarted);
    EXPECT_EQ(host.events[0].title, "\xEB\x85\xB9\xED\x99\x94");
    EXPECT_EQ(host.events[1].kind, JobEvent::kEnded);
    EXPECT_EQ(host.events[1].outcome.status, RecordingOutcome::Status::kComplete);
    EXPECT_TRUE(host.problems.empty());
    ASSERT_EQ(host.ended.size(), 1u);
    EXPECT_EQ(host.ended[0].entry, kEntry);
    EXPECT_EQ(host.ended[0].name, "out.mp3");
    EXPECT_EQ(host.ended[0].minute, 42);
    EXPECT_EQ(host.ended[0].outcome.status, RecordingOutcome::Status::kComplete);
}

struct RefusalCase {
    const char* name;
    bool prepare_ok;
    std::string prepare_problem;
    std::vector<std::string> want_problems;
    size_t want_events;
    std::string want_ended_name;  // the claimed name comes back to be freed
};

TEST(RecordingJob, ProblemsGoToTheHostAndTheJobStillEnds)
{
    const std::vector<RefusalCase> cases = {
        {"no free name", false, "no free file name: x_999.mp3 is taken as well",
         {"no free file name: x_999.mp3 is taken as well; nothing is recorded"}, 0, ""},
        {"type without a source", false, "", {}, 0, ""},
        {"no recorder for the type", true, "",
         {"no recorder for type 0 is built in; /nonexistent/out.mp3 is not recorded"}, 2, "out.mp3"},
    };
    for (const RefusalCase& c : cases) {
        FakeClock clock(kSunday);
        FakeHost host;
        host.prepare_ok = c.prepare_ok;
        host.prepare_problem = c.prepare_problem;
        RunJob(host, clock);
        EXPECT_EQ(host.problems, c.want_problems) << c.name;
        EXPECT_EQ(host.events.size(), c.want_events) << c.name;
        ASSERT_EQ(host.ended.size(), 1u) << c.name;
        EXPECT_EQ(host.ended[0].name, c.want_ended_name) << c.name;
        EXPECT_EQ(host.ended[0].outcome.status, RecordingOutcome::Status::kFailed) << c.name;
        if (c.want_events == 2) {
            EXPECT_FALSE(host.events[1].Complete()) << c.name;
        }
    }
}

}  // namespace
