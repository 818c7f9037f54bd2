// A recording job against a host of the test's own: everything the job has to
// say goes through the host, and the host hears the end of every job.

#include "history.h"
#include "output_names.h"
#include "recording_job.h"
#include "schedule_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;

namespace {

// Sunday 1 March 2009.
const time_t kSunday = Utc(2009, 3, 1, 10, 0);

class FakeHost : public IJobHost {
public:
    bool Prepare(const JobOrder& order, int year, int month, int day, JobPlan* plan, std::string* problem) override
    {
        prepared_entry = order.entry;
        date = {year, month, day};
        if (!prepare_problem.empty() || !prepare_ok) {
            *problem = prepare_problem;
            return false;
        }
        plan->item = Entry("\xB3\xEC\xC8\xAD", 0, 10, 0, 2, {6});
        plan->source = "127.0.0.10";
        plan->name = "out.mp3";
        plan->path = folder + "/out.mp3";
        plan->limits.min_free_mb = 64;
        plan->limits.max_kbit_per_s = 320;
        plan->settings.after_recording = after_recording;
        if (claim) {
            std::string why;
            EXPECT_EQ(ClaimOutputFile(folder, plan->name, {}, &plan->name, &plan->fd, &why), 0) << why;
        }
        return true;
    }
    std::unique_ptr<IRecorder> MakeRecorder(const JobPlan& plan) override
    {
        asked_type = plan.item.type;
        return factory ? factory(plan.item.type, plan.settings) : nullptr;
    }
    // Renames the file to rename_to as told, or refuses with rename_problem.
    std::string RenameOutput(const JobPlan& plan, const std::string& name, const std::string& extension,
                             std::string* problem) override
    {
        renames.push_back(name + " " + extension);
        if (rename_to.empty()) {
            *problem = rename_problem;
            return "";
        }
        EXPECT_EQ(rename((folder + "/" + name).c_str(), (folder + "/" + rename_to).c_str()), 0);
        EXPECT_EQ(plan.name, "out.mp3");
        return rename_to;
    }
    void Announce(const JobEvent& event) override { events.push_back(event); }
    std::string Folder() const override { return folder; }
    void Report(const std::string& problem) override { problems.push_back(problem); }
    void Ended(const JobOrder& order, const std::string& name, const RecordingOutcome& outcome) override
    {
        ended.push_back({order.entry, name, order.minute, outcome});
        marked_at_end = !mark.empty() && access(mark.c_str(), F_OK) == 0;
    }
    void Finished() override
    {
        finished = static_cast<int>(ended.size());
        marked_at_finish = !mark.empty() && access(mark.c_str(), F_OK) == 0;
    }

    struct End {
        ScheduleEntry* entry;
        std::string name;
        int64_t minute;
        RecordingOutcome outcome;
    };
    bool prepare_ok = true;
    int finished = -1;  // how many Ended calls came before Finished
    std::string after_recording;  // the plan's setting
    std::string mark;             // a file the after-recording command makes
    bool marked_at_end = false;
    bool marked_at_finish = false;
    std::string prepare_problem;
    std::string folder = "/nonexistent";  // where the plan's file and the history are
    bool claim = false;                    // the file is claimed as the store claims it
    RecorderFactory factory;
    std::string rename_to;       // empty: RenameOutput refuses
    std::string rename_problem;  // and says this
    std::vector<std::string> renames;  // "NAME EXTENSION" of each call
    ScheduleEntry* prepared_entry = nullptr;
    std::vector<int> date;
    int32_t asked_type = -1;
    std::vector<JobEvent> events;
    std::vector<std::string> problems;
    std::vector<End> ended;
};

// Never dereferenced by the job: it only hands the entry back.
ScheduleEntry* const kEntry = reinterpret_cast<ScheduleEntry*>(0x1000);

JobOrder ScheduledOrder()
{
    JobOrder order;
    order.entry = kEntry;
    order.minute = 42;
    return order;
}

void RunJob(FakeHost& host, IClock& clock, const JobOrder& order = ScheduledOrder())
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    (new CRecordingJob(host, clock, order))->Run();  // deletes itself
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the job prints nothing itself";
}

TEST(RecordingJob, RecordsThePlanAndTellsTheHostTheOutcome)
{
    FakeClock clock(kSunday);
    RecorderScript script;
    const test_support::TempDir dir;
    FakeHost host;
    host.folder = dir.Path();
    host.factory = FakeFactory(&script);
    RunJob(host, clock);
    EXPECT_EQ(host.prepared_entry, kEntry);
    EXPECT_EQ(host.date, (std::vector<int>{2009, 3, 1}));
    ASSERT_EQ(script.Calls().size(), 1u);
    EXPECT_EQ(script.Calls()[0].source, "127.0.0.10");
    EXPECT_EQ(script.Calls()[0].seconds, 120);
    EXPECT_EQ(script.Calls()[0].path, dir.File("out.mp3"));
    EXPECT_EQ(script.Calls()[0].limits.min_free_mb, 64);
    EXPECT_EQ(script.Calls()[0].limits.max_kbit_per_s, 320);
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
    EXPECT_EQ(host.finished, 1);
}

// The entry is idle again before the after-recording command runs, and the
// job ends after it.
TEST(RecordingJob, TheEntryIsIdleWhileTheAfterRecordingCommandRuns)
{
    FakeClock clock(kSunday);
    RecorderScript script;
    script.write = "data";
    const test_support::TempDir dir;
    FakeHost host;
    host.folder = dir.Path();
    host.factory = FakeFactory(&script);
    host.mark = dir.File("out.mp3.done");
    host.after_recording = "touch {file}.done";
    RunJob(host, clock);
    ASSERT_EQ(host.ended.size(), 1u);
    EXPECT_FALSE(host.marked_at_end);
    EXPECT_EQ(host.finished, 1);
    EXPECT_TRUE(host.marked_at_finish);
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
        // The history cannot be written there: one line, and the job goes on.
        {"no recorder for the type", true, "",
         {"cannot write the history /nonexistent/MmsScheduler.history: No such file or directory",
          "no recorder for type 0 is built in; /nonexistent/out.mp3 is not recorded"},
         2, "out.mp3"},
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
        EXPECT_EQ(host.finished, 1) << c.name;
        EXPECT_EQ(host.ended[0].name, c.want_ended_name) << c.name;
        EXPECT_EQ(host.ended[0].outcome.status, RecordingOutcome::Status::kFailed) << c.name;
        if (c.want_events == 2) {
            EXPECT_FALSE(host.events[1].NotFailed()) << c.name;
        }
    }
}

// Every recording the job makes is two lines of the history, and a file it
// wrote nothing into is gone; one that holds data stays.
TEST(RecordingJob, WritesTheHistoryAndLeavesNoEmptyFile)
{
    struct Case {
        const char* name;
        std::string write;
        int result;
        bool file_stays;
        const char* outcome;
    };
    const Case cases[] = {
        {"complete", "data", 0, true, "complete"},
        {"failed without data", "", -1, false, "failed"},
        {"failed after data", "da", -1, true, "failed"},
    };
    for (const Case& c : cases) {
        const test_support::TempDir dir;
        FakeClock clock(kSunday);
        RecorderScript script;
        script.write = c.write;
        script.result = c.result;
        FakeHost host;
        host.folder = dir.Path();
        host.claim = true;
        host.factory = FakeFactory(&script);
        RunJob(host, clock);
        EXPECT_TRUE(host.problems.empty()) << c.name;
        struct stat st {};
        EXPECT_EQ(lstat(dir.File("out.mp3").c_str(), &st) == 0, c.file_stays) << c.name;
        ASSERT_EQ(host.events.size(), 2u) << c.name;
        EXPECT_EQ(host.events[1].bytes, static_cast<int64_t>(c.write.size())) << c.name;

        std::vector<HistoryEntry> entries;
        std::string why;
        ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
        ASSERT_EQ(entries.size(), 1u) << c.name;
        const HistoryRecord& r = entries[0].record;
        EXPECT_TRUE(entries[0].ended) << c.name;
        EXPECT_EQ(r.kind, "scheduled");
        EXPECT_EQ(r.title, "\xEB\x85\xB9\xED\x99\x94");
        EXPECT_EQ(r.type, 0);
        EXPECT_EQ(r.date, "2009-03-01");
        EXPECT_EQ(r.source, "127.0.0.10");
        EXPECT_EQ(r.file, dir.File("out.mp3"));
        EXPECT_EQ(r.start, IsoLocalTime(kSunday));
        EXPECT_EQ(r.end, IsoLocalTime(kSunday));
        EXPECT_EQ(r.bytes, static_cast<int64_t>(c.write.size())) << c.name;
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        const std::string text = test_support::ReadText(dir.File(kHistoryFileName));
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
        EXPECT_EQ(text.rfind("started\t", 0), 0u) << text;
    }
}

// A catch-up or a late start records its programme's date and length and
// says so in the history and in its events.
TEST(RecordingJob, AnOrderWithADateAndLengthRecordsThose)
{
    const test_support::TempDir dir;
    FakeClock clock(kSunday);
    RecorderScript script;
    FakeHost host;
    host.folder = dir.Path();
    host.factory = FakeFactory(&script);
    JobOrder order;
    order.kind = "catch-up";
    order.year = 2009;
    order.month = 2;
    order.day = 27;
    order.seconds = 3000;
    RunJob(host, clock, order);
    EXPECT_EQ(host.date, (std::vector<int>{2009, 2, 27}));
    ASSERT_EQ(script.Calls().size(), 1u);
    EXPECT_EQ(script.Calls()[0].seconds, 3000);
    EXPECT_EQ(host.events.size(), 2u);
    std::vector<HistoryEntry> entries;
    std::string why;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.kind, "catch-up");
    EXPECT_EQ(entries[0].record.date, "2009-02-27");
    ASSERT_EQ(host.ended.size(), 1u);
    EXPECT_EQ(host.ended[0].entry, nullptr);
}

}  // namespace

// A recorder that chooses its file's extension: the job asks its host to
// rename the file, and from then on the new name is the one the end event,
// the history, the empty-file clean-up and the host's Ended see.
TEST(RecordingJob, TheRecorderChoosesTheExtension)
{
    struct Case {
        const char* name;
        std::string rename_to;       // what the host renames to; "" refuses
        std::string rename_problem;  // the host's reason when it refuses
        std::string write;
        std::vector<std::string> want_problems;
        std::string want_name;  // the file's name at the end
        bool file_stays;
    };
    const std::vector<Case> cases = {
        {"renamed", "out.ts", "", "data", {}, "out.ts", true},
        {"renamed, nothing written", "out.ts", "", "", {}, "out.ts", false},
        {"refused", "", "cannot rename out.mp3: why", "data",
         {"cannot rename out.mp3: why; the recording keeps its name"}, "out.mp3", true},
        {"the extension it has", "", "", "data", {}, "out.mp3", true},
    };
    for (const Case& c : cases) {
        const test_support::TempDir dir;
        FakeClock clock(kSunday);
        RecorderScript script;
        script.write = c.write;
        script.extension = ".ts";
        FakeHost host;
        host.folder = dir.Path();
        host.claim = true;
        host.factory = FakeFactory(&script);
        host.rename_to = c.rename_to;
        host.rename_problem = c.rename_problem;
        RunJob(host, clock);
        EXPECT_EQ(host.renames, (std::vector<std::string>{"out.mp3 .ts"})) << c.name;
        EXPECT_EQ(host.problems, c.want_problems) << c.name;
        ASSERT_EQ(script.Calls().size(), 1u) << c.name;
        EXPECT_EQ(script.Calls()[0].renamed, c.rename_to.empty() ? "" : dir.File(c.rename_to)) << c.name;
        const std::vector<std::string> want_names =
            c.file_stays ? std::vector<std::string>{"MmsScheduler.cfg.lock", "MmsScheduler.history", c.want_name}
                         : std::vector<std::string>{"MmsScheduler.cfg.lock", "MmsScheduler.history"};
        EXPECT_EQ(Names(dir.Path()), want_names) << c.name;
        ASSERT_EQ(host.events.size(), 2u) << c.name;
        EXPECT_EQ(host.events[0].path, dir.File("out.mp3")) << c.name << ": the start is announced before";
        EXPECT_EQ(host.events[1].path, dir.File(c.want_name)) << c.name;
        EXPECT_EQ(host.events[1].bytes, static_cast<int64_t>(c.write.size())) << c.name;
        ASSERT_EQ(host.ended.size(), 1u) << c.name;
        EXPECT_EQ(host.ended[0].name, c.want_name) << c.name << ": the host frees the name the file has";
        std::vector<HistoryEntry> entries;
        std::string why;
        ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(entries[0].record.file, dir.File(c.want_name)) << c.name;
    }
}
