// The system clock behind IClock, and the stop signal that blocked waits watch.

#include "clock.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

TEST(SystemClock, NowAndLocalTimeAreTheCLibrarys)
{
    IClock& clock = DefaultClock();
    EXPECT_EQ(&clock, &DefaultClock());
    const time_t before = time(nullptr);
    const time_t now = clock.Now();
    const time_t after = time(nullptr);
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);

    const time_t t = 1236038400;  // 3 March 2009 00:00 UTC
    struct tm got {};
    struct tm want {};
    ASSERT_TRUE(clock.LocalTime(t, &got));
    ASSERT_NE(localtime_r(&t, &want), nullptr);
    EXPECT_EQ(got.tm_year, want.tm_year);
    EXPECT_EQ(got.tm_mon, want.tm_mon);
    EXPECT_EQ(got.tm_mday, want.tm_mday);
    EXPECT_EQ(got.tm_hour, want.tm_hour);
    EXPECT_EQ(got.tm_wday, want.tm_wday);
}

TEST(SystemClock, SleepsAtLeastWhatItIsAsked)
{
    const auto start = std::chrono::steady_clock::now();
    DefaultClock().SleepMs(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(StopSignalTest, RequestIsSeenByFlagPollAndWait)
{
    StopSignal stop;
    ASSERT_TRUE(stop.Ok());
    EXPECT_FALSE(stop.IsRequested());
    EXPECT_FALSE(stop.WaitFor(0));
    pollfd p{stop.PollFd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);

    stop.Request();
    stop.Request();  // a second request changes nothing
    EXPECT_TRUE(stop.IsRequested());
    EXPECT_TRUE(stop.WaitFor(-1));  // would block for ever if the request were lost
    EXPECT_EQ(poll(&p, 1, 0), 1);
}

TEST(StopSignalTest, WakesAWaitOnAnotherThread)
{
    StopSignal stop;
    std::thread requester([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.Request();
    });
    EXPECT_TRUE(stop.WaitFor(30000));
    requester.join();
}

TEST(StopSignalTest, ProcessStopIsOneObject)
{
    EXPECT_EQ(&ProcessStop(), &ProcessStop());
    EXPECT_TRUE(ProcessStop().Ok());
}

TEST(StopSignalTest, WithoutAPipeWaitsStillEndOnRequest)
{
    // Every descriptor in use: the signal cannot make its pipe, and its waits
    // must still end on a request (and after their time), not return at once.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit lim {32, 32};
        setrlimit(RLIMIT_NOFILE, &lim);
        for (int i = 0; i < 64 && dup(0) >= 0; ++i) {
        }
        StopSignal stop;
        if (stop.Ok()) {
            _exit(3);
        }
        if (stop.WaitFor(50)) {
            _exit(4);
        }
        std::thread requester([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            stop.Request();
        });
        const bool woken = stop.WaitFor(-1);
        requester.join();
        _exit(woken ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
