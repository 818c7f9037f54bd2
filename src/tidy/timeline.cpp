#include "timeline.h"

Timeline::Stamp Timeline::Place(int64_t dts, int64_t pts, int64_t duration, int64_t skip)
{
    const int64_t read = dts != kNoTime ? dts : pts;
    int64_t placed = m_next;
    if (!m_started) {
        placed = -skip;
        m_shift = read != kNoTime ? read - placed : 0;
        m_started = true;
    } else if (read != kNoTime) {
        placed = read - m_shift;
        // Back before the packet before ended, or far ahead of it: carry on
        // where it ended.
        if (placed < m_next || placed > m_next + m_tolerance) {
            placed = m_next;
            m_shift = read - m_next;
        }
    }
    m_next = placed + (duration > 0 ? duration : 1);
    const int64_t offset = dts != kNoTime && pts != kNoTime ? pts - dts : 0;
    return {placed, placed + offset};
}
