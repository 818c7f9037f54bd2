// The progress line's text, and how the recorders' lines pass it without
// sharing its row.
#include "clock.h"
#include "progress_line.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

TEST(ProgressText, ElapsedOfTheLengthBytesAndRate)
{
    // Sizes count in thousands, so 196608 reads 196.6 kB. The unit is picked after rounding:
    // 999949 stays 999.9 kB, while 999960 would round to 1000.0 kB and so reads 1.0 MB. The length
    // decides the form of both times, which is why 59 s of 3600 reads 0:00:59.
    const struct {
        int64_t elapsed, length, bytes, rate;
        const char* text;
    } cases[] = {
        {0, 3, 0, 0, "0:00 / 0:03, 0 B, 0 B/s"},
        {12, 60, 196608, 16384, "0:12 / 1:00, 196.6 kB, 16.4 kB/s"},
        {61, 90, 999, 1000, "1:01 / 1:30, 999 B, 1.0 kB/s"},
        {5, 600, 999960, 999949, "0:05 / 10:00, 1.0 MB, 999.9 kB/s"},
        {59, 3600, 1500000000, 16000, "0:00:59 / 1:00:00, 1.5 GB, 16.0 kB/s"},
        {3725, 7200, 7200000000000, 0, "1:02:05 / 2:00:00, 7.2 TB, 0 B/s"},
        {12, 60, -1, 0, "0:12 / 1:00"},  // a pipe: how much is not known
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressText(c.elapsed, c.length, c.bytes, c.rate), c.text);
    }
}

TEST(ProgressLine, ALineClearsTheProgressAndItIsDrawnAgainBelow)
{
    FILE* terminal = tmpfile();
    ASSERT_NE(terminal, nullptr);
    // A tmpfile has no name; opening it through /proc gives the reader an offset of its own, so
    // reading never moves the place the next write goes to.
    const std::string seen = "/proc/self/fd/" + std::to_string(fileno(terminal));
    StreamSink lines(terminal, terminal);
    {
        ProgressLine progress(terminal, lines, DefaultClock(), 60, [] { return int64_t{2000}; });
        progress.Line(DiagnosticKind::kError, "before");
        progress.Start();
        // Waits up to 5 s for one whole draw, which ends in the clear code; without it the restart
        // line could come while there is nothing to clear.
        for (int i = 0; i < 500 && test_support::ReadText(seen).find("\033[K") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        progress.Line(DiagnosticKind::kRestart, "restart[1]");
        progress.Finish();
        progress.Line(DiagnosticKind::kError, "after");
    }
    const std::string text = test_support::ReadText(seen);
    fclose(terminal);
    // Stops before the rate, which depends on timing.
    const std::string draw = "\r0:00 / 1:00, 2.0 kB, ";
    ASSERT_EQ(text.rfind("before\n" + draw, 0), 0u) << text;
    const size_t restart = text.find("restart[1]\n");
    ASSERT_NE(restart, std::string::npos) << text;
    // The clear sequence is 4 bytes, and "restart[1]" with its newline is 11, hence the two
    // offsets.
    EXPECT_EQ(text.compare(restart - 4, 4, "\r\033[K"), 0) << "the progress is cleared first: " << text;
    EXPECT_EQ(text.compare(restart + 11, draw.size(), draw), 0) << "and drawn again below: " << text;
    EXPECT_EQ(text.substr(text.size() - 10), "\033[K\nafter\n") << "ended by a newline: " << text;
}

}  // namespace
