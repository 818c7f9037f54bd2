// Where the recorders' diagnostic lines go.

#include "diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A C stream into memory.
class Memory {
public:
    Memory() : m_file(open_memstream(&m_buf, &m_len)) {}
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
    for (size_t n : {0, 1, 510, 511, 512, 4000}) {
        const std::string text(n, 'x');
        Diagnose(sink, DiagnosticKind::kError, "[%s]", text.c_str());
        EXPECT_EQ(sink.last, "[" + text + "]") << n;
        EXPECT_EQ(sink.kind, DiagnosticKind::kError);
    }
}

}  // namespace
