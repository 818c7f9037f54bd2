#include "media_gaps.h"

#include "platform/clock.h"

#include <algorithm>
#include <cstdio>

namespace {

// More notes than this are counted, not listed.
constexpr size_t kMostNotes = 8;

}  // namespace

std::string LengthText(int64_t ms)
{
    char text[32];
    if (ms >= 10000 || ms % 1000 == 0) {
        snprintf(text, sizeof text, "%lld s", static_cast<long long>((ms + 500) / 1000));
    } else {
        snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    }
    return text;
}

MediaGaps::MediaGaps(IClock* clock, int64_t seconds)
    : m_clock(clock),
      m_start_ms(clock->BootTimeMs()),
      m_start_time(clock->Now()),
      m_length_ms(seconds > 0 ? seconds * 1000 : 0),
      m_last_media_ms(m_start_ms)
{
}

void MediaGaps::Media()
{
    const int64_t now = m_clock->BootTimeMs();
    if (m_broken || now - m_last_media_ms >= kSilentGapMs) {
        Close(now);
    }
    m_last_media_ms = now;
    m_any_media = true;
}

void MediaGaps::Broke(const std::string& cause)
{
    if (!m_broken) {
        m_broken = true;
        m_cause = cause;
    }
}

void MediaGaps::End(const std::string& cause)
{
    if (!cause.empty()) {
        Broke(cause);
    }
    int64_t until = m_clock->BootTimeMs();
    if (m_length_ms > 0) {
        const int64_t end = m_start_ms + m_length_ms;
        until = cause.empty() ? std::min(until, end) : end;
    }
    if (until > m_last_media_ms && (m_broken || until - m_last_media_ms >= kSilentGapMs)) {
        Close(until);
    }
    m_last_media_ms = std::max(m_last_media_ms, until);
}

void MediaGaps::Close(int64_t until_ms)
{
    const int64_t length = until_ms - m_last_media_ms;
    m_missing_ms += length;
    const std::string note =
        "no media " + LocalClock(m_last_media_ms) + "-" + LocalClock(until_ms) + " (" + LengthText(length) + ")";
    m_notes.Add(m_cause.empty() ? note : note + ": " + m_cause);
    m_broken = false;
    m_cause.clear();
}

std::string MediaGaps::LocalClock(int64_t ms) const
{
    const time_t t = m_start_time + static_cast<time_t>((ms - m_start_ms) / 1000);
    struct tm local {};
    char text[16] = "?";
    if (m_clock->LocalTime(t, &local)) {
        snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    }
    return text;
}

void MediaGaps::Fill(RecordingFacts* facts) const
{
    facts->length_ms = m_length_ms;
    facts->missing_ms = 0;
    facts->notes.clear();
    if (!m_any_media) {
        return;
    }
    facts->missing_ms = m_missing_ms;
    facts->notes = m_notes.Text();
}

void NoteList::Add(const std::string& note)
{
    if (m_notes.size() < kMostNotes) {
        m_notes.push_back(note);
    } else {
        ++m_left_out;
    }
}

std::string NoteList::Text() const
{
    std::string text;
    for (const std::string& note : m_notes) {
        text += (text.empty() ? "" : "; ") + note;
    }
    if (m_left_out > 0) {
        text += "; and " + std::to_string(m_left_out) + " more";
    }
    return text;
}
