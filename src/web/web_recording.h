#pragma once

#include "deadline.h"
#include "hls_playlist.h"
#include "http_transfer.h"
#include "web_output.h"
#include "web_recorder.h"

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticSink;

// One web recording: its transfers, file, limits and what it has to say.
// The stream and playlist-file side is in web_recorder.cpp, HLS in
// hls_session.cpp.
class WebRecording {
public:
    // context has no null member here.
    WebRecording(const RecorderContext& context, const WebRecorderOptions& options, int64_t seconds,
                 RecordingFile file);

    // Opens url and records what it is: a stream, a .pls or .m3u (depth
    // counts the files followed), or an HLS playlist.
    void RecordUrl(const std::string& url, int depth);
    RecordingOutcome Outcome() const;

private:
    friend class OpenedAddress;
    // The stream side.
    bool RecordStreamOnce(const std::string& url, int depth, bool* wrote);
    void FollowStreamList(const std::string& url, const std::vector<uint8_t>& text, int depth);
    void PauseBeforeRetry();

    // The HLS side.
    void RecordHls(const std::string& url, std::string_view text);
    bool LoadMedia(const std::string& url, std::string_view text, HlsPlaylist* playlist, std::string* media_url);
    bool FetchPlaylist(const std::string& url, HlsPlaylist* playlist);
    void FollowLive(const std::string& url, HlsPlaylist playlist, int64_t next);
    // Takes the playlist's segments from *next on; false once the recording is over.
    bool TakeSegments(const HlsPlaylist& playlist, int64_t* next);
    bool TakeSegment(const HlsSegment& segment);
    bool KeyFor(const HlsKey& key, std::array<uint8_t, 16>* out);
    bool WriteInitSection(const std::string& uri, const HlsByteRange& range);
    void WaitMs(int64_t ms) const;

    // Shared.
    bool Over() const { return m_stop->IsRequested() || m_deadline.Passed(); }
    // The limits of a whole answer: it must be in by the deadline plus the grace.
    TransferLimits WholeAnswer(int64_t max_bytes) const;
    TransferResult Fetch(const std::string& url, int64_t max_bytes, std::vector<uint8_t>* body,
                         const HlsByteRange& range = {});
    void Fail(const std::string& reason);
    void Note(const std::string& note);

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
    std::vector<std::string> m_notes;
    int m_notes_left_out = 0;
    int64_t m_segments_tried = 0;
    std::map<std::string, std::array<uint8_t, 16>> m_keys;
    std::string m_init_written;  // the init section's address, once written
};
