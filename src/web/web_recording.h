#pragma once

#include "hls_playlist.h"
#include "http_transfer.h"
#include "web_output.h"
#include "web_recorder.h"
#include "platform/deadline.h"
#include "platform/stop_signal.h"
#include "schedule/media_gaps.h"

#include <string>
#include <vector>

class DiagnosticSink;

// One web recording: its transfers, file, limits and what it has to say.
// It records a stream or a playlist file itself and hands an HLS playlist to
// an HlsRecording, which records through what it shares here.
class WebRecording {
public:
    // context has no null member here.
    WebRecording(const RecorderContext& context, const WebRecorderOptions& options, int64_t seconds,
                 RecordingFile file);

    // Opens url and records what it is: a stream, a .pls or .m3u (depth
    // counts the files followed), or an HLS playlist.
    void RecordUrl(const std::string& url, int depth);
    // Notes a break still open when the recording ends.
    void Finish();
    RecordingOutcome Outcome() const;

    // What the stream and HLS sides share.
    bool Over() const { return m_stop->IsRequested() || m_deadline.Passed() || m_output.Guard().Ended(); }
    // The limits of a whole answer: it must be in by the deadline plus the grace.
    TransferLimits WholeAnswer(int64_t max_bytes) const;
    TransferResult Fetch(const std::string& url, int64_t max_bytes, std::vector<uint8_t>* body,
                         const HlsByteRange& range = {});
    // Ends the recording as failed, with reason (the first one counts). It is
    // the outcome's reason, which whoever started the recording prints once:
    // no diagnostic line here.
    void Fail(const std::string& reason);
    // A gap or a break that a complete recording still tells of.
    void Note(const std::string& note);
    // length_ms of the recording's time without media, seen now: counted as
    // missing and noted with its time, "no media 12:03:10-12:03:16 (6 s): what".
    void NoteGap(int64_t length_ms, const std::string& what);
    // Media came (a stream's bytes, a segment): a break open ends here.
    void MediaCame();
    // The pause before the next attempt, which doubles it up to the longest.
    int64_t TakePause();
    // Why the last attempt ended, for a recording that receives nothing.
    void NoteCause(const std::string& cause) { m_last_error = cause; }
    const std::string& LastCause() const { return m_last_error; }
    // Waits ms, or less to the deadline; at once on a stop.
    void WaitMs(int64_t ms) const;

    WebOutput& Output() { return m_output; }
    const RecordingDeadline& Deadline() const { return m_deadline; }
    const WebRecorderOptions& Options() const { return m_options; }
    IClock& Clock() const { return *m_clock; }
    DiagnosticSink& Sink() const { return *m_sink; }

private:
    // A time without media in a stream: from its last byte (or the start) on.
    struct StreamBreak {
        bool open = false;
        int64_t since_ms = 0;  // boot time
        int attempts = 0;      // the connections tried in it
        std::string cause;     // why the last one brought nothing
    };
    // A programme's body that was cut: the rest is asked for from offset.
    struct BodyLeft {
        int64_t offset = 0;
        int64_t length = -1;  // the whole body's, as announced; -1: nothing is resumed
    };
    enum class Next { kDone, kAgain };
    Next RecordStreamOnce(const std::string& url, int depth);
    // What follows a stream transfer that did not end the recording.
    Next AfterStream(const TransferResult& result, const std::string& url, bool wrote);
    void BreakOff(const std::string& cause, bool wrote);
    void CloseBreak(int64_t now_ms);
    std::string ClockText(int64_t boot_ms) const;
    void FollowStreamList(const std::string& url, const std::vector<uint8_t>& text, int depth);

    IClock* m_clock;
    DiagnosticSink* m_sink;
    const StopSignal* m_stop;
    WebRecorderOptions m_options;
    RecordingDeadline m_deadline;
    WebOutput m_output;
    HttpTransfer m_http;
    std::string m_host;         // of the address the recording was given
    std::string m_failure;      // set once: what ended the recording as failed
    std::string m_last_error;   // the last attempt's cause, for a recording that received nothing
    NoteList m_notes;
    bool m_on_demand;
    int64_t m_started_ms;       // boot time
    int64_t m_end_ms;           // boot time of the deadline; -1: none
    int64_t m_last_media_ms;   // boot time of the latest media byte (the start before any)
    int64_t m_first_media_ms = -1;  // of the current attempt's media
    int64_t m_missing_ms = 0;
    int64_t m_pause_ms;
    StreamBreak m_break;
    BodyLeft m_left;
};
