// `record` as a user runs it: where the recording goes (-o FILE, -o FOLDER,
// -o -), the progress line on a terminal and nowhere else, and the radio
// server by name.
#include "mms_sim_server.h"
#include "radio_sim.h"
#include "reliability/reliability_media.h"
#include "reliability/reliability_support.h"
#include "settings.h"
#include "support/process.h"
#include "test_addresses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace reliability;
using test_support::RunOnTerminal;
using test_support::TerminalRun;
using test_support::WriteBytes;

// This folder's addresses, one for each test that runs a simulator: 241 the
// table, 242 the pipes, 243 the terminal; 244 radio_host_name_test; 245
// demo_test's taken address, which the refusals here name but never reach.
std::string OurAddress(int offset)
{
    const std::string first = test_addresses::kRecordNowFirst;
    return first.substr(0, first.rfind('.') + 1) + std::to_string(241 + offset);
}
const std::string kTableAddress = OurAddress(0);
const std::string kPipeAddress = OurAddress(1);
const std::string kTerminalAddress = OurAddress(2);
const std::string kNeverReached = OurAddress(4);

constexpr int kBoundS = 40;

// The name `record` gives today: "record_2026년_12월_24일.mp3".
std::string UsualName(const char* extension, const char* number = "")
{
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char name[96];
    snprintf(name, sizeof name, "record_%04d년_%02d월_%02d일%s.%s", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, number, extension);
    return name;
}

RadioSimConfig RadioConfig(const std::string& address)
{
    RadioSimConfig config;
    config.address = address;
    config.identification = BuiltInIdentification();
    config.stream = Mp3();
    config.bytes_per_second = 32000;
    return config;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// One row: what -o names, what is in the folder before, and what must be there after.
struct OutputRow {
    const char* name;
    std::string output;  // the value of -o; @ for the test's folder
    std::function<void(const TempDir&)> before;
    int status;
    std::string recorded;  // the file that must hold the stream, @ for the folder; "-": standard output
    std::string err;       // standard error must hold this, @ for the folder
    std::string history_file;
};

TEST(RecordNow, TheRecordingGoesWhereMinusOSays)
{
    ASSERT_FALSE(Mp3().empty()) << "ffmpeg could not make the test media";
    const std::string usual = UsualName("mp3");
    const OutputRow rows[] = {
        {"a new file", "@/new.mp3", [](const TempDir&) {}, 0, "@/new.mp3", "", "@/new.mp3"},
        {"a file that holds data", "@/old.mp3",
         [](const TempDir& d) { ASSERT_TRUE(WriteBytes(d.File("old.mp3"), Bytes("old"))); }, 1, "",
         "MmsScheduler: @/old.mp3 holds data; nothing is recorded\n", ""},
        {"a folder", "@/into", [](const TempDir& d) { ASSERT_EQ(mkdir(d.File("into").c_str(), 0755), 0); }, 0,
         "@/into/" + usual, "", "@/into/" + usual},
        {"a folder where the usual name holds data", "@/taken",
         [&usual](const TempDir& d) {
             ASSERT_EQ(mkdir(d.File("taken").c_str(), 0755), 0);
             ASSERT_TRUE(WriteBytes(d.File("taken/" + usual), Bytes("old")));
         },
         0, "@/taken/" + UsualName("mp3", "_2"), "", "@/taken/" + UsualName("mp3", "_2")},
        // The server closes the first session early: the restart line goes to standard error too.
        {"standard output", "-", [](const TempDir&) {}, 0, "-", "restart[1]\n", "-"},
    };
    for (const OutputRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        auto at = [&dir](std::string text) {
            for (size_t p; (p = text.find('@')) != std::string::npos;) {
                text.replace(p, 1, dir.Path());
            }
            return text;
        };
        row.before(dir);
        RadioSimConfig config = RadioConfig(kTableAddress);
        config.fault_sessions = 1;
        config.close_after_frames = 3;
        RadioSimulator sim(config);
        std::string why;
        ASSERT_TRUE(sim.Start(&why)) << why;
        RunOptions o;
        o.bound_s = kBoundS;
        const RunResult r = RunProgram({ProgramBinary(), "--verbose", "--dir", dir.Path(), "record", "radio",
                                        kTableAddress, "--seconds", "2", "-o", at(row.output)},
                                       dir.File("run"), o);
        sim.Stop();
        EXPECT_EQ(r.status, row.status) << r.err.substr(0, 2000);
        EXPECT_TRUE(Contains(r.err, at(row.err))) << r.err.substr(0, 2000);
        EXPECT_TRUE(sim.Violations().empty());
        if (row.recorded.empty()) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(ReadText(dir.File("old.mp3")), "old") << "the file is untouched";
            EXPECT_EQ(sim.ControlSessions(), 0) << "a refused file never gets as far as connecting";
            continue;
        }
        std::vector<uint8_t> sent;
        ASSERT_TRUE(ExpectedRecording(config, sim.DataSessions(), &sent, &why)) << why;
        ASSERT_GT(sent.size(), 1000u);
        const bool to_stdout = row.recorded == "-";
        const std::vector<uint8_t> got = ReadAll(to_stdout ? dir.File("run.out") : at(row.recorded));
        EXPECT_TRUE(got == sent) << "recorded " << got.size() << " bytes of " << sent.size();
        const std::string lines = to_stdout ? r.err : r.out;
        const std::string into = to_stdout ? "standard output" : at(row.recorded);
        EXPECT_TRUE(Contains(lines, "recording into " + into + "\n")) << lines.substr(0, 2000);
        EXPECT_TRUE(Contains(lines, "recording ended: " + std::to_string(sent.size()) + " bytes, complete\n"))
            << lines.substr(0, 2000);
        const RunResult h = RunProgram({ProgramBinary(), "--dir", dir.Path(), "history", "--json"}, dir.File("h"),
                                       RunOptions{});
        EXPECT_TRUE(Contains(h.out, "\"file\": \"" + at(row.history_file) + "\"")) << h.out;
        if (row.output != "-") {
            EXPECT_TRUE(Contains(r.out, "restart[1]\n")) << "restarts stay on standard output for a file";
        }
    }
}

struct PipeRun {
    int status = -1;
    double seconds = 0;
    std::string err;
};

// The program with its standard output into a pipe whose reader takes
// read_first bytes, then stops reading (keep_open) or goes away.
PipeRun RunIntoPipe(const std::vector<std::string>& args, const std::string& err_file, size_t read_first, bool keep_open)
{
    PipeRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return run;
    }
    const auto start = std::chrono::steady_clock::now();
    test_support::ChildOptions o;
    o.out_fd = fds[1];
    test_support::ChildProcess child = test_support::ChildProcess::Exec(err_file, args, o);
    close(fds[1]);
    std::vector<char> buf(read_first);
    for (size_t got = 0; got < read_first;) {
        const ssize_t n = read(fds[0], buf.data() + got, read_first - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (!keep_open) {
        close(fds[0]);
    }
    run.status = child.WaitExit(kBoundS * 1000);
    if (keep_open) {
        close(fds[0]);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.err = child.Err();
    return run;
}

// A player that stops reading or quits never keeps the recording from ending.
void ExpectAStuckOrGoneReaderEndsTheRecordingOnTime()
{
    RadioSimConfig config = RadioConfig(kPipeAddress);
    config.bytes_per_second = 0;  // fills any pipe at once
    config.at_end = RadioSimConfig::AtEnd::kLoop;
    RadioSimulator sim(config);
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;
    TempDir dir;
    auto args = [&dir](const char* seconds) {
        return std::vector<std::string>{ProgramBinary(), "--dir", dir.Path(), "record", "radio", kPipeAddress,
                                        "--seconds", seconds, "-o", "-"};
    };
    // Stuck: the recording's 2 s, then 5 s for the rest.
    const PipeRun stuck = RunIntoPipe(args("2"), dir.File("stuck.err"), 4096, true);
    EXPECT_EQ(stuck.status, 1) << "a failed recording, whatever it holds: " << stuck.err;
    EXPECT_LT(stuck.seconds, 2 + 5 + 4.0) << stuck.err;
    EXPECT_TRUE(Contains(stuck.err, "MmsScheduler: standard output took nothing more within 5 s of the recording's "
                                    "end; the rest of it is left out\n"))
        << stuck.err;
    EXPECT_TRUE(Contains(stuck.err, " bytes, failed\n")) << stuck.err;
    EXPECT_FALSE(Contains(stuck.err, "Broken pipe")) << "the reader stopped; nothing broke: " << stuck.err;
    // Full: the device's own error, not the pipe's.
    const std::string full_err = dir.File("full.err");
    const std::string full_command = "timeout " + std::to_string(kBoundS) + " '" + ProgramBinary() + "' --dir '" +
                                     dir.Path() + "' record radio " + kPipeAddress + " --seconds 2 -o - >/dev/full 2>'" +
                                     full_err + "'";
    const int full = system(full_command.c_str());
    EXPECT_TRUE(WIFEXITED(full) && WEXITSTATUS(full) == 1) << ReadText(full_err);
    EXPECT_TRUE(Contains(ReadText(full_err), "MmsScheduler: write failed: No space left on device\n"))
        << ReadText(full_err);
    EXPECT_FALSE(Contains(ReadText(full_err), "Broken pipe")) << ReadText(full_err);
    // Gone: long before the recording's 20 s.
    const PipeRun gone = RunIntoPipe(args("20"), dir.File("gone.err"), 4096, false);
    sim.Stop();
    EXPECT_EQ(gone.status, 1) << gone.err;
    EXPECT_LT(gone.seconds, 5.0) << gone.err;
    EXPECT_TRUE(Contains(gone.err, "MmsScheduler: write failed: Broken pipe\n")) << gone.err;
    EXPECT_FALSE(Contains(gone.err, "took nothing more")) << gone.err;
}

// Piped into ffprobe, and into a reader that gets stuck or goes away.
TEST(RecordNow, StandardOutputIntoAPipe)
{
    ASSERT_FALSE(Mp3().empty() || AsfPath().empty()) << "ffmpeg could not make the test media";
    RadioSimulator radio(RadioConfig(kPipeAddress));
    MmsSimOptions mo;
    mo.address = kPipeAddress;
    mo.file = AsfPath();
    MmsSimServer mms;
    std::string why;
    ASSERT_TRUE(radio.Start(&why)) << why;
    ASSERT_TRUE(mms.Start(mo, &why)) << why;
    const struct {
        const char* kind;
        std::string source;
        const char* format;
    } rows[] = {
        {"radio", kPipeAddress, "format_name=mp3"},
        {"mms", "mms://" + kPipeAddress + "/clip.asf", "format_name=asf"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        TempDir dir;
        // The program's own exit status, kept past the pipe: the media it
        // wrote into the pipe count, not the pipe's size.
        const std::string command = "{ timeout 60 '" + ProgramBinary() + "' --dir '" + dir.Path() + "' record " +
                                    row.kind + " '" + row.source + "' --seconds 2 -o - 2>'" + dir.File("err") +
                                    "'; echo $? >'" + dir.File("status") +
                                    "'; } | ffprobe -v error -show_entries format=format_name -of default=nw=1 -i - >'" +
                                    dir.File("probe") + "' 2>&1";
        EXPECT_EQ(system(command.c_str()), 0) << ReadText(dir.File("err")) << ReadText(dir.File("probe"));
        EXPECT_TRUE(Contains(ReadText(dir.File("probe")), row.format)) << ReadText(dir.File("probe"));
        EXPECT_EQ(ReadText(dir.File("status")), "0\n") << ReadText(dir.File("err"));
        EXPECT_TRUE(Contains(ReadText(dir.File("err")), " bytes, complete\n")) << ReadText(dir.File("err"));
    }
    radio.Stop();
    mms.Stop();
    ExpectAStuckOrGoneReaderEndsTheRecordingOnTime();
}

TEST(RecordNow, StandardOutputOnATerminalIsRefused)
{
    TempDir dir;
    const TerminalRun run = RunOnTerminal(
        {ProgramBinary(), "--dir", dir.Path(), "record", "radio", kNeverReached, "--seconds", "1", "-o", "-"}, kBoundS);
    EXPECT_EQ(run.status, 2) << run.text;
    EXPECT_EQ(run.text, "MmsScheduler: -o - writes the recording to standard output, which is a terminal here; "
                        "pipe it into a player, or give -o FILE\r\n");
    EXPECT_TRUE(ReadText(dir.File("MmsScheduler.history")).empty()) << "nothing was recorded";
}

// The lines the progress drew, in order: each "\r<text>\033[K".
std::vector<std::string> ProgressDraws(const std::string& text)
{
    std::vector<std::string> draws;
    for (size_t at = 0; (at = text.find('\r', at)) != std::string::npos; ++at) {
        const size_t end = text.find("\033[K", at);
        if (end != std::string::npos && text.find_first_of("\r\n", at + 1) >= end && end > at + 1) {
            draws.push_back(text.substr(at + 1, end - at - 1));
        }
    }
    return draws;
}

TEST(RecordNow, AProgressLineOnATerminalAndNothingWithoutOne)
{
    ASSERT_FALSE(Mp3().empty()) << "ffmpeg could not make the test media";
    RadioSimulator sim(RadioConfig(kTerminalAddress));
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;
    TempDir dir;
    const std::string file = dir.File("seen.mp3");
    const TerminalRun run = RunOnTerminal(
        {ProgramBinary(), "--dir", dir.Path(), "record", "radio", kTerminalAddress, "--seconds", "3", "-o", file},
        kBoundS);
    EXPECT_EQ(run.status, 0) << run.text;
    const std::vector<std::string> draws = ProgressDraws(run.text);
    // Once a second over three seconds, and the last figures once more at the end.
    ASSERT_GE(draws.size(), 3u) << run.text;
    EXPECT_LE(draws.size(), 6u) << run.text;
    EXPECT_EQ(draws.front().rfind("0:00 / 0:03, ", 0), 0u) << draws.front();
    const std::string bytes = std::to_string(ReadAll(file).size());
    const std::string last = draws.back();
    EXPECT_EQ(last.rfind("0:03 / 0:03, ", 0), 0u) << last;
    EXPECT_TRUE(Contains(last, " kB, ") && last.size() > 4 && last.compare(last.size() - 4, 4, "kB/s") == 0) << last;
    // The line is ended before the end line, which has a row of its own.
    EXPECT_TRUE(Contains(run.text, last + "\033[K\r\nrecording ended: " + bytes + " bytes, complete\r\n")) << run.text;

    // The same recording into files: not one byte of progress.
    TempDir plain;
    RunOptions o;
    o.bound_s = kBoundS;
    const RunResult r = RunProgram({ProgramBinary(), "--dir", plain.Path(), "record", "radio", kTerminalAddress,
                                    "--seconds", "2", "-o", plain.File("quiet.mp3")},
                                   plain.File("run"), o);
    sim.Stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "recording into " + plain.File("quiet.mp3") + "\nrecording ended: " +
                         std::to_string(ReadAll(plain.File("quiet.mp3")).size()) + " bytes, complete\n");
}

TEST(RecordNow, TheRadioServerByNameAndSettingsWithComments)
{
    TempDir dir;
    // A name no resolver knows: the recording ends by its length and says why.
    RunOptions o;
    o.bound_s = kBoundS;
    const RunResult r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", "radio", "no-such-host.invalid",
                                    "--seconds", "1", "-o", dir.File("none.mp3")},
                                   dir.File("run"), o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "MmsScheduler: cannot look up no-such-host.invalid: ")) << r.err;
    EXPECT_TRUE(Contains(r.err, " (no-such-host.invalid:5056)\n")) << r.err;
    EXPECT_TRUE(Contains(r.out, "recording ended: 0 bytes, failed\n")) << r.out;

    // A schedule's radio source is the settings' name, without the comment after it.
    std::ofstream(dir.File(kSettingsFileName)) << "# the station\n"
                                                  "radio_server_address = radio.example   # its live server\n";
    const RunResult list = RunProgram({ProgramBinary(), "--dir", dir.Path(), "list", "--json"}, dir.File("list"), o);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    EXPECT_TRUE(Contains(list.out, "\"source\": \"radio.example\"")) << list.out;
}

}  // namespace
