#pragma once

#include "socket.h"

#include <cstdint>

class IClock;
class StopSignal;

// The time limits of one recording, in milliseconds on the clock's boot-time
// reading: every wait lasts at most idle_ms (negative: no idle limit), and
// never past the deadline plus grace_ms. A recording without a length has no
// deadline and only the idle limit.
class RecordingDeadline {
public:
    RecordingDeadline() = default;
    // seconds 0: no deadline. The deadline is counted from now.
    RecordingDeadline(IClock* clock, int64_t seconds, int grace_ms, int idle_ms);

    bool HasDeadline() const { return m_has_deadline; }
    // True once the clock has reached the deadline (never without one).
    bool Passed() const;
    // Milliseconds until the deadline, clamped to [0, cap_ms]; cap_ms when
    // there is no deadline.
    int MsUntilDeadline(int cap_ms) const;
    // The bound of the next socket call, ending early on either stop signal.
    Wait Next(const StopSignal* stop, const StopSignal* wake = nullptr) const;
    int IdleMs() const { return m_idle_ms; }
    IClock* Clock() const { return m_clock; }

private:
    IClock* m_clock = nullptr;
    bool m_has_deadline = false;
    int64_t m_deadline_ms = 0;
    int m_grace_ms = 0;
    int m_idle_ms = -1;
};
