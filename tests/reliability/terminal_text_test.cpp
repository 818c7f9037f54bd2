// Text from outside (a server's reply, titles, settings lines) reaches the
// terminal with its control characters escaped, at every place the program
// prints it.
#include "missed_recordings.h"
#include "reliability_media.h"
#include "schedule_file.h"
#include "script_server.h"
#include "support/list_columns.h"
#include "support/schedule_file.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

namespace {

using namespace reliability;

bool HasControls(const std::string& text)
{
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\n' && c != '\t') || b == 0x7F) {
            return true;
        }
    }
    return false;
}

TEST(TerminalText, TheRadioServersReplyTextIsEscaped)
{
    const std::string address = Address(196);
    ScriptServer control, data;
    ASSERT_TRUE(control.Start(address, 5056, [](int fd, int, const std::atomic<bool>& stop) {
        uint8_t request[288];
        uint8_t reply[300] = {};
        reply[20] = 1;
        // A terminal title change, a bell, and a Korean letter in CP949.
        memcpy(reply + 36, "\x1b]0;pwned\x07 \xb0\xa1", 13);
        while (ScriptServer::ReadSome(fd, request, sizeof request, stop) == sizeof request) {
            if (!ScriptServer::SendAll(fd, reply, sizeof reply, stop)) {
                return;
            }
        }
    }));
    ASSERT_TRUE(data.Start(address, 5057, [](int, int, const std::atomic<bool>&) {}));
    TempDir dir;
    RunOptions o;
    o.bound_s = 30;
    const RunResult r = RunProgram(
        {ProgramBinary(), "--verbose", "--dir", dir.Path(), "record", "radio", address, "--seconds", "1", "-o",
         dir.File("out.mp3")},
        dir.File("run"), o);
    control.Stop();
    data.Stop();
    EXPECT_TRUE(Contains(r.err, "[\\x1b]0;pwned\\x07 \xea\xb0\x80]\n")) << r.err.substr(0, 2000);  // CP949 "가"
    EXPECT_FALSE(HasControls(r.err)) << r.err.substr(0, 2000);
}

// "가" and "뉴스" in CP949: the titles of the file are CP949.
constexpr const char* kKorean = "\xb0\xa1 \xb4\xba\xbd\xba";
constexpr const char* kKoreanUtf8 = "\xea\xb0\x80 \xeb\x89\xb4\xec\x8a\xa4";

TEST(TerminalText, ListEscapesControlsAndTabsInCells)
{
    TempDir dir;
    ASSERT_TRUE(test_support::WriteBytes(
        dir.File(kConfigFileName),
        test_support::ScheduleFileBytes({EveryDay(0, "a\x1b[2Jb\tc", 7, 30), EveryDay(1, kKorean, 8, 0)})));
    RunOptions o;
    o.bound_s = 20;
    const RunResult r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "list"}, dir.File("run"), o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "a\\x1b[2Jb\\x09c")) << r.out;
    EXPECT_TRUE(Contains(r.out, kKoreanUtf8)) << "Korean letters stay as they are:\n" << r.out;
    EXPECT_FALSE(HasControls(r.out)) << r.out;
    EXPECT_EQ(CountLines(r.out, ""), 4) << "the folder, the column titles and two schedules:\n" << r.out;
    const std::string cells = list_columns::Tabbed(r.out.substr(r.out.find('\n') + 1));
    for (size_t at = 0, nl; (nl = cells.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = cells.substr(at, nl - at);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 8) << "nine cells in: " << line;
    }
    // The other commands that print a title escape it too.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"show", "1"},
                                                    std::vector<std::string>{"list", "--json"},
                                                    std::vector<std::string>{"disable", "1"}}) {
        std::vector<std::string> args = {ProgramBinary(), "--dir", dir.Path()};
        args.insert(args.end(), command.begin(), command.end());
        const RunResult c = RunProgram(args, dir.File("run"), o);
        EXPECT_EQ(c.status, 0) << command[0] << ": " << c.err;
        EXPECT_FALSE(HasControls(c.out)) << command[0] << ":\n" << c.out;
    }
}

// One headless run: a settings line, a missed schedule and a recording, each
// with a title or key that holds terminal controls.
TEST(TerminalText, HeadlessLinesAndProblemsAreEscaped)
{
    TempDir dir;
    std::ofstream(dir.File(kSettingsFileName)) << "radio_server_address = " << Address(197) << "\n"
                                               << "\x1b]0;key\x07 = 1\n"
                                               << "mms_url_template_1 = mms://" << Address(198) << "/m_%02d%02d.asf\n";
    const time_t now = ClockStart();
    const struct tm local = LocalAt(now);
    // Missed: due 30 minutes ago, after the last run an hour ago.
    struct tm earlier {};
    const time_t half_hour_ago = now - 30 * 60;
    localtime_r(&half_hour_ago, &earlier);
    std::ofstream(dir.File(kLastRunFileName)) << static_cast<long long>(now - 3600) << "\n";
    ASSERT_TRUE(test_support::WriteBytes(
        dir.File(kConfigFileName),
        test_support::ScheduleFileBytes({EveryDay(1, "m\x1b[31m", earlier.tm_hour, earlier.tm_min),
                                         EveryDay(0, "t\x1b]0;x\x07", local.tm_hour, local.tm_min)})));
    RunOptions o;
    o.bound_s = 40;
    o.term_when_out_has = {"recording started: t"};
    const RunResult r = RunProgram(HeadlessAt(now, dir.Path()), dir.File("run"), o);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_TRUE(Contains(r.err, ":2: \\x1b]0;key\\x07: unknown key; the line is ignored\n")) << r.err.substr(0, 2000);
    EXPECT_TRUE(Contains(r.err, "catching up: m\\x1b[31m ")) << r.err.substr(0, 2000);
    EXPECT_TRUE(Contains(r.out, "recording started: t\\x1b]0;x\\x07 (type 0) -> ")) << r.out.substr(0, 2000);
    EXPECT_TRUE(Contains(r.out, "recording ended: t\\x1b]0;x\\x07: 0 bytes, ")) << r.out.substr(0, 2000);
    EXPECT_FALSE(HasControls(r.out)) << r.out.substr(0, 2000);
    EXPECT_FALSE(HasControls(r.err)) << r.err.substr(0, 2000);
}

}  // namespace
