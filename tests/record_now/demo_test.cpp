// scripts/demo as a user runs it: twice at the same moment, on an address that
// is taken, and stopped with Ctrl+C. A demo that ends 0 has playable files.
#include "radio_sim.h"
#include "reliability/reliability_media.h"
#include "test_addresses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using reliability::Contains;
using test_support::ReadAll;
using test_support::ReadText;
using test_support::TempDir;

// Seconds allowed for each RunDemo call, counted in sleeps of 20 ms: 6000 rounds.
constexpr int kBoundS = 120;

struct DemoRun {
    int status = -1;  // -1: killed after the bound
    std::string text;  // standard output and error together
};

// Runs the demo in a session of its own, with SIGINT as a terminal leaves it;
// sends SIGINT to the whole session (as Ctrl+C does) once its output holds
// interrupt_when, if given.
DemoRun RunDemo(const std::vector<std::string>& options, const std::string& log, const std::string& interrupt_when = "")
{
    std::vector<std::string> args = {"/bin/bash", std::string(MMS_SOURCE_DIR) + "/scripts/demo", "--built",
                                     MMS_BUILD_DIR};
    args.insert(args.end(), options.begin(), options.end());
    // The pointers lead into the strings of args, which must stay unchanged until execv has run.
    // execv needs the null at the end.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // Empties the stdio buffers first, so the child does not start with a copy of unwritten
    // output.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Makes the child leader of a new session and process group numbered by its pid. That is
        // what lets kill(-pid) reach the demo and the processes in its group without hitting the
        // test runner.
        setsid();
        // An ignored signal stays ignored across exec, so a runner started with SIGINT ignored
        // would otherwise pass that on to the demo.
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Both streams share one open file and so one offset; neither overwrites the other and
        // their order is kept.
        dup2(out, 1);
        dup2(out, 2);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers the child inherited from
        // the test program.
        _exit(127);
    }
    DemoRun run;
    int status = 0;
    bool ended = false;
    bool interrupted = false;
    // Polls for the end and for the interrupt text in the same loop. SIGINT is sent once at most,
    // and the demo then has the rest of the bound to finish its own cleanup.
    for (int waited = 0; !ended && waited < kBoundS * 1000; waited += 20) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended && !interrupted && !interrupt_when.empty() && Contains(ReadText(log), interrupt_when)) {
            kill(-pid, SIGINT);
            interrupted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        // Kills the whole group, then waits without WNOHANG so the child is reaped.
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Also -1 when the demo ended in time but by a signal, as it then has no exit code.
    run.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.text = ReadText(log);
    return run;
}

// The folder a --keep demo names in its last line.
std::string KeptFolder(const std::string& text)
{
    const std::string mark = "demo: kept in ";
    const size_t at = text.rfind(mark);
    // The mark is 14 characters long, so for "demo: kept in /tmp/x" and a newline, at is 0, the
    // newline is at 20 and 6 characters are taken. Without the mark the result is empty.
    return at == std::string::npos ? "" : text.substr(at + mark.size(), text.find('\n', at) - at - mark.size());
}

std::string Probe(const std::string& file)
{
    // The result file lies beside the probed one and goes when its folder is removed. It takes
    // standard error too, so a complaint from ffprobe breaks the exact comparison in the tests.
    const std::string probe = file + ".probe";
    const std::string command = "ffprobe -v error -show_entries format=format_name -of default=nw=1 '" + file +
                                "' >'" + probe + "' 2>&1";
    return system(command.c_str()) == 0 ? ReadText(probe) : "";
}

void RemoveFolder(const std::string& dir)
{
    // Guards the rm -rf: an empty result of KeptFolder, a relative path or a folder without the
    // demo's name in it is left alone.
    if (dir.rfind("/", 0) == 0 && Contains(dir, "mmsscheduler-demo.")) {
        system(("rm -rf '" + dir + "'").c_str());
    }
}

// The demo's temporary folder, from the first file it records into.
std::string WorkFolder(const std::string& text)
{
    const std::string mark = "recording into ";
    const size_t at = text.find(mark);
    // A missing mark is passed on as npos, so one test below covers both searches.
    const size_t end = at == std::string::npos ? at : text.find("/recordings/", at);
    return end == std::string::npos ? "" : text.substr(at + mark.size(), end - at - mark.size());
}

// The first with --keep, its files checked here; the second without, which
// must remove its folder once it has finished.
TEST(Demo, TwiceAtTheSameMomentBothRecordOrTheSecondSaysWhy)
{
    TempDir logs;
    DemoRun runs[2];
    // Each thread writes its own element and its own log; runs[1] is not read before the join.
    std::thread other([&] { runs[1] = RunDemo({"--seconds", "2"}, logs.File("demo1.log")); });
    runs[0] = RunDemo({"--seconds", "2", "--keep"}, logs.File("demo0.log"));
    other.join();
    int recorded = 0;
    for (int i = 0; i < 2; ++i) {
        const DemoRun& run = runs[i];
        SCOPED_TRACE(run.text);
        const std::string kept = KeptFolder(run.text);
        // Either run may lose out to the other, but it must then exit with 1, give a reason and
        // name its folder. The count after the loop demands that at least one recorded.
        if (run.status != 0) {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(Contains(run.text, "\ndemo: ")) << "a failed demo says why";
            EXPECT_FALSE(kept.empty()) << "and where its logs are";
            RemoveFolder(kept);
            continue;
        }
        ++recorded;
        EXPECT_TRUE(Contains(run.text, "demo: every recording is there and playable\n"));
        if (i == 1) {
            const std::string work = WorkFolder(run.text);
            struct stat st {};
            // Needed beside the next check, because stat fails for an empty path too and would
            // pass for a removed folder.
            EXPECT_FALSE(work.empty());
            EXPECT_NE(stat(work.c_str(), &st), 0) << "a finished demo removes " << work;
            EXPECT_TRUE(kept.empty());
            continue;
        }
        ASSERT_FALSE(kept.empty());
        const std::vector<uint8_t> mp3 = ReadAll(kept + "/recordings/DemoRadio.mp3");
        ASSERT_GT(mp3.size(), 2u);
        // The first 11 bits of an MPEG audio frame are all ones: the whole first byte and the top
        // three bits of the second.
        EXPECT_TRUE(mp3[0] == 0xFF && (mp3[1] & 0xE0) == 0xE0) << "the recording starts at an MP3 frame";
        EXPECT_EQ(Probe(kept + "/recordings/DemoRadio.mp3"), "format_name=mp3\n");
        EXPECT_EQ(Probe(kept + "/recordings/DemoFirst.asf"), "format_name=asf\n");
        RemoveFolder(kept);
    }
    EXPECT_GE(recorded, 1);
    if (recorded == 2) {
        const std::string mark = "the radio simulator listens on ";
        auto address = [&mark](const std::string& text) {
            const size_t at = text.find(mark);
            return at == std::string::npos ? ""
                                           : text.substr(at + mark.size(), text.find(' ', at + mark.size()) - at -
                                                                               mark.size());
        };
        EXPECT_NE(address(runs[0].text), address(runs[1].text)) << "each records from a server of its own";
    }
}

TEST(Demo, ATakenAddressStopsItWithAClearLine)
{
    const std::string first = test_addresses::kRecordNowFirst;
    // Keeps everything up to the last dot and puts 245 in place of the final number.
    const std::string taken = first.substr(0, first.rfind('.') + 1) + "245";
    RadioSimConfig config;
    config.address = taken;
    config.stream = std::vector<uint8_t>(4096, 0);
    RadioSimulator other(config);  // someone else's server on the demo's address
    std::string why;
    ASSERT_TRUE(other.Start(&why)) << why;
    TempDir logs;
    const DemoRun run = RunDemo({"--seconds", "2", "--address", taken}, logs.File("demo.log"));
    other.Stop();
    EXPECT_EQ(run.status, 1) << run.text;
    EXPECT_TRUE(Contains(run.text, "demo: the radio simulator is not listening on " + taken + " (ports 5056 5057): "))
        << run.text;
    EXPECT_FALSE(Contains(run.text, "recording ended")) << "nothing is recorded from someone else's server";
    // Shows that the demo did not turn to the server already there.
    EXPECT_EQ(other.ControlSessions(), 0);
    const std::string kept = KeptFolder(run.text);
    EXPECT_FALSE(kept.empty()) << "a failed demo says where its logs are: " << run.text;
    RemoveFolder(kept);
}

TEST(Demo, CtrlCStopsEverythingAndSaysWhatIsLeftWhere)
{
    TempDir logs;
    // 60 seconds leaves the recordings still running when the interrupt arrives.
    const DemoRun run =
        RunDemo({"--seconds", "60"}, logs.File("demo.log"), "== recording 60 seconds from each server");
    // 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(run.status, 130) << run.text;
    const std::string mark = "demo: stopped; the simulators and the program are stopped, and what was recorded so "
                             "far is in ";
    const size_t at = run.text.find(mark);
    ASSERT_NE(at, std::string::npos) << run.text;
    const std::string rest = run.text.substr(at + mark.size());
    // The path ends at the first space, so the folder's name must not contain one.
    const std::string recordings = rest.substr(0, rest.find(' '));
    struct stat st {};
    EXPECT_EQ(stat(recordings.c_str(), &st), 0) << "what it names is there: " << recordings;
    // Cuts off the last component to remove the demo's whole folder, not just the recordings in
    // it.
    RemoveFolder(recordings.substr(0, recordings.rfind('/')));
}

}  // namespace
