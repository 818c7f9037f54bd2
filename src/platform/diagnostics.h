#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class IClock;

// The kinds of line a recorder writes while it works.
enum class DiagnosticKind {
    kProgress,  // protocol steps and server texts ("[CTRL] Start")
    kError,     // what went wrong ("connect(): Connection refused")
    kRestart,   // the restart count ("restart[3]")
};

// Where a recorder's diagnostic lines go; the front end chooses.
class DiagnosticSink {
public:
    virtual ~DiagnosticSink() = default;
    // One line, without its newline.
    virtual void Line(DiagnosticKind kind, const std::string& text) = 0;
};

// Progress and errors to one stream, restarts to another, each line flushed.
class StreamSink : public DiagnosticSink {
public:
    StreamSink(FILE* err, FILE* out) : m_err(err), m_out(out) {}
    void Line(DiagnosticKind kind, const std::string& text) override;

private:
    FILE* m_err;
    FILE* m_out;
};

// What the program prints without --verbose: errors only, the protocol's
// progress and restart lines dropped. An error is passed on the first time;
// its repeats are counted and summarised in one line per summary period
// ("connect(): Connection refused, 600 times in 10 min"), and what is left is
// summarised by Finish. Safe to use from several threads.
class QuietSink : public DiagnosticSink {
public:
    static constexpr int64_t kSummaryPeriodMs = 10 * 60 * 1000;

    QuietSink(DiagnosticSink& target, IClock& clock) : m_target(target), m_clock(clock) {}
    void Line(DiagnosticKind kind, const std::string& text) override;
    // The summaries of the repeats not yet summarised; the counts start again.
    void Finish();

private:
    struct Repeats {
        std::string text;
        int64_t since_ms = 0;  // when the first line of this period was seen
        int64_t count = 0;     // repeats in this period, none of them passed on
    };
    void Summarise(Repeats* r, int64_t now_ms);

    DiagnosticSink& m_target;
    IClock& m_clock;
    std::mutex m_lock;
    std::vector<Repeats> m_seen;
};

// Standard error and standard output, as the program prints by default.
DiagnosticSink& StandardSink();

// A line built with printf-style formatting; the format is always the
// program's own literal, never text from outside.
void Diagnose(DiagnosticSink& sink, DiagnosticKind kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
