#include "progress_line.h"

#include "platform/clock.h"

#include <utility>

namespace {

constexpr int kRedrawMs = 1000;

std::string ClockText(int64_t s, bool hours)
{
    char text[48];
    if (hours) {
        snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                 static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    } else {
        snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    }
    return text;
}

std::string Amount(int64_t n)
{
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
    if (n < 1000) {
        return std::to_string(n) + " B";
    }
    double v = static_cast<double>(n) / 1000;
    size_t unit = 0;
    while (v >= 999.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {  // as printed, below 1000.0
        v /= 1000;
        ++unit;
    }
    char text[32];
    snprintf(text, sizeof text, "%.1f %s", v, kUnits[unit]);
    return text;
}

}  // namespace

std::string ProgressText(int64_t elapsed_s, int64_t length_s, int64_t bytes, int64_t bytes_per_s)
{
    const bool hours = length_s >= 3600 || elapsed_s >= 3600;
    std::string text = ClockText(elapsed_s, hours) + " / " + ClockText(length_s, hours);
    if (bytes >= 0) {
        text += ", " + Amount(bytes) + ", " + Amount(bytes_per_s) + "/s";
    }
    return text;
}

ProgressLine::ProgressLine(FILE* terminal, DiagnosticSink& lines, IClock& clock, int64_t length_s,
                           std::function<int64_t()> bytes)
    : m_terminal(terminal), m_lines(lines), m_clock(clock), m_length_s(length_s), m_bytes(std::move(bytes))
{
}

ProgressLine::~ProgressLine()
{
    Finish();
}

void ProgressLine::Start()
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_start_ms = m_clock.BootTimeMs();
    }
    CThreadRunner runner(this);
    m_running = runner.Start(true) == 0;
    if (m_running) {
        m_thread = runner.Handle();
    }
}

void ProgressLine::Finish()
{
    if (!m_running) {
        return;
    }
    m_finish.Request();
    pthread_join(m_thread, nullptr);
    m_running = false;
    const std::lock_guard<std::mutex> hold(m_lock);
    Draw();
    fputs("\n", m_terminal);
    fflush(m_terminal);
    m_shown = false;
}

void ProgressLine::Run()
{
    do {
        const std::lock_guard<std::mutex> hold(m_lock);
        Draw();
    } while (!m_finish.WaitFor(kRedrawMs));
}

void ProgressLine::Line(DiagnosticKind kind, const std::string& text)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    const bool was_shown = m_shown;
    if (was_shown) {
        fputs("\r\033[K", m_terminal);
        fflush(m_terminal);
        m_shown = false;
    }
    m_lines.Line(kind, text);
    if (was_shown) {
        Draw();
    }
}

void ProgressLine::Draw()
{
    const int64_t spent_ms = m_clock.BootTimeMs() - m_start_ms;
    const int64_t bytes = m_bytes ? m_bytes() : -1;
    const int64_t rate = spent_ms > 0 ? bytes * 1000 / spent_ms : 0;
    const int64_t elapsed = spent_ms / 1000 < m_length_s ? spent_ms / 1000 : m_length_s;
    fprintf(m_terminal, "\r%s\033[K", ProgressText(elapsed, m_length_s, bytes, rate).c_str());
    fflush(m_terminal);
    m_shown = true;
}
