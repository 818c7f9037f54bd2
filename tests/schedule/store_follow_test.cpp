// The store following its file: a file replaced by another editor is taken
// up by the next pass while running jobs go on with the entries they hold,
// a file that cannot be used is reported once and the list stays; and the
// edits that read the file again under the edit lock.

#include "schedule_fixtures.h"
#include "schedule_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace fixtures;

namespace {

// prefix and a number ("s12"), appended: g++ 12 warns falsely of "s" + text at -O3.
std::string Named(const char* prefix, int i)
{
    std::string name = prefix;
    name += std::to_string(i);
    return name;
}

const time_t kSunday10 = Utc(2009, 3, 1, 10, 0);  // Sunday 1 March 2009, 10:00

std::string Title(const ScheduleItem& item)
{
    return std::string(item.title, TitleEnd(item));
}

std::vector<std::string> Titles(CScheduleStore& store)
{
    std::vector<std::string> titles;
    for (int i = 0; i < store.Count(); ++i) {
        titles.push_back(Title(store.At(i)));
    }
    return titles;
}

class Follow : public ::testing::Test, protected StoreRig {
protected:
    void SetUp() override
    {
        clock.now = kSunday10;
        WriteBytes(Cfg(), ScheduleFileBytes({Entry("Live", 0, 10, 0, 5, {6})}));
    }

    // Replaces the file as another editor does: a new file renamed over it.
    void Replace(const std::vector<ScheduleItem>& items)
    {
        ASSERT_TRUE(WriteBytes(Cfg() + ".other", ScheduleFileBytes(items)));
        ASSERT_EQ(rename((Cfg() + ".other").c_str(), Cfg().c_str()), 0);
    }

    // Starts the recording of "Live" and leaves it running until Finish.
    void StartLive()
    {
        recording_may_end = std::make_unique<StopSignal>();
        script.wait_for = recording_may_end.get();
        script.write = "audio";
        Store().RunPass();
        ASSERT_EQ(Store().At(0).recording, 1);
        // The job's thread runs on its own: wait (bounded) until it records.
        for (int i = 0; i < 10000 && script.Calls().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(script.Calls().size(), 1u);
    }

    void Finish()
    {
        recording_may_end->Request();
        threads.JoinAll();
    }

    std::unique_ptr<StopSignal> recording_may_end;
};

TEST_F(Follow, AReplacedFileIsTheNewListAndTheStoresOwnWritesAreNoChange)
{
    const int64_t before = Store().Generation();
    ASSERT_EQ(Store().EditAppend(Entry("Mine", 0, 11, 0, 5, {6})), 1);
    const int64_t after_edit = Store().Generation();
    clock.now = kSunday10 + 3600 * 5;  // nothing is due
    Store().RunPass();
    EXPECT_EQ(Store().Generation(), after_edit) << "the store's own write was taken for another editor's";
    EXPECT_GT(after_edit, before);

    Replace({Entry("One", 0, 6, 0, 5, {0}), Entry("Two", 1, 7, 0, 5, {1})});
    Store().RunPass();
    EXPECT_EQ(Titles(Store()), (std::vector<std::string>{"One", "Two"}));
    EXPECT_GT(Store().Generation(), after_edit);
    EXPECT_TRUE(Problems().empty());
}

// A running recording whose schedule the new file removes, edits or keeps.
TEST_F(Follow, ARunningRecordingGoesOnWithTheEntryItStartedFrom)
{
    struct Case {
        const char* name;
        std::vector<ScheduleItem> next;
        int still_marked;  // the index marked recording in the new list, or -1
    };
    const ScheduleItem other = Entry("Other", 0, 12, 0, 5, {6});
    const std::vector<Case> cases = {
        {"removed", {other}, -1},
        {"renamed", {Entry("Renamed", 0, 11, 0, 9, {6}), other}, -1},
        {"longer", {other, Entry("Live", 0, 10, 0, 9, {6})}, 1},
        {"kept", {Entry("Live", 0, 10, 0, 5, {6}), other}, 0},
        // Edited in place while it records, still due in this minute: the same schedule.
        {"renamed in place", {Entry("Renamed", 0, 10, 0, 5, {6})}, 0},
        {"all but the start changed in place", {Entry("Renamed", 1, 10, 0, 9, {6, 0})}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        script.calls.clear();
        Reopen();
        Forget();
        StartLive();
        Replace(c.next);
        clock.now = kSunday10 + 1;
        Store().RunPass();  // takes the new file; starts nothing a second time
        ASSERT_EQ(Store().Count(), static_cast<int>(c.next.size()));
        for (int i = 0; i < Store().Count(); ++i) {
            EXPECT_EQ(Store().At(i).recording, i == c.still_marked ? 1 : 0) << i;
        }
        EXPECT_EQ(script.Calls().size(), 1u);
        EXPECT_EQ(EndedJobs(), 0);
        clock.now = kSunday10 + 2;
        Finish();
        EXPECT_EQ(EndedJobs(), 1);
        ASSERT_EQ(script.Calls().size(), 1u);
        EXPECT_EQ(script.Calls()[0].seconds, 5 * 60) << "the old settings";
        EXPECT_EQ(Store().RunningJobs(), 0);
        for (int i = 0; i < Store().Count(); ++i) {
            EXPECT_EQ(Store().At(i).recording, 0) << i;
        }
        // Ended complete in its minute: a schedule still in the list is not started again in it.
        clock.now = kSunday10 + 3;
        Store().RunPass();
        EXPECT_EQ(threads.JoinAll(), 0);
        EXPECT_EQ(script.Calls().size(), 1u);
    }
}

TEST_F(Follow, AFileThatCannotBeUsedIsReportedOnceAndTheListStays)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& cfg)> spoil;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"missing", [](const std::string& cfg) { unlink(cfg.c_str()); }, "it is not there"},
        {"a folder",
         [](const std::string& cfg) {
             unlink(cfg.c_str());
             mkdir(cfg.c_str(), 0755);
         },
         "not a regular file"},
        {"bad header", [](const std::string& cfg) { WriteBytes(cfg, std::vector<uint8_t>(88, 0x11)); },
         "header is not a schedule file's"},
        {"too large",
         [](const std::string& cfg) {
             WriteBytes(cfg, ScheduleFileBytes({}));
             ASSERT_EQ(truncate(cfg.c_str(), static_cast<off_t>(kMaxScheduleFileSize + 1)), 0);
         },
         "larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rmdir(Cfg().c_str());
        SetUp();
        Forget();
        clock.now = kSunday10 + 3600;
        ASSERT_EQ(Reopen().Count(), 1);
        c.spoil(Cfg());
        const auto names = Names(dir.Path());
        const int64_t generation = Store().Generation();
        Store().RunPass();
        Store().RunPass();
        const std::vector<std::string> problems = Problems();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(c.says), std::string::npos) << problems[0];
        EXPECT_NE(problems[0].find("the schedules in use are kept"), std::string::npos) << problems[0];
        EXPECT_EQ(Titles(Store()), std::vector<std::string>{"Live"});
        EXPECT_EQ(Store().Generation(), generation);
        EXPECT_EQ(Names(dir.Path()), names) << "nothing is written";
        // A good file again is taken up.
        unlink(Cfg().c_str());
        rmdir(Cfg().c_str());
        Replace({Entry("Back", 0, 6, 0, 5, {0})});
        Store().RunPass();
        EXPECT_EQ(Titles(Store()), std::vector<std::string>{"Back"});
    }
}

TEST_F(Follow, AnEditOfAnEntryThatChangedMeanwhileIsRefusedAndShowsTheFile)
{
    ASSERT_EQ(Store().Count(), 1);
    const ScheduleItem shown = Store().At(0);
    Replace({Entry("Other", 0, 6, 0, 5, {0}), Entry("Live", 0, 10, 0, 5, {6})});
    const auto before = ReadAll(Cfg());
    EXPECT_EQ(Store().EditReplace(0, shown, Entry("Mine", 0, 8, 0, 5, {0})), -1);
    EXPECT_EQ(Store().EditRemove(0, shown), -1);
    EXPECT_EQ(ReadAll(Cfg()), before);
    EXPECT_EQ(Titles(Store()), (std::vector<std::string>{"Other", "Live"}));
    // The entry it was is found where the list now shows it.
    EXPECT_EQ(Store().EditReplace(1, shown, Entry("Mine", 0, 8, 0, 5, {0})), 1);
    EXPECT_EQ(Store().EditRemove(0, Store().At(0)), 1);
    EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes({Entry("Mine", 0, 8, 0, 5, {0})}));
    EXPECT_TRUE(Problems().empty());
}

// The file removed while the list is shown: the next edit writes the list as
// it is shown, with its change, and the edits after it go on.
TEST_F(Follow, AnEditAfterTheFileWasRemovedWritesItAgain)
{
    const ScheduleItem live = Entry("Live", 0, 10, 0, 5, {6});
    const ScheduleItem mine = Entry("Mine", 0, 8, 0, 5, {0});
    struct Case {
        const char* name;
        std::function<int(CScheduleStore&)> edit;
        std::vector<ScheduleItem> file;
    };
    const std::vector<Case> cases = {
        {"append", [&](CScheduleStore& s) { return s.EditAppend(mine); }, {live, mine}},
        {"replace", [&](CScheduleStore& s) { return s.EditReplace(0, live, mine); }, {mine}},
        {"remove", [&](CScheduleStore& s) { return s.EditRemove(0, live); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Reopen();
        Forget();
        ASSERT_EQ(unlink(Cfg().c_str()), 0);
        EXPECT_EQ(c.edit(Store()), 1) << ProblemText();
        EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes(c.file));
        EXPECT_EQ(Store().EditAppend(live), 1) << ProblemText();
        std::vector<ScheduleItem> after = c.file;
        after.push_back(live);
        EXPECT_EQ(ReadAll(Cfg()), ScheduleFileBytes(after));
        EXPECT_TRUE(Problems().empty()) << ProblemText();
    }
}

TEST_F(Follow, EditsOfTwoStoresAtTheSameMomentAllLand)
{
    constexpr int kEach = 50;
    Store();
    StoreConfig config;
    config.dir = dir.Path();
    config.start_scheduler = false;
    CScheduleStore second(config);
    second.Load();
    auto add = [](CScheduleStore* s, const char* prefix) {
        for (int i = 0; i < kEach; ++i) {
            const std::string title = prefix + std::to_string(i);
            EXPECT_EQ(s->EditAppend(Entry(title.c_str(), 0, 6, 0, 5, {0})), 1);
        }
    };
    std::thread a(add, &Store(), "a");
    std::thread b(add, &second, "b");
    a.join();
    b.join();
    std::vector<ScheduleItem> items;
    ASSERT_EQ(ReadScheduleFileAgain(dir.Path(), &items), "");
    ASSERT_EQ(items.size(), 1u + 2 * kEach);
    std::vector<std::string> titles;
    for (const auto& item : items) {
        titles.push_back(Title(item));
    }
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(std::count(titles.begin(), titles.end(), Named("a", i)), 1) << i;
        EXPECT_EQ(std::count(titles.begin(), titles.end(), Named("b", i)), 1) << i;
    }
}

}  // namespace
