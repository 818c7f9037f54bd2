#pragma once

#include "schedule/recorder.h"

#include <cstdint>
#include <string>

class IResolver;

// The time-outs and bounds of one web recording; tests use short ones.
struct WebRecorderOptions {
    int grace_ms = 5000;        // past the deadline, to finish a segment or a read
    // A live stream that breaks or refuses is opened again after a pause that
    // starts at retry_ms and doubles up to longest_retry_ms; a minute of media
    // (steady_ms) brings it back to retry_ms.
    int retry_ms = 1000;
    int longest_retry_ms = 30000;
    int steady_ms = 60000;
    int idle_timeout_ms = 30000;  // a silent server, with no deadline
    int64_t max_segment_bytes = 16 << 20;
    int connect_timeout_ms = 10000;
    int64_t max_playlist_bytes = 1 << 20;  // a playlist, a .pls or .m3u
    std::string ca_file;  // certificates trusted for https instead of the system's ("": the system's)
    IResolver* resolver = nullptr;  // how host names are looked up; null: the system's
};

// Records a web stream: an endless HTTP body (Icecast, Shoutcast), a .pls or
// .m3u that names one, or an HLS playlist, live or on demand. A body that ends
// with its announced length, or any whole body of an on-demand programme
// (RecordingFile::on_demand), is the programme and is not fetched again. A
// live stream that breaks or refuses is opened again, after a growing pause,
// until the deadline and appended; a programme's file cut short is asked for
// the rest by a byte range.
class CWebRecorder final : public IRecorder {
public:
    // Every member of the context is set (FilledContext): in its module the
    // recorder uses the program's clock, sink and stop request, never copies
    // of its own.
    explicit CWebRecorder(RecorderContext context, WebRecorderOptions options = {});

    // Complete at the deadline or at the end of a programme, with its notes
    // (a break, a discontinuity, a gap: each with its time and length) in
    // notes; failed with a reason
    // naming the host and the cause (also when no media byte came and the
    // last attempt failed); stopped on request; nothing received when the
    // server answered and no media byte came. Writes file.fd and leaves it open.
    using IRecorder::RecordFor;
    RecordingOutcome RecordFor(const char* url, int64_t seconds, RecordingFile file) override;

private:
    RecorderContext m_context;
    WebRecorderOptions m_options;
};
