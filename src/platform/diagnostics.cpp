#include "diagnostics.h"

#include "clock.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

void StreamSink::Line(DiagnosticKind kind, const std::string& text)
{
    FILE* f = kind == DiagnosticKind::kRestart ? m_out : m_err;
    fprintf(f, "%s\n", text.c_str());
    fflush(f);
}

namespace {

// So many different errors are told apart; any more are passed on as they come.
constexpr size_t kMaxDistinctErrors = 32;

}  // namespace

void QuietSink::Line(DiagnosticKind kind, const std::string& text)
{
    if (kind != DiagnosticKind::kError) {
        return;
    }
    const int64_t now = m_clock.BootTimeMs();
    std::lock_guard<std::mutex> guard(m_lock);
    for (Repeats& r : m_seen) {
        if (r.text == text) {
            ++r.count;
            if (now - r.since_ms >= kSummaryPeriodMs) {
                Summarise(&r, now);
            }
            return;
        }
    }
    if (m_seen.size() < kMaxDistinctErrors) {
        m_seen.push_back(Repeats{text, now, 0});
    }
    m_target.Line(kind, text);
}

void QuietSink::Finish()
{
    const int64_t now = m_clock.BootTimeMs();
    std::lock_guard<std::mutex> guard(m_lock);
    for (Repeats& r : m_seen) {
        Summarise(&r, now);
    }
}

void QuietSink::Summarise(Repeats* r, int64_t now_ms)
{
    if (r->count > 0) {
        const int64_t minutes = std::max<int64_t>(1, (now_ms - r->since_ms + 30000) / 60000);
        Diagnose(m_target, DiagnosticKind::kError, "%s, %lld %s in %lld min", r->text.c_str(),
                 static_cast<long long>(r->count), r->count == 1 ? "time" : "times", static_cast<long long>(minutes));
    }
    r->count = 0;
    r->since_ms = now_ms;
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
