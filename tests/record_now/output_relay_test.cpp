// The relay to standard output: everything arrives and is counted; a reader
// that takes nothing is given up on at a stop request or at the bound, and
// the recorder's next write then fails instead of blocking.
#include "clock.h"
#include "output_relay.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    int fds[2] = {-1, -1};
};

// Writes n bytes into fd as a recorder does; gives the errno that stopped it, or 0.
int WriteAll(int fd, size_t n)
{
    const std::vector<char> chunk(4096, 'x');
    for (size_t done = 0; done < n;) {
        const ssize_t w = write(fd, chunk.data(), std::min(chunk.size(), n - done));
        if (w < 0) {
            return errno;
        }
        done += static_cast<size_t>(w);
    }
    return 0;
}

TEST(OutputRelay, EverythingArrivesAndIsCounted)
{
    Pipe out;
    StopSignal stop;
    OutputRelay relay(out.fds[1], stop, DefaultClock(), DefaultClock().BootTimeMs() + 60000);
    const int into = relay.Start();
    ASSERT_GE(into, 0);
    constexpr size_t kBytes = 1000000;  // far more than both pipes hold
    size_t got = 0;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = read(out.fds[0], buf, sizeof buf)) > 0;) {
            got += static_cast<size_t>(n);
        }
    });
    EXPECT_EQ(WriteAll(into, kBytes), 0);
    relay.Finish();
    close(out.fds[1]);
    out.fds[1] = -1;
    reader.join();
    EXPECT_EQ(got, kBytes);
    EXPECT_EQ(relay.Copied(), static_cast<int64_t>(kBytes));
    EXPECT_EQ(relay.Error(), 0);
}

TEST(OutputRelay, AReaderThatTakesNothingIsGivenUpOnAtAStopOrAtTheBound)
{
    signal(SIGPIPE, SIG_IGN);  // as the program has it
    for (const bool by_stop : {true, false}) {
        SCOPED_TRACE(by_stop ? "stop request" : "bound");
        Pipe out;  // nobody reads its end
        StopSignal stop;
        OutputRelay relay(out.fds[1], stop, DefaultClock(), DefaultClock().BootTimeMs() + (by_stop ? 60000 : 500));
        const int into = relay.Start();
        ASSERT_GE(into, 0);
        int write_error = 0;
        std::thread recorder([&] { write_error = WriteAll(into, 10000000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = Steady::now();
        if (by_stop) {
            stop.Request();
        }
        recorder.join();
        EXPECT_LT(std::chrono::duration<double>(Steady::now() - start).count(), 2.0);
        EXPECT_EQ(write_error, EPIPE) << "the recorder's write fails instead of blocking";
        relay.Finish();
        EXPECT_EQ(relay.Error(), by_stop ? ECANCELED : ETIMEDOUT);
        EXPECT_GT(relay.Copied(), 0);
        EXPECT_LE(relay.Copied(), 10000000);
    }
}

}  // namespace
