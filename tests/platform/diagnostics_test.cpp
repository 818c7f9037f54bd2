// Where the recorders' diagnostic lines go.

#include "clock.h"
#include "diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A C stream into memory.
class Memory {
public:
    Memory() : m_file(open_memstream(&m_buf, &m_len)) {}
    // Closing comes first: fclose still writes through the stream and updates m_buf and m_len, and
    // only then does the buffer belong to the caller, who must free it.
    ~Memory()
    {
        fclose(m_file);
        free(m_buf);
    }
    FILE* Stream() { return m_file; }
    // What reached the stream without a flush of the reader's own.
    std::string Flushed() const { return std::string(m_buf != nullptr ? m_buf : "", m_len); }

private:
    char* m_buf = nullptr;
    size_t m_len = 0;
    // Stays below m_buf and m_len: members are initialised in declaration order, so above them
    // their initialisers would run after open_memstream had been given their addresses.
    FILE* m_file;
};

TEST(StreamSinkTest, RestartsToOneStreamEverythingElseToTheOtherEachLineFlushed)
{
    Memory err;
    Memory out;
    StreamSink sink(err.Stream(), out.Stream());
    Diagnose(sink, DiagnosticKind::kProgress, "[CTRL] Start");
    Diagnose(sink, DiagnosticKind::kRestart, "restart[%d]", 1);
    Diagnose(sink, DiagnosticKind::kError, "%s: %s", "connect()", "Connection refused");
    // Read while both streams are still open. open_memstream brings the buffer and length up to
    // date only on a flush or close, so the text is here only if the sink flushed.
    EXPECT_EQ(err.Flushed(), "[CTRL] Start\nconnect(): Connection refused\n");
    EXPECT_EQ(out.Flushed(), "restart[1]\n");
}

TEST(DiagnoseTest, LongLinesArriveWhole)
{
    struct Keep : DiagnosticSink {
        std::string last;
        DiagnosticKind kind = DiagnosticKind::kProgress;
        void Line(DiagnosticKind k, const std::string& text) override
        {
            kind = k;
            last = text;
        }
    } sink;
    // The two brackets make lines of 2, 3, 512, 513, 514 and 4002 characters, which covers both
    // sides of 512 and a line far beyond it.
    for (size_t n : {0, 1, 510, 511, 512, 4000}) {
        const std::string text(n, 'x');
        Diagnose(sink, DiagnosticKind::kError, "[%s]", text.c_str());
        EXPECT_EQ(sink.last, "[" + text + "]") << n;
        EXPECT_EQ(sink.kind, DiagnosticKind::kError);
    }
}

// Keeps the lines it is given.
class Kept : public DiagnosticSink {
public:
    void Line(DiagnosticKind, const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// Boot time that only the test moves.
class HandClock : public IClock {
public:
    time_t Now() override { return 0; }
    bool LocalTime(time_t, struct tm*) override { return false; }
    void SleepMs(int) override {}
    int64_t BootTimeMs() override { return ms; }
    int64_t ms = 1000000;
};

TEST(QuietSink, OnlyErrorsPassAndRepeatsAreSummarised)
{
    Kept kept;
    HandClock clock;
    QuietSink quiet(kept, clock);
    const std::string refused = "connect(): Connection refused";
    // One attempt a second for 25 minutes, with the protocol's lines between.
    for (int s = 0; s < 25 * 60; ++s) {
        // The progress and restart lines must neither reach kept nor break the run of equal errors
        // around them.
        quiet.Line(DiagnosticKind::kProgress, "[CTRL] Start");
        quiet.Line(DiagnosticKind::kError, refused);
        quiet.Line(DiagnosticKind::kRestart, "restart[" + std::to_string(s + 1) + "]");
        clock.ms += 1000;
    }
    // By now 1500 attempts have been made. The first passes as it is, repeats 1 to 600 and 601 to
    // 1200 give the two ten-minute summaries, and 299 are left over 300 s. A different error
    // passes at once without ending that count, so the 299 come out after it, from Finish.
    quiet.Line(DiagnosticKind::kError, "Cannot send to output file");
    quiet.Finish();
    const std::vector<std::string> want = {
        refused,
        refused + ", 600 times in 10 min",
        refused + ", 600 times in 10 min",
        "Cannot send to output file",
        refused + ", 299 times in 5 min",
    };
    EXPECT_EQ(kept.lines, want);
    quiet.Finish();
    EXPECT_EQ(kept.lines.size(), want.size()) << "a summary is given once";
}

TEST(QuietSink, AnErrorSeenOnceIsNotSummarised)
{
    Kept kept;
    HandClock clock;
    QuietSink quiet(kept, clock);
    quiet.Line(DiagnosticKind::kError, "a");
    quiet.Line(DiagnosticKind::kError, "b");
    clock.ms += 20 * 60 * 1000;
    quiet.Line(DiagnosticKind::kError, "b");
    quiet.Finish();
    // "a" came once and gets no summary. The second "b" is the one repeat, 20 minutes after the
    // first, and is worded "1 time", not "1 times".
    EXPECT_EQ(kept.lines, (std::vector<std::string>{"a", "b", "b, 1 time in 20 min"}));
}

}  // namespace
