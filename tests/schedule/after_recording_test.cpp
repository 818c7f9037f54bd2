// The after-recording command: its words with the recording's details in
// place, its environment, no shell anywhere, and every way it can fail told
// as the history keeps it.

#include "after_recording.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file name a shell would take apart in every way it can.
const std::string kOddFile = "/tmp/My 'news' \"today\" $HOME `id`;|&\nsecond line.asf";

HistoryRecord Ended()
{
    HistoryRecord r;
    r.id = "1766700000-42-1";
    r.kind = "scheduled";
    r.title = "뉴스 {file}";
    r.type = 1;
    r.date = "2026-12-25";
    r.source = "mms://127.0.0.1/news";
    r.file = kOddFile;
    r.start = "2026-12-25T10:00:00+09:00";
    r.end = "2026-12-25T11:00:00+09:00";
    r.bytes = 1234;
    r.outcome = "complete";
    return r;
}

TEST(AfterRecording, PlaceholdersAreFilledInsideTheirOwnWordOnly)
{
    const struct {
        const char* setting;
        std::vector<std::string> argv;
    } cases[] = {
        {"convert {file}", {"convert", kOddFile}},
        {"convert -o '{file}.m4a' --title={title}", {"convert", "-o", kOddFile + ".m4a", "--title=뉴스 {file}"}},
        {"tag \"{date} {outcome}\" {date}{outcome}", {"tag", "2026-12-25 complete", "2026-12-25complete"}},
        {"keep {other} {file {FILE}", {"keep", "{other}", "{file", "{FILE}"}},
    };
    for (const auto& c : cases) {
        ChildCommand command;
        std::string why;
        ASSERT_TRUE(AfterRecordingCommand(c.setting, Ended(), &command, &why)) << c.setting << ": " << why;
        EXPECT_EQ(command.argv, c.argv) << c.setting;
    }
}

TEST(AfterRecording, TheDetailsAreAlsoInTheEnvironment)
{
    ChildCommand command;
    std::string why;
    ASSERT_TRUE(AfterRecordingCommand("printenv MMS_RECORDING_FILE MMS_RECORDING_TITLE MMS_RECORDING_DATE "
                                      "MMS_RECORDING_OUTCOME MMS_RECORDING_BYTES MMS_RECORDING_TYPE",
                                      Ended(), &command, &why))
        << why;
    command.limit_ms = 20000;
    const ChildResult result = RunChild(command);
    ASSERT_TRUE(result.Succeeded()) << ChildEndingText(result, 0) << result.output;
    EXPECT_EQ(result.output, kOddFile + "\n뉴스 {file}\n2026-12-25\ncomplete\n1234\n1\n");
}

// The program and its arguments run as they are: a file name with spaces,
// quotes, $ and a newline arrives as one argument, and a shell on the PATH
// that would leave a mark never runs.
TEST(AfterRecording, TheFileNameIsOneArgumentAndNoShellRuns)
{
    const test_support::TempDir dir;
    const std::string mark = dir.File("a shell ran");
    for (const char* shell : {"sh", "bash", "dash"}) {
        const std::string path = dir.File(shell);
        const std::string script = "#!/bin/sh\ntouch '" + mark + "'\n";
        ASSERT_TRUE(test_support::WriteBytes(path, {script.begin(), script.end()}));
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    const char* old_path = getenv("PATH");
    const std::string kept_path = old_path != nullptr ? old_path : "/usr/bin:/bin";
    ASSERT_EQ(setenv("PATH", (dir.Path() + ":" + kept_path).c_str(), 1), 0);

    HistoryRecord ended = Ended();
    ended.file = dir.File("My 'news' \"today\" $HOME `id`;|&\nsecond line.asf");
    ASSERT_TRUE(test_support::WriteBytes(ended.file, {'a', 's', 'f'}));
    const std::string copy = dir.File("copied");
    const std::string failure = RunAfterRecording("cp {file} " + copy, ended, 20000, nullptr);
    ASSERT_EQ(setenv("PATH", kept_path.c_str(), 1), 0);

    EXPECT_EQ(failure, "");
    EXPECT_EQ(test_support::ReadText(copy), "asf") << "cp got the whole name as one argument";
    EXPECT_NE(access(mark.c_str(), F_OK), 0) << "a shell ran";
}

TEST(AfterRecording, EveryFailureIsToldForTheHistory)
{
    StopSignal stopped;
    stopped.Request();
    const struct {
        const char* name;
        std::string setting;
        int64_t limit_ms;
        const StopSignal* stop;
        std::string want_start;  // the failure begins so
        std::string want_in;     // and holds this
    } cases[] = {
        {"exit status and output", "ls /nonexistent-folder-of-ours", 20000, nullptr,
         "after-recording command failed: exit status 2: ls: ", "/nonexistent-folder-of-ours"},
        {"missing program", "no-such-program-of-ours {file}", 20000, nullptr,
         "after-recording command failed: no-such-program-of-ours: could not start: No such file or directory", ""},
        {"a hang ended at its limit", "sleep 30", 1000, nullptr,
         "after-recording command failed: did not end within 1 s", ""},
        {"a stop request", "sleep 30", 20000, &stopped, "after-recording command failed: stopped", ""},
        {"a setting that does not split", "convert 'open", 20000, nullptr,
         "after-recording command failed: a quote ' is not closed", ""},
        {"a setting without a program", "  ", 20000, nullptr, "after-recording command failed: no program is named",
         ""},
    };
    for (const auto& c : cases) {
        const std::string failure = RunAfterRecording(c.setting, Ended(), c.limit_ms, c.stop);
        EXPECT_EQ(failure.rfind(c.want_start, 0), 0u) << c.name << ": " << failure;
        EXPECT_NE(failure.find(c.want_in), std::string::npos) << c.name << ": " << failure;
        EXPECT_EQ(failure.find('\n'), std::string::npos) << c.name << ": one line";
    }
}

TEST(AfterRecording, OnlyTheFirstPartOfALongOutputIsKept)
{
    const std::string failure = RunAfterRecording("ls /nonexistent-a /nonexistent-b /nonexistent-c /nonexistent-d "
                                                  "/nonexistent-e /nonexistent-f /nonexistent-g /nonexistent-h",
                                                  Ended(), 20000, nullptr);
    EXPECT_LT(failure.size(), 400u) << failure;
    EXPECT_NE(failure.find(" / "), std::string::npos) << "its lines are joined: " << failure;
}

}  // namespace
