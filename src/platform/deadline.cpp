#include "deadline.h"

#include "clock.h"

#include <algorithm>

namespace {

// Far enough to mean "no end" without overflowing any sum below.
constexpr int64_t kLongestSeconds = 100LL * 366 * 24 * 3600;
// One wait is never longer than a day, so it always fits an int.
constexpr int64_t kLongestWaitMs = 24LL * 3600 * 1000;

}  // namespace

RecordingDeadline::RecordingDeadline(IClock* clock, int64_t seconds, int grace_ms, int idle_ms)
    : m_clock(clock), m_has_deadline(seconds > 0 && clock != nullptr), m_grace_ms(grace_ms), m_idle_ms(idle_ms)
{
    if (m_has_deadline) {
        m_deadline_ms = m_clock->BootTimeMs() + std::min(seconds, kLongestSeconds) * 1000;
    }
}

bool RecordingDeadline::Passed() const
{
    return m_has_deadline && m_clock->BootTimeMs() >= m_deadline_ms;
}

int RecordingDeadline::MsUntilDeadline(int cap_ms) const
{
    if (!m_has_deadline) {
        return cap_ms;
    }
    const int64_t left = std::max<int64_t>(m_deadline_ms - m_clock->BootTimeMs(), 0);
    return static_cast<int>(cap_ms >= 0 ? std::min<int64_t>(left, cap_ms) : std::min(left, kLongestWaitMs));
}

Wait RecordingDeadline::Next(const StopSignal* stop, const StopSignal* wake) const
{
    Wait w;
    w.stop = stop;
    w.wake = wake;
    w.timeout_ms = m_idle_ms;
    if (m_has_deadline) {
        int64_t left = std::max<int64_t>(m_deadline_ms + m_grace_ms - m_clock->BootTimeMs(), 0);
        if (m_idle_ms >= 0) {
            left = std::min<int64_t>(left, m_idle_ms);
        }
        w.timeout_ms = static_cast<int>(std::min(left, kLongestWaitMs));
    }
    return w;
}
