#pragma once

#include "recorder.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class IClock;

// A stretch without media inside one connection is a gap from this long on:
// servers send seconds of audio at once (the radio server up to 64 KiB, four
// seconds at 128 kbit/s), so a shorter silence may have lost nothing.
constexpr int64_t kSilentGapMs = 10000;

// "12 s", "2.5 s": a length for the notes and reasons (tenths below 10 s).
std::string LengthText(int64_t ms);

// A recording's notes: the first few kept, the rest only counted, so a
// server that breaks every second cannot grow them without end.
class NoteList {
public:
    void Add(const std::string& note);
    // "A; B; and 3 more"; "" for none.
    std::string Text() const;

private:
    std::vector<std::string> m_notes;
    int m_left_out = 0;
};

// The stretches of a recording's time in which no media came, each a note
// with its local times, its length and its cause ("no media
// 12:03:10-12:03:22 (12 s): connect(): Connection refused (192.0.2.7:5056)"),
// and together its missing time. A recording without any media has neither:
// its reason says it all. Every call comes from one thread at a time.
class MediaGaps {
public:
    // The recording's time starts now and lasts `seconds` (0: no end).
    MediaGaps(IClock* clock, int64_t seconds);

    // Media came now. The stretch since the media before it (or since the
    // start) is a gap when a break opened it or it lasted kSilentGapMs.
    void Media();
    // The media stopped for this cause, with the server: a gap is open until
    // media come again. A gap keeps the first cause it was given.
    void Broke(const std::string& cause);
    // The recording is over: the stretch since the last media, up to now or
    // the end of its time, whichever is first, is a gap as in Media. With a
    // cause the recording broke off: the gap is a break and runs to the end
    // of its time. Not called when the programme itself ended.
    void End(const std::string& cause);

    // missing_ms, notes and length_ms of the recording's facts.
    void Fill(RecordingFacts* facts) const;

private:
    void Close(int64_t until_ms);
    std::string LocalClock(int64_t ms) const;

    IClock* m_clock;
    int64_t m_start_ms;
    time_t m_start_time;
    int64_t m_length_ms;
    int64_t m_last_media_ms;
    bool m_any_media = false;
    bool m_broken = false;
    std::string m_cause;
    int64_t m_missing_ms = 0;
    NoteList m_notes;
};
