// The program as a user runs it, on the real clock: a folder last run 47
// hours ago with a daily on-demand programme due half an hour ago fetches
// exactly the two programmes it missed from the MMS simulator, one after the
// other, keeping the machine awake meanwhile; a live programme that is on
// when the program starts is recorded from then on.

#include "test_addresses.h"
#include "support/process.h"
#include "history.h"
#include "missed_recordings.h"
#include "mms_sim_server.h"
#include "output_names.h"
#include "platform/fake_logind.h"
#include "radio_sim.h"
#include "reliability/reliability_media.h"
#include "schedule_item.h"
#include "support/schedule_file.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

using test_support::ChildProcess;
using test_support::WaitUntil;

namespace {

std::string Address(int n)
{
    return test_addresses::From(test_addresses::kCatchUpFirst, n);
}

ScheduleItem EveryDay(const char* title, int32_t type, const struct tm& at, int minutes)
{
    ScheduleItem item{};
    item.type = type;
    item.enabled = 1;
    for (int& day : item.weekday) {
        day = 1;
    }
    snprintf(item.title, sizeof item.title, "%s", title);
    item.hour = at.tm_hour;
    item.minute = at.tm_min;
    item.duration_min = minutes;
    return item;
}

struct tm LocalAt(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    return local;
}

std::string FileOf(const ScheduleItem& item, const struct tm& day)
{
    return FileSystemName(OutputNameCp949(item, day.tm_year + 1900, day.tm_mon + 1, day.tm_mday));
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// A radio server on address that plays the test's MP3 over and over.
RadioSimConfig LoopingRadio(const std::string& address)
{
    RadioSimConfig config;
    config.address = address;
    config.identification = reliability::BuiltInIdentification();
    config.stream = reliability::Mp3();
    config.bytes_per_second = 16000;
    config.at_end = RadioSimConfig::AtEnd::kLoop;
    return config;
}

TEST(CatchUpEndToEnd, TwoMissedDaysOfAnOnDemandProgrammeAreFetched)
{
    test_support::TempDir dir;
    test_support::TempDir logs;
    MmsSimServer server;
    MmsSimOptions options;
    options.address = Address(0);
    options.file = reliability::AsfPath();
    ASSERT_FALSE(options.file.empty()) << "no test media";
    std::string why;
    ASSERT_TRUE(server.Start(options, &why)) << why;
    fake_logind::PrivateBus bus(logs.Path());
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    fake_logind::SystemBusAddress address(bus.Address());
    fake_logind::FakeLogind logind(bus.Address());
    ASSERT_TRUE(logind.Ready());

    const time_t now = time(nullptr);
    const struct tm due = LocalAt(now - 30 * 60);
    const struct tm day_before = LocalAt(now - 30 * 60 - 24 * 3600);
    const ScheduleItem daily = EveryDay("Daily", 1, due, 1);
    std::ofstream(dir.File(kSettingsFileName)) << "mms_url_template_1 = mms://" << Address(0) << "/daily_%02d%02d.asf\n";
    ASSERT_TRUE(test_support::WriteBytes(dir.File("MmsScheduler.cfg"), test_support::ScheduleFileBytes({daily})));
    ASSERT_TRUE(WriteLastRun(dir.Path(), now - 47 * 3600));

    ChildProcess child = ChildProcess::Exec(logs.File("run"), {reliability::ProgramBinary(), "--dir", dir.Path(), "--headless"});
    ASSERT_TRUE(child.Started());
    const bool both = WaitUntil([&] { return Count(child.Out(), "recording ended: ") >= 2; }, 30000);
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(20000), 0) << child.Err();
    ASSERT_TRUE(both) << child.Out() << child.Err();

    const std::string out = child.Out();
    EXPECT_EQ(Count(out, "recording started: "), 2) << out;
    EXPECT_EQ(Count(out, "recording ended: Daily: "), 2) << out;
    EXPECT_EQ(Count(out, ", complete\n"), 2) << out;
    EXPECT_EQ(Count(child.Err(), "MmsScheduler: catching up: Daily "), 2) << child.Err();
    // The older programme first, each into the file of its own date.
    const size_t older = out.find("-> " + dir.File(FileOf(daily, day_before)));
    const size_t newer = out.find("-> " + dir.File(FileOf(daily, due)));
    EXPECT_NE(older, std::string::npos) << out;
    EXPECT_NE(newer, std::string::npos) << out;
    EXPECT_LT(older, newer) << out;

    ASSERT_TRUE(server.WaitFinished(2, 5000));
    std::vector<std::string> paths;
    for (const MmsSimReport& r : server.Reports()) {
        paths.push_back(r.path);
        EXPECT_EQ(r.host, Address(0));
    }
    char first[32];
    char second[32];
    snprintf(first, sizeof first, "daily_%02d%02d.asf", day_before.tm_mon + 1, day_before.tm_mday);
    snprintf(second, sizeof second, "daily_%02d%02d.asf", due.tm_mon + 1, due.tm_mday);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_NE(paths[0].find(first), std::string::npos) << paths[0];
    EXPECT_NE(paths[1].find(second), std::string::npos) << paths[1];
    EXPECT_TRUE(server.Violations().empty());

    std::vector<HistoryEntry> history;
    ASSERT_TRUE(ReadHistory(dir.Path(), &history, &why)) << why;
    ASSERT_EQ(history.size(), 2u);
    for (const HistoryEntry& e : history) {
        EXPECT_EQ(e.record.kind, "catch-up");
        EXPECT_EQ(e.record.outcome, "complete");
    }

    // Awake while each recording ran, and let go at the end.
    const auto calls = logind.Calls();
    ASSERT_FALSE(calls.empty());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], (std::vector<std::string>{"sleep", "MmsScheduler", "Recording Daily", "block"}));
        EXPECT_FALSE(logind.StillHeld(i, true)) << i;
    }
}

TEST(CatchUpEndToEnd, ALiveProgrammeOnAtTheStartIsRecordedFromThen)
{
    test_support::TempDir dir;
    test_support::TempDir logs;
    ASSERT_FALSE(reliability::Mp3().empty()) << "no test media";
    RadioSimulator radio(LoopingRadio(Address(1)));
    std::string why;
    ASSERT_TRUE(radio.Start(&why)) << why;

    const time_t now = time(nullptr);
    const struct tm began = LocalAt(now - 10 * 60);
    const ScheduleItem live = EveryDay("Live", 0, began, 60);
    std::ofstream(dir.File(kSettingsFileName)) << "radio_server_address = " << Address(1) << "\n";
    ASSERT_TRUE(test_support::WriteBytes(dir.File("MmsScheduler.cfg"), test_support::ScheduleFileBytes({live})));

    ChildProcess child = ChildProcess::Exec(logs.File("run"), {reliability::ProgramBinary(), "--dir", dir.Path(), "--headless"});
    ASSERT_TRUE(child.Started());
    const std::string path = dir.File(FileOf(live, began));
    const bool recording = WaitUntil([&] {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && st.st_size > 0;
    }, 20000);
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(20000), 0) << child.Err();
    ASSERT_TRUE(recording) << child.Out() << child.Err();
    EXPECT_NE(child.Out().find("recording started: Live (type 0) -> " + path), std::string::npos) << child.Out();
    char line[96];
    snprintf(line, sizeof line, "MmsScheduler: starting late: Live %04d-%02d-%02d %02d:%02d\n", began.tm_year + 1900,
             began.tm_mon + 1, began.tm_mday, began.tm_hour, began.tm_min);
    EXPECT_NE(child.Err().find(line), std::string::npos) << child.Err();
    std::vector<HistoryEntry> history;
    ASSERT_TRUE(ReadHistory(dir.Path(), &history, &why)) << why;
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].record.kind, "late");
    EXPECT_EQ(history[0].record.outcome, "stopped");
}

}  // namespace

namespace {

// record holds the same sleep lock while it records, and lets it go.
TEST(CatchUpEndToEnd, RecordNowKeepsTheMachineAwakeWhileItRecords)
{
    test_support::TempDir dir;
    test_support::TempDir logs;
    ASSERT_FALSE(reliability::Mp3().empty()) << "no test media";
    RadioSimulator radio(LoopingRadio(Address(2)));
    std::string why;
    ASSERT_TRUE(radio.Start(&why)) << why;
    fake_logind::PrivateBus bus(logs.Path());
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    fake_logind::SystemBusAddress address(bus.Address());
    fake_logind::FakeLogind logind(bus.Address());
    ASSERT_TRUE(logind.Ready());

    ChildProcess child = ChildProcess::Exec(logs.File("run"), {reliability::ProgramBinary(), "--dir", dir.Path(),
                                                               "record", "radio", Address(2), "--seconds", "2"});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.WaitExit(20000), 0) << child.Err();
    const auto calls = logind.Calls();
    ASSERT_EQ(calls.size(), 1u) << child.Err();
    EXPECT_EQ(calls[0], (std::vector<std::string>{"sleep", "MmsScheduler", "Recording record", "block"}));
    EXPECT_FALSE(logind.StillHeld(0, true));
}

}  // namespace
