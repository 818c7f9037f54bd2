// The seams between the store's parts: the output names the job host holds
// for its running jobs, the count of jobs it waits for, and the entries the
// scheduler claims from the list, which stay valid until it releases them.

#include "job_host.h"
#include "schedule_fixtures.h"
#include "schedule_list.h"
#include "settings_source.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// "_2009년_03월_03일" in UTF-8, the way the file system sees it.
const std::string kDate0303 = "_2009\xEB\x85\x84_03\xEC\x9B\x94_03\xEC\x9D\xBC";

// Each call builds an equal order, so two jobs made from it want the same output name and the host
// has to tell them apart.
JobOrder CatchUpOfZ()
{
    JobOrder order;
    order.item = Entry("Z", 1, 6, 0, 1, {1});
    return order;
}

class Host : public ::testing::Test, protected StoreRig {
protected:
    // The body runs before the members are destroyed, so the jobs still in held are deleted while
    // the host they came from exists. A job that was run has deleted itself and must have been
    // taken out of held first.
    ~Host() override
    {
        for (IRunnable* job : held) {
            delete job;
        }
        for (int fd : fds) {
            close(fd);
        }
    }

    // The address template is set before Config() is called. The hook takes the place of thread
    // creation: it keeps the job and answers 0, which the host takes as started, so a job runs
    // only when a test calls Run().
    StoreConfig HostConfig()
    {
        settings.mms_url_template_1 = "mms://127.0.0.11/first/fm_%02d%02d_sub.asf";
        StoreConfig c = Config();
        c.start_thread = [this](IRunnable* job) {
            held.push_back(job);
            return 0;
        };
        return c;
    }

    // What a job asks first: the plan of the catch-up for 3 March 2009.
    JobPlan Prepared()
    {
        JobPlan plan;
        std::string problem;
        EXPECT_TRUE(host.Prepare(CatchUpOfZ(), 2009, 3, 3, &plan, &problem)) << problem;
        EXPECT_GE(plan.fd, 0);
        // Noted here so that the destructor closes the descriptor of a plan whose job the test
        // never ends.
        fds.push_back(plan.fd);
        return plan;
    }
    // A job started (and held) that has prepared its plan.
    JobPlan Begin()
    {
        EXPECT_TRUE(host.Start(CatchUpOfZ()));
        return Prepared();
    }
    // The job's end: its file closed, then the host told.
    void End(const JobPlan& plan)
    {
        close(plan.fd);
        // Taken off the list because the number may be given to another file once it is closed,
        // and the destructor would then close that one. The plan must come from Prepared(), since
        // the find has to succeed.
        fds.erase(std::find(fds.begin(), fds.end(), plan.fd));
        host.Ended(CatchUpOfZ(), plan.name, RecordingOutcome{});
    }

    // Name("_2.asf") gives "Z_2009년_03월_03일_2.asf": the title, the date and then the suffix.
    std::string Name(const std::string& suffix) { return "Z" + kDate0303 + suffix; }

    std::vector<IRunnable*> held;  // started, never run
    std::vector<int> fds;          // of the plans made here
    // The order of the members matters: fixed_settings and host are built from config, and host
    // also takes the list, so it is declared last and destroyed first.
    StoreConfig config = HostConfig();
    CSettingsSource fixed_settings{"", config.settings};
    CScheduleList list{dir.Path(), {}};
    // Does nothing unless a test sets it; a test can use it to look at the host from inside the
    // end callback.
    std::function<void()> on_end = [] {};
    int ends = 0;
    CJobHost host{config, fixed_settings, list, [this](const JobOrder&, const RecordingOutcome&) {
                      ++ends;
                      on_end();
                  }};
};

TEST_F(Host, TwoRunningJobsOfOneNameGetTwoFilesAndAnEndedJobsNameIsFreeAgain)
{
    const JobPlan first = Begin();
    const JobPlan second = Begin();
    EXPECT_EQ(first.name, Name(".asf"));
    EXPECT_EQ(second.name, Name("_2.asf")) << "the first job holds its name, though its file is empty";
    EXPECT_EQ(second.wanted, first.wanted);
    EXPECT_EQ(second.path, dir.File(second.name));
    std::string claimed_in_hook;
    // Prepare is called again while Ended is still running, so the host must have given up the
    // name and must accept the call by the time it reports the end. The plan made here is never
    // ended and keeps "_2.asf".
    on_end = [&] { claimed_in_hook = Prepared().name; };
    End(second);
    EXPECT_EQ(claimed_in_hook, Name("_2.asf")) << "the name is free before the scheduler hears of the end";
    // Without this reset the end of the first job would claim ".asf" inside the hook, and the
    // check below would get another name.
    on_end = [] {};
    End(first);
    EXPECT_EQ(Prepared().name, Name(".asf"));
    EXPECT_EQ(ends, 2);
}

TEST_F(Host, ARenamedFileHoldsItsNewNameAndFreesTheOld)
{
    const JobPlan first = Begin();
    std::string problem;
    ASSERT_EQ(host.RenameOutput(first, first.name, ".ts", &problem), Name(".ts")) << problem;
    EXPECT_EQ(Prepared().name, Name(".asf")) << "the old name is free";
    // The plan made just above still holds ".asf", so this one has a different name, and its
    // renaming then meets the ".ts" held by the first.
    const JobPlan other = Prepared();
    EXPECT_EQ(host.RenameOutput(other, other.name, ".ts", &problem), Name("_2.ts")) << "the new one is held";
}

TEST_F(Host, ThePlanCarriesTheLimitsOfTheSettings)
{
    config.settings.min_free_mb = 64;
    config.settings.max_kbit_per_s = 320;
    // A source and a host of their own, built after the limits were changed, so that the plans
    // below come from these settings.
    CSettingsSource limited{"", config.settings};
    CJobHost limited_host{config, limited, list, [](const JobOrder&, const RecordingOutcome&) {}};
    JobOrder web = CatchUpOfZ();
    web.item.type = 3;
    SetScheduleUrl("http://127.0.0.11/live.mp3", &web.item);
    for (const JobOrder& order : {CatchUpOfZ(), web}) {
        JobPlan plan;
        std::string problem;
        ASSERT_TRUE(limited_host.Prepare(order, 2009, 3, 3, &plan, &problem)) << problem;
        // These plans do not go through Prepared(), so their descriptors are handed to the
        // destructor here.
        fds.push_back(plan.fd);
        EXPECT_EQ(plan.limits.min_free_mb, 64);
        // An MMS stream comes at its own rate; only a web stream is bound.
        EXPECT_EQ(plan.limits.max_kbit_per_s, order.item.type == 3 ? 320 : 0);
    }
}

TEST_F(Host, RunningJobsCountFromTheStartToTheEnd)
{
    ASSERT_TRUE(host.Start(CatchUpOfZ()));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(host.RunningJobs(), 1);
    // A wait of 0 ms only asks: false while a job is counted, true once none is.
    EXPECT_FALSE(host.WaitForJobs(0));
    IRunnable* job = held[0];
    // Cleared before the run, as the destructor would otherwise delete the job a second time.
    held.clear();
    job->Run();  // records with the fake recorder, ends, and deletes itself
    EXPECT_EQ(host.RunningJobs(), 0);
    EXPECT_TRUE(host.WaitForJobs(0));
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(script.Calls().size(), 1u);
    EXPECT_EQ(script.Calls()[0].source.rfind("mms://127.0.0.11/first/fm_", 0), 0u) << script.Calls()[0].source;

    // Changed after the host was built, so the test relies on the host seeing it at the next
    // start. A start that fails leaves no job counted and reports no end, so ends stays at 1.
    config.start_thread = [](IRunnable*) { return -1; };
    EXPECT_FALSE(host.Start(CatchUpOfZ()));
    EXPECT_EQ(host.RunningJobs(), 0);
    EXPECT_EQ(ends, 1);
}

std::string TitleOf(const ScheduleItem& item)
{
    return std::string(item.title, TitleEnd(item));
}

// Works on the list alone, with the tests in the scheduler's place: they claim entries, let the
// file change underneath and release them.
class List : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteBytes(Cfg(), ScheduleFileBytes({Entry("A", 0, 6, 0, 5, {0}), Entry("B", 0, 7, 0, 5, {0})}));
        ASSERT_EQ(list.Read(), "");
    }

    std::string Cfg() const { return dir.File("MmsScheduler.cfg"); }

    // Replaces the file as another editor does, and lets the list follow it.
    void ReplaceFile(const std::vector<ScheduleItem>& items)
    {
        ASSERT_TRUE(WriteBytes(Cfg() + ".other", ScheduleFileBytes(items)));
        // The rename puts the finished file in place in one step, so the list cannot meet one half
        // written.
        ASSERT_EQ(rename((Cfg() + ".other").c_str(), Cfg().c_str()), 0);
        list.FollowFile();
    }

    // Claim asks the function about entries and takes those it answers true for; the second
    // argument, the minute of completion, plays no part here.
    std::vector<ScheduleEntry*> ClaimTitled(const char* title)
    {
        return list.Claim([title](const ScheduleItem& item, int64_t) { return TitleOf(item) == title; });
    }

    TempDir dir;
    CScheduleList list{dir.Path(), {}};
};

TEST_F(List, AClaimedEntryIsMarkedUntilReleasedAndIsNotClaimedTwice)
{
    const int64_t before = list.Generation();
    const std::vector<ScheduleEntry*> claimed = ClaimTitled("B");
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_EQ(list.At(1).recording, 1);
    EXPECT_GT(list.Generation(), before);
    EXPECT_TRUE(ClaimTitled("B").empty());
    EXPECT_EQ(list.ClaimAt(1, list.At(1)), nullptr) << "recording already";
    EXPECT_EQ(list.Release(claimed[0], 42).recording, 1) << "the record as it was while claimed";
    EXPECT_EQ(list.At(1).recording, 0);
    int64_t seen = 0;
    // Answering false claims nothing, so this call only reads the minute that Release stored for
    // "B"; for other titles seen keeps its value.
    list.Claim([&seen](const ScheduleItem& item, int64_t completed) {
        seen = TitleOf(item) == "B" ? completed : seen;
        return false;
    });
    EXPECT_EQ(seen, 42) << "the minute a complete job ended in";
}

TEST_F(List, ClaimAtTakesOnlyTheEntryThePlanWasMadeFrom)
{
    const ScheduleItem a = list.At(0);
    // "A" moves from index 0 to 1, so an index remembered from before the change now points at
    // "C".
    ReplaceFile({Entry("C", 0, 8, 0, 5, {0}), a});
    EXPECT_EQ(list.ClaimAt(0, a), nullptr) << "another schedule is at 0 now";
    EXPECT_EQ(list.ClaimAt(5, a), nullptr) << "past the end";
    ScheduleEntry* entry = list.ClaimAt(1, a);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(TitleOf(list.ItemOf(entry)), "A");
    // Released without a minute, as for a job that did not end complete.
    list.Release(entry, std::nullopt);
}

TEST_F(List, AClaimedEntryThatLeavesTheListStaysUntilReleased)
{
    const std::vector<ScheduleEntry*> claimed = ClaimTitled("A");
    ASSERT_EQ(claimed.size(), 1u);
    ReplaceFile({Entry("C", 0, 8, 0, 5, {0})});
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(TitleOf(list.At(0)), "C");
    EXPECT_EQ(list.At(0).recording, 0);
    EXPECT_EQ(TitleOf(list.ItemOf(claimed[0])), "A") << "kept aside for its job";
    // The entry is no longer in the list, yet Release still returns its record, and the count
    // below shows that it is not put back.
    EXPECT_EQ(TitleOf(list.Release(claimed[0], std::nullopt)), "A");
    EXPECT_EQ(list.Count(), 1);
}

}  // namespace
