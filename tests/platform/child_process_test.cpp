// Programs run beside the recorder: their arguments as given, no shell, their
// output kept, and an end whatever they do.

#include "child_process.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

ChildResult RunFor(std::vector<std::string> argv, int64_t limit_ms = 20000)
{
    ChildCommand command;
    command.argv = std::move(argv);
    command.limit_ms = limit_ms;
    return RunChild(command);
}

}  // namespace

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyAreAndNoShellReadsThem)
{
    const std::string odd = "a b 'c' \"d\" $HOME `id` ;|&\nline";
    ChildResult r = RunFor({"printf", "[%s]", odd, "{file}"});
    EXPECT_TRUE(r.Succeeded()) << ChildEndingText(r, 0);
    EXPECT_EQ(r.output, "[" + odd + "][{file}]");
}

TEST(ChildProcess, EndingsAreTold)
{
    struct Case {
        std::vector<std::string> argv;
        ChildResult::Ending ending;
        const char* text;
    } cases[] = {
        {{"sh", "-c", "echo out; echo err >&2; exit 3"}, ChildResult::kExited, "exit status 3"},
        {{"sh", "-c", "kill -9 $$"}, ChildResult::kSignalled, "killed by signal 9"},
        {{"/nonexistent/program"}, ChildResult::kNotStarted, "could not start: No such file or directory"},
        {{"no-such-program-of-ours"}, ChildResult::kNotStarted, "could not start: No such file or directory"},
    };
    for (const Case& c : cases) {
        ChildResult r = RunFor(c.argv);
        EXPECT_EQ(r.ending, c.ending) << c.argv[0];
        EXPECT_EQ(ChildEndingText(r, 0).rfind(c.text, 0), 0u) << ChildEndingText(r, 0);
    }
    EXPECT_EQ(RunFor({"sh", "-c", "echo out; echo err >&2; exit 3"}).output, "out\nerr\n");
}

TEST(ChildProcess, OutputIsKeptUpToItsBound)
{
    ChildCommand command;
    command.argv = {"head", "-c", "1000000", "/dev/zero"};
    command.limit_ms = 20000;
    command.output_kept = 100;
    ChildResult r = RunChild(command);
    EXPECT_TRUE(r.Succeeded()) << "the child is not blocked on a full pipe";
    EXPECT_EQ(r.output.size(), 100u);
}

TEST(ChildProcess, AHangingProgramAndWhatItStartedEndAtTheLimit)
{
    const auto begin = std::chrono::steady_clock::now();
    // The shell's child keeps the output open: the whole group must go.
    ChildResult r = RunFor({"sh", "-c", "trap '' TERM; sleep 60 & sleep 60"}, 300);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(r.ending, ChildResult::kTimedOut);
    EXPECT_EQ(ChildEndingText(r, 300), "did not end within 0 s");
    EXPECT_EQ(ChildEndingText(r, 600000), "did not end within 10 min");
    EXPECT_LT(seconds, 20.0);
}

TEST(ChildProcess, AStopRequestEndsTheProgram)
{
    StopSignal stop;
    ChildCommand command;
    command.argv = {"sleep", "60"};
    command.limit_ms = 60000;
    command.stop = &stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.Request();
    });
    ChildResult r = RunChild(command);
    stopper.join();
    EXPECT_EQ(r.ending, ChildResult::kStopped);
}
