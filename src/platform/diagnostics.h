#pragma once

#include <cstdio>
#include <string>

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

// Standard error and standard output, as the program prints by default.
DiagnosticSink& StandardSink();

// A line built with printf-style formatting; the format is always the
// program's own literal, never text from outside.
void Diagnose(DiagnosticSink& sink, DiagnosticKind kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
