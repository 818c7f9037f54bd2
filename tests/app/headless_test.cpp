// The headless mode in a child process of its own, on a clock that says a
// default schedule is due: a stop signal during a recording, and a job with
// no recorder for its type.

#include "history.h"
#include "missed_notice.h"
#include "missed_recordings.h"
#include "modes.h"
#include "support/process.h"
#include "support/schedule_file.h"
#include "schedule_fixtures.h"
#include "schedule_store.h"
#include "source_types.h"

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using test_support::ChildProcess;
using test_support::WaitUntil;

using namespace fixtures;

namespace {

// Monday 2 March 2009, 06:00: "Ketrim" (a default entry) is due.
const time_t kKetrimDue = Utc(2009, 3, 2, 6, 0);
const std::string kKetrimFile = "Ketrim_2009\xEB\x85\x84_03\xEC\x9B\x94_02\xEC\x9D\xBC.mp3";

// Writes a first piece, then records until the process is asked to stop.
class UntilStopRecorder : public IRecorder {
public:
    using IRecorder::RecordFor;
    RecordingOutcome RecordFor(const char*, int64_t, RecordingFile file) override
    {
        RecordingOutcome outcome;
        if (!WriteText(file.fd, "first")) {
            return outcome;
        }
        ProcessStop().WaitFor(60000);
        if (WriteText(file.fd, "-last")) {
            outcome.status = RecordingOutcome::Status::kComplete;
        }
        return outcome;
    }

private:
    static bool WriteText(int fd, const std::string& text)
    {
        return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
};

class QuickClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    void SleepMs(int) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now += advance_per_sleep.load();
    }
};

// The built-in schedules' server answers unless told otherwise.
int RunHeadlessAt(const std::string& dir, RecorderFactory factory, time_t start = kKetrimDue,
                  int advance_per_sleep = 0, bool servers_answer = true)
{
    QuickClock clock(start);
    clock.advance_per_sleep = advance_per_sleep;
    CommandLine cl;
    cl.mode = CommandLine::kHeadless;
    cl.dir = dir;
    SessionHooks hooks;
    hooks.clock = &clock;
    hooks.factory = std::move(factory);
    hooks.server_answers = [servers_answer](const std::string&, uint16_t) { return servers_answer; };
    return RunHeadless(cl, hooks);
}

// The headless scheduler in a folder of its own, recording Ketrim until it is stopped.
class HeadlessRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        child.emplace(logs.File("child"), [this] {
            return RunHeadlessAt(dir.Path(), [](int32_t, const Settings&) { return std::make_unique<UntilStopRecorder>(); });
        });
        ASSERT_TRUE(child->Started());
        ASSERT_TRUE(WaitUntil([&] { return SizeOf(path) >= 5; }, 20000)) << child->Err();
    }

    TempDir dir;
    TempDir logs;
    const std::string path = dir.File(kKetrimFile);
    std::optional<ChildProcess> child;
};

}  // namespace

TEST_F(HeadlessRecording, StopDuringARecordingKeepsItsDataAndExitsZero)
{
    EXPECT_TRUE(child->Running());
    child->Signal(SIGTERM);
    EXPECT_EQ(child->WaitExit(20000), 0) << child->Err();
    EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'f', 'i', 'r', 's', 't', '-', 'l', 'a', 's', 't'}));
    const std::string out = child->Out();
    EXPECT_NE(out.find("recording started: Ketrim (type 0) -> " + path), std::string::npos) << out;
    EXPECT_NE(out.find("recording ended: Ketrim: 10 bytes, complete"), std::string::npos) << out;
}

TEST(Headless, NoRecorderForTheTypeIsSaidAndCountsAsFailed)
{
    TempDir dir;
    TempDir logs;
    ChildProcess child(logs.File("child"), [&] {
        return RunHeadlessAt(dir.Path(), [](int32_t, const Settings&) -> std::unique_ptr<IRecorder> { return nullptr; });
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(WaitUntil([&] { return child.Out().find("failed") != std::string::npos; }, 20000)) << child.Err();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(20000), 0);
    EXPECT_NE(child.Err().find("no recorder for type 0 is built in"), std::string::npos) << child.Err();
    EXPECT_NE(child.Out().find("recording ended: Ketrim: 0 bytes, failed"), std::string::npos) << child.Out();
}

// Writes a few bytes and ends complete at once.
class QuickRecorder : public IRecorder {
public:
    using IRecorder::RecordFor;
    RecordingOutcome RecordFor(const char*, int64_t, RecordingFile file) override
    {
        RecordingOutcome outcome;
        if (write(file.fd, "data", 4) == 4) {
            outcome.status = RecordingOutcome::Status::kComplete;
            outcome.bytes = outcome.media_bytes = 4;
        }
        return outcome;
    }
};

// A stop request while the after-recording command runs ends the command
// well inside the program's own wait at its end: the history says it was
// stopped, and the recording is as it ended.
TEST(Headless, AStopEndsTheAfterRecordingCommand)
{
    TempDir dir;
    TempDir logs;
    const std::string conf = "after_recording = sleep 600\n";
    ASSERT_TRUE(WriteBytes(dir.File("MmsScheduler.conf"), {conf.begin(), conf.end()}));
    ChildProcess child(logs.File("child"), [&] {
        return RunHeadlessAt(dir.Path(), [](int32_t, const Settings&) { return std::make_unique<QuickRecorder>(); });
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(WaitUntil([&] { return child.Out().find("recording ended") != std::string::npos; }, 20000))
        << child.Err();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(20000), 0) << child.Err();
    EXPECT_NE(child.Err().find("Ketrim: after-recording command failed: stopped"), std::string::npos) << child.Err();
    std::vector<HistoryEntry> entries;
    std::string why;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.outcome, "complete");
    EXPECT_EQ(entries[0].record.reason, "after-recording command failed: stopped");
    EXPECT_EQ(ReadAll(dir.File(kKetrimFile)), (std::vector<uint8_t>{'d', 'a', 't', 'a'}));
}

// Retention runs when the scheduler starts, on its clock, with no recording
// to end (the folder has no schedule): a recording of an earlier run older
// than keep_days goes, the newest complete one stays.
TEST(Headless, RetentionRunsWhenTheSchedulerStarts)
{
    TempDir dir;
    TempDir logs;
    const std::string conf = "keep_days = 7\n";
    ASSERT_TRUE(WriteBytes(dir.File("MmsScheduler.conf"), {conf.begin(), conf.end()}));
    ASSERT_TRUE(WriteBytes(dir.File("MmsScheduler.cfg"), test_support::ScheduleFileBytes({})));
    RecordingHistory history(dir.Path());
    std::string why;
    for (const int days_ago : {9, 8}) {
        HistoryRecord r;
        r.id = std::to_string(days_ago);
        r.kind = "scheduled";
        r.title = "Old";
        r.file = dir.File("Old" + r.id + ".mp3");
        r.start = IsoLocalTime(kKetrimDue - days_ago * 86400);
        ASSERT_TRUE(WriteBytes(r.file, {'o', 'l', 'd'}));
        ASSERT_TRUE(history.Started(r, &why)) << why;
        r.end = r.start;
        r.bytes = 3;
        r.outcome = "complete";
        ASSERT_TRUE(history.Ended(r, &why)) << why;
    }
    ChildProcess child(logs.File("child"), [&] {
        return RunHeadlessAt(dir.Path(), [](int32_t, const Settings&) { return std::make_unique<QuickRecorder>(); });
    });
    ASSERT_TRUE(child.Started());
    EXPECT_TRUE(WaitUntil([&] { return !Exists(dir.File("Old9.mp3")); }, 20000)) << child.Err();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(20000), 0) << child.Err();
    EXPECT_TRUE(Exists(dir.File("Old8.mp3"))) << "the newest complete recording of its schedule";
    std::vector<HistoryEntry> entries;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    ASSERT_GE(entries.size(), 2u);
    EXPECT_TRUE(entries[0].removed);
    EXPECT_EQ(entries[0].removed_reason, "older than 7 days");
    EXPECT_FALSE(entries[1].removed);
}

// Stands in for a web stream's recorder: says what the stream holds, then
// writes the source it was given.
class ExtensionRecorder : public IRecorder {
public:
    using IRecorder::RecordFor;
    RecordingOutcome RecordFor(const char* source, int64_t, RecordingFile file) override
    {
        RecordingOutcome outcome;
        if (!file.set_extension || file.set_extension(".ts").empty()) {
            return outcome;
        }
        const std::string text = source;
        if (write(file.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            outcome.status = RecordingOutcome::Status::kComplete;
            outcome.bytes = outcome.media_bytes = static_cast<int64_t>(text.size());
        }
        return outcome;
    }
};

// A scheduled internet radio programme through the headless scheduler: the
// URL filled with the date is the source, the file starts with the URL's
// extension and ends with the one the recorder chose, in the end line and
// the history alike.
TEST(Headless, AnInternetRadioScheduleRecordsFromItsUrl)
{
    TempDir dir;
    TempDir logs;
    ScheduleItem item = Entry("Web", kWebRadioType, 6, 0, 1, {0});
    SetScheduleUrl("http://127.0.0.14/od/%02d%02d/index.m3u8", &item);
    ASSERT_TRUE(WriteBytes(dir.File("MmsScheduler.cfg"), ScheduleFileBytes({item})));
    // The file as the recorder wrote it: no tidying of what is no media.
    const std::string no_tidying = "tidy_files = no\n";
    ASSERT_TRUE(WriteBytes(dir.File("MmsScheduler.conf"), std::vector<uint8_t>(no_tidying.begin(), no_tidying.end())));
    ChildProcess child(logs.File("child"), [&] {
        return RunHeadlessAt(dir.Path(), [](int32_t type, const Settings&) -> std::unique_ptr<IRecorder> {
            return type == kWebRadioType ? std::make_unique<ExtensionRecorder>() : nullptr;
        });
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(WaitUntil([&] { return child.Out().find("recording ended") != std::string::npos; }, 20000))
        << child.Err();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(20000), 0);
    const std::string base = "Web_2009\xEB\x85\x84_03\xEC\x9B\x94_02\xEC\x9D\xBC";
    const std::string out = child.Out();
    EXPECT_NE(out.find("recording started: Web (type 3) -> " + dir.File(base + ".mp3") + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("recording ended: Web: 36 bytes, complete -> " + dir.File(base + ".ts") + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(test_support::ReadText(dir.File(base + ".ts")), "http://127.0.0.14/od/0302/index.m3u8");
    EXPECT_FALSE(Exists(dir.File(base + ".mp3")));
    std::vector<HistoryEntry> entries;
    std::string why;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.type, 3);
    EXPECT_EQ(entries[0].record.source, "http://127.0.0.14/od/0302/index.m3u8");
    EXPECT_EQ(entries[0].record.file, dir.File(base + ".ts"));
    EXPECT_EQ(entries[0].record.outcome, "complete");
}

// A new folder's built-in schedules record from 127.0.0.1: with no server
// there, Ketrim is tried once at its due time, not every second of it.
TEST(Headless, ABuiltInScheduleWithNoServerIsSaidAtTheStartAndTriedOnceADay)
{
    TempDir dir;
    TempDir logs;
    const std::string notice = "the built-in schedule 'Ketrim' records from 127.0.0.1, where no server answers: "
                               "set radio_server_address in MmsScheduler.conf, or `MmsScheduler remove 2`";
    ChildProcess child(logs.File("child"), [&] {
        // A second a pass: 06:00 to 06:03 in about four seconds.
        return RunHeadlessAt(
            dir.Path(), [](int32_t, const Settings&) -> std::unique_ptr<IRecorder> { return nullptr; }, kKetrimDue - 1, 1,
            false);
    });
    ASSERT_TRUE(child.Started());
    time_t last_run = 0;
    ASSERT_TRUE(WaitUntil([&] { return ReadLastRun(dir.Path(), &last_run) && last_run >= kKetrimDue + 180; }, 20000))
        << child.Err();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(20000), 0);
    const std::string err = child.Err();
    EXPECT_NE(err.find("MmsScheduler: " + notice + "\n"), std::string::npos) << "at the start:\n" << err;
    EXPECT_NE(err.find("MmsScheduler: " + notice + "; nothing is recorded\n"), std::string::npos) << err;
    std::vector<HistoryEntry> entries;
    std::string why;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    // Orvan_Drill (05:40, 20 minutes) is started late once too.
    std::vector<HistoryRecord> ketrim;
    for (const HistoryEntry& e : entries) {
        if (e.record.title == "Ketrim") {
            ketrim.push_back(e.record);
        }
    }
    ASSERT_EQ(ketrim.size(), 1u) << "one attempt, not one a second";
    EXPECT_EQ(ketrim[0].outcome, "failed");
    EXPECT_EQ(ketrim[0].reason, notice);
    EXPECT_EQ(child.Out().find("recording started"), std::string::npos) << child.Out();
}

TEST(Headless, SaysWhichSchedulesCameDueWhileItWasNotRunning)
{
    TempDir dir;
    TempDir logs;
    ASSERT_TRUE(WriteLastRun(dir.Path(), Utc(2026, 12, 21, 5, 0)));  // a Monday
    ChildProcess child(logs.File("child"), [&] {
        return RunHeadlessAt(
            dir.Path(), [](int32_t, const Settings&) -> std::unique_ptr<IRecorder> { return nullptr; }, Utc(2026, 12, 21, 7, 30));
    });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(WaitUntil([&] { return child.Out().find("recording until stopped") != std::string::npos; }, 20000))
        << child.Err();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(20000), 0);
    const std::string err = child.Err();
    for (const char* line : {"Orvan_Drill 2026-12-21 05:40", "Ketrim 2026-12-21 06:00", "Zonami 2026-12-21 07:00"}) {
        EXPECT_NE(err.find(std::string("MmsScheduler: missed while not running: ") + line + "\n"), std::string::npos)
            << err;
    }
    // Still on at 07:30: recorded from now on, not missed.
    EXPECT_NE(err.find("MmsScheduler: starting late: Pelurin 2026-12-21 07:20\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("missed while not running: Pelurin"), std::string::npos) << err;
}

TEST(Window, MessageNamesTheSchedulesThatCameDueWhileItWasNotRunning)
{
    TempDir dir;
    ASSERT_TRUE(WriteLastRun(dir.Path(), Utc(2026, 12, 21, 5, 0)));  // a Monday
    FakeClock clock(Utc(2026, 12, 21, 7, 30));
    StoreConfig config;
    config.dir = dir.Path();
    config.clock = &clock;
    config.start_scheduler = false;
    CScheduleStore store(config);
    store.Load();
    EXPECT_EQ(ReportMissedRecordings(&store),
              "방송 중인 프로그램을 지금부터 늦게 시작합니다.\n\nPelurin 2026-12-21 07:20\n\n"
              "프로그램이 꺼져 있는 동안 녹음하지 못한 스케쥴이 있습니다.\n\n"
              "Orvan_Drill 2026-12-21 05:40\nKetrim 2026-12-21 06:00\nZonami 2026-12-21 07:00\n");
}

TEST(Window, MessageSaysWhatIsCaughtUpWhatStartsLateAndWhatIsMissed)
{
    TempDir dir;
    WriteBytes(dir.File("MmsScheduler.cfg"),
               ScheduleFileBytes({Entry("Fetched", 1, 6, 0, 20, {0}), Entry("Over", 0, 6, 0, 20, {0}),
                                  Entry("On", 0, 7, 0, 60, {0})}));
    ASSERT_TRUE(WriteLastRun(dir.Path(), Utc(2026, 12, 21, 5, 0)));  // a Monday
    FakeClock clock(Utc(2026, 12, 21, 7, 30));
    StoreConfig config;
    config.dir = dir.Path();
    config.clock = &clock;
    config.start_scheduler = false;
    CScheduleStore store(config);
    store.Load();
    testing::internal::CaptureStderr();
    const std::string text = ReportMissedRecordings(&store);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MmsScheduler: catching up: Fetched 2026-12-21 06:00\n"
              "MmsScheduler: starting late: On 2026-12-21 07:00\n"
              "MmsScheduler: missed while not running: Over 2026-12-21 06:00\n");
    EXPECT_EQ(text,
              "꺼져 있는 동안 지난 주문형 프로그램을 지금 다시 받습니다.\n\nFetched 2026-12-21 06:00\n\n"
              "방송 중인 프로그램을 지금부터 늦게 시작합니다.\n\nOn 2026-12-21 07:00\n\n"
              "프로그램이 꺼져 있는 동안 녹음하지 못한 스케쥴이 있습니다.\n\nOver 2026-12-21 06:00\n");
}

TEST(Window, MessageNamesTwentyMissedSchedulesAndCountsTheRest)
{
    TempDir dir;
    std::vector<ScheduleItem> items;
    std::vector<std::string> titles;
    for (int i = 0; i < 25; ++i) {
        titles.push_back(std::to_string(10 + i));
        titles.back().insert(titles.back().begin(), 'S');
        items.push_back(Entry(titles.back().c_str(), 0, 6, i, 1, {0}));  // Mondays from 06:00
    }
    WriteBytes(dir.File("MmsScheduler.cfg"), ScheduleFileBytes(items));
    ASSERT_TRUE(WriteLastRun(dir.Path(), Utc(2026, 12, 21, 5, 0)));  // a Monday
    FakeClock clock(Utc(2026, 12, 21, 7, 30));
    StoreConfig config;
    config.dir = dir.Path();
    config.clock = &clock;
    config.start_scheduler = false;
    CScheduleStore store(config);
    store.Load();

    std::string named;
    std::string err_lines;
    for (int i = 0; i < 20; ++i) {
        char line[64];
        snprintf(line, sizeof line, "%s 2026-12-21 06:%02d\n", titles[static_cast<size_t>(i)].c_str(), i);
        named += line;
        err_lines += std::string("MmsScheduler: missed while not running: ") + line;
    }
    testing::internal::CaptureStderr();
    const std::string text = ReportMissedRecordings(&store);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              err_lines + "MmsScheduler: missed while not running: and 5 more\n");
    EXPECT_EQ(text, "프로그램이 꺼져 있는 동안 녹음하지 못한 스케쥴이 있습니다.\n\n" + named + "외 5건\n");
}

// The editing commands beside a scheduler that records: a recording
// schedule is refused as the window refuses it, another one is changed, and
// the broadcast is recorded once.
TEST_F(HeadlessRecording, CommandsRefuseToChangeARecordingSchedule)
{
    const std::vector<uint8_t> before = ReadAll(dir.File("MmsScheduler.cfg"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string refused_edit = "MmsScheduler: 녹음중인 컨텐츠는 수정이 불가능합니다. (schedule 2 is recording; nothing changed)\n";
    const std::vector<Case> cases = {
        {{"edit", "2", "--title", "B"}, 1, refused_edit},
        {{"disable", "2"}, 1, refused_edit},
        {{"remove", "2"}, 1, "MmsScheduler: 녹음중인 컨텐츠는 삭제가 불가능합니다. (schedule 2 is recording; nothing changed)\n"},
        {{"edit", "1", "--title", "Other"}, 0, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> args = {MMS_PROGRAM, "--dir", dir.Path()};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        ChildProcess command = ChildProcess::Exec(logs.File("command" + std::to_string(i)), args);
        EXPECT_EQ(command.WaitExit(30000), cases[i].status) << cases[i].args[0];
        EXPECT_EQ(command.Err(), cases[i].err) << cases[i].args[0];
        if (cases[i].status != 0) {
            EXPECT_EQ(ReadAll(dir.File("MmsScheduler.cfg")), before) << cases[i].args[0];
        }
    }
    // The scheduler takes up the edited file and starts nothing again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child->Signal(SIGTERM);
    EXPECT_EQ(child->WaitExit(20000), 0) << child->Err();
    std::vector<HistoryEntry> entries;
    std::string why;
    ASSERT_TRUE(ReadHistory(dir.Path(), &entries, &why)) << why;
    EXPECT_EQ(entries.size(), 1u);
    const std::vector<std::string> names = Names(dir.Path());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.find(".mp3") != std::string::npos; }),
              1)
        << ::testing::PrintToString(names);
}
