#pragma once

#include <cstdint>

// The timestamps of one audio stream as a clean file has them: the first
// packet at zero (less the samples a decoder skips at its start, as a fresh
// file has it), and every packet right after the one before it, whatever
// the recording's own timestamps did (a live stream's clock far from zero,
// a source that restarted and began again, a gap in what was received).
class Timeline {
public:
    // A jump of more than this many units of the stream's time base, back or
    // ahead of where the packet before ended, starts a new stretch.
    explicit Timeline(int64_t tolerance) : m_tolerance(tolerance) {}

    struct Stamp {
        int64_t dts;
        int64_t pts;
    };
    // The packet's new timestamps. dts and pts as read (kNoTime when the
    // demuxer gives none), duration in the stream's time base (0: unknown),
    // skip the start samples the first packet's decoder drops, in the time base.
    Stamp Place(int64_t dts, int64_t pts, int64_t duration, int64_t skip);

    static constexpr int64_t kNoTime = INT64_MIN;

private:
    const int64_t m_tolerance;
    bool m_started = false;
    int64_t m_shift = 0;  // read less placed
    int64_t m_next = 0;   // where the packet before ended
};
