#pragma once

#include "recorder.h"

#include <cstddef>
#include <cstdint>

class IClock;
class DiagnosticSink;

// Keeps a recording's file within its limits: each recorder asks it before
// every write. A folder that falls below the free space it must keep ends the
// recording as failed; a file that would pass its length times the bytes a
// second it may hold ends it complete, the rest left out with a note. The
// free space is read at the first write, then again once a MiB has been
// written or a second has passed since the last reading; a free space that is
// not known lets the recording go on.
class WriteGuard {
public:
    // No limits: every write may go ahead.
    WriteGuard() = default;
    // The limits of file, for a recording of seconds (0: no time limit, and
    // so no bound on its bytes). The clock times the readings; the sink gets
    // one line when the guard ends the recording.
    WriteGuard(const RecordingFile& file, int64_t seconds, IClock& clock, DiagnosticSink& sink);

    // Whether n more bytes may be written now; they are counted as written
    // when they may. False once the guard has ended the recording.
    bool Allow(size_t n);
    bool Ended() const { return m_end != End::kNone; }
    // What ended the recording, into its facts: a nearly full disk is its
    // failure, the bound a note of a recording that is otherwise whole
    // (whatever the recorder made of the refused write).
    void Tell(RecordingFacts* facts) const;

private:
    enum class End { kNone, kDiskNearlyFull, kBound };
    bool DiskNearlyFull();
    void EndWith(End end);
    std::string Text() const;

    int m_fd = -1;
    WriteLimits m_limits;
    int64_t m_min_free = 0;   // bytes
    int64_t m_most = -1;      // bytes the file may hold; -1: no bound
    IClock* m_clock = nullptr;
    DiagnosticSink* m_sink = nullptr;
    int64_t m_allowed = 0;
    int64_t m_unread = 0;     // bytes allowed since the free space was last read
    int64_t m_read_ms = -1;   // when it was last read; -1: never
    int64_t m_free = -1;      // what it was
    End m_end = End::kNone;
};
