#include "diagnostics.h"

#include <cstdarg>
#include <vector>

void StreamSink::Line(DiagnosticKind kind, const std::string& text)
{
    FILE* f = kind == DiagnosticKind::kRestart ? m_out : m_err;
    fprintf(f, "%s\n", text.c_str());
    fflush(f);
}

DiagnosticSink& StandardSink()
{
    static StreamSink sink(stderr, stdout);
    return sink;
}

void Diagnose(DiagnosticSink& sink, DiagnosticKind kind, const char* format, ...)
{
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        sink.Line(kind, std::string(small, static_cast<size_t>(n)));
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    sink.Line(kind, std::string(big.data(), static_cast<size_t>(n)));
}
