// The store following its settings file: a changed MmsScheduler.conf is used
// from the next recording on, a running recording keeps the settings it
// started with, and each version's problems are reported once.

#include "schedule_fixtures.h"
#include "history.h"
#include "schedule_store.h"
#include "settings.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

const time_t kSunday10 = Utc(2009, 3, 1, 10, 0);  // Sunday 1 March 2009, 10:00

class SettingsFollow : public ::testing::Test, protected StoreRig {
protected:
    void SetUp() override
    {
        clock.now = kSunday10;
        settings_file = dir.File("MmsScheduler.conf");
        WriteConf("radio_server_address = 127.0.0.20\n");
        WriteBytes(Cfg(), ScheduleFileBytes({Entry("Live", 0, 10, 0, 5, {6}), Entry("Next", 0, 10, 1, 5, {6})}));
        factory = [this](int32_t type, const Settings& given) -> std::unique_ptr<IRecorder> {
            std::lock_guard<std::mutex> g(m_made_lock);
            made_with.push_back(given.radio_server_address);
            return std::make_unique<FakeRecorder>(&script, type);
        };
    }

    // As an editor saves: a new file renamed over the old one.
    void WriteConf(const std::string& text)
    {
        const std::string temp = settings_file + ".new";
        ASSERT_TRUE(WriteBytes(temp, {text.begin(), text.end()}));
        ASSERT_EQ(rename(temp.c_str(), settings_file.c_str()), 0);
    }

    std::vector<std::string> MadeWith()
    {
        std::lock_guard<std::mutex> g(m_made_lock);
        return made_with;
    }

    // Waits (bounded) until n recordings have started.
    void WaitForCalls(size_t n)
    {
        for (int i = 0; i < 10000 && script.Calls().size() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(script.Calls().size(), n);
    }

    int Count(const std::string& problem)
    {
        const std::vector<std::string> lines = Problems();
        return static_cast<int>(std::count(lines.begin(), lines.end(), problem));
    }

    std::vector<std::string> made_with;

private:
    std::mutex m_made_lock;
};

TEST_F(SettingsFollow, TheNextRecordingUsesTheChangedServerWhileARunningOneKeepsItsOwn)
{
    StopSignal may_end;
    script.wait_for = &may_end;
    script.write = "audio";
    Store().RunPass();  // 10:00: Live starts and records until may_end
    WaitForCalls(1);

    WriteConf("# moved\nradio_server_address = 127.0.0.21\n");
    clock.now = kSunday10 + 1;
    Store().RunPass();  // reads the file again; Live goes on
    EXPECT_EQ(Store().CurrentSettings().radio_server_address, "127.0.0.21");
    EXPECT_EQ(Store().RunningJobs(), 1);

    script.wait_for = nullptr;
    clock.now = kSunday10 + 60;
    Store().RunPass();  // 10:01: Next starts with the new server
    WaitForCalls(2);
    may_end.Request();
    threads.JoinAll();

    const std::vector<RecordCall> calls = script.Calls();
    EXPECT_EQ(calls[0].source, "127.0.0.20");
    EXPECT_EQ(calls[1].source, "127.0.0.21");
    EXPECT_EQ(MadeWith(), (std::vector<std::string>{"127.0.0.20", "127.0.0.21"}));
    EXPECT_TRUE(Problems().empty()) << ProblemText();
}

TEST_F(SettingsFollow, EachVersionsProblemIsReportedOnceAndARemovedKeyIsBuiltInAgain)
{
    const std::string bad = settings_file + ":1: radio_server_address: not a dotted IPv4 address or a host name; "
                                            "the built-in value is used";
    clock.now = kSunday10 + 3600;  // nothing is due
    Store();
    WriteConf("radio_server_address = 300.1.1.1\n");
    for (int pass = 0; pass < 5; ++pass) {
        clock.now += 1;
        Store().RunPass();
    }
    EXPECT_EQ(Count(bad), 1) << ProblemText();
    EXPECT_EQ(Store().CurrentSettings().radio_server_address, "127.0.0.1");

    WriteConf("radio_server_address = 300.1.1.2\n");  // another version, the same fault
    Store().RunPass();
    Store().RunPass();
    EXPECT_EQ(Problems().size(), 2u) << ProblemText();

    WriteConf("catch_up = no\n");
    Store().RunPass();
    EXPECT_EQ(Store().CurrentSettings().radio_server_address, "127.0.0.1");
    EXPECT_FALSE(Store().CurrentSettings().catch_up);

    ASSERT_EQ(unlink(settings_file.c_str()), 0);
    Store().RunPass();
    EXPECT_TRUE(Store().CurrentSettings().catch_up) << "a removed file gives the built-in settings";
    EXPECT_EQ(Problems().size(), 2u) << ProblemText();
}

TEST_F(SettingsFollow, TheFileAsItIsAtTheLoadIsReportedThereAndNotAgainByThePasses)
{
    WriteConf("late_start = maybe\n");
    clock.now = kSunday10 + 3600;
    Store();
    Store().RunPass();
    Store().RunPass();
    EXPECT_EQ(ProblemText(), settings_file + ":1: late_start: needs yes or no; the built-in value is used\n");
}

// A schedule on the built-in server where nothing answers is tried once on
// its day, and again as soon as the settings name another server.
TEST_F(SettingsFollow, ABuiltInServerThatDoesNotAnswerIsTriedOnceADayUntilTheSettingsChange)
{
    WriteConf("# nothing set yet\n");
    WriteBytes(Cfg(), ScheduleFileBytes({Entry("Live", 0, 10, 0, 5, {0, 6})}));  // Sunday and Monday
    servers_answer = false;
    const std::string notice = "the built-in schedule 'Live' records from 127.0.0.1, where no server answers: set "
                               "radio_server_address in MmsScheduler.conf, or `MmsScheduler remove 1`";
    EXPECT_EQ(PassAt(kSunday10), 1);
    for (int second = 1; second < 60; second += 7) {
        EXPECT_EQ(PassAt(kSunday10 + second), 0) << second;
    }
    EXPECT_EQ(ProblemText(), notice + "\n" + notice + "; nothing is recorded\n") << "at the start and at the try";
    EXPECT_EQ(PassAt(kSunday10 + 86400), 1) << "tried again the next day";
    EXPECT_TRUE(script.Calls().empty());

    WriteConf("radio_server_address = 127.0.0.20\n");
    EXPECT_EQ(PassAt(kSunday10 + 86400 + 30), 1) << "another server: tried at once";
    ASSERT_EQ(script.Calls().size(), 1u);
    EXPECT_EQ(script.Calls()[0].source, "127.0.0.20");
    std::vector<HistoryEntry> entries;
    std::string why;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].record.reason, notice);
    EXPECT_EQ(entries[0].record.outcome, "failed");
}

}  // namespace
