#include "web_recorder.h"

#include "clock.h"
#include "diagnostics.h"
#include "hls_recording.h"
#include "stop_signal.h"
#include "stream_extension.h"
#include "stream_list.h"
#include "web_recording.h"
#include "web_url.h"

#include <algorithm>
#include <cstring>

namespace {

// A .pls may name an .m3u that names the stream; no further.
constexpr int kMostPlaylistFiles = 3;
constexpr size_t kMostNotes = 8;

bool IsOneOf(const std::string& text, std::initializer_list<const char*> list)
{
    for (const char* item : list) {
        if (text == item) {
            return true;
        }
    }
    return false;
}

// A playlist file (read whole) rather than the stream itself.
bool IsPlaylistFile(const TransferHead& head)
{
    if (IsOneOf(head.content_type, {"audio/x-scpls", "audio/scpls", "application/pls+xml", "audio/x-mpegurl",
                                    "audio/mpegurl", "application/vnd.apple.mpegurl", "application/x-mpegurl"})) {
        return true;
    }
    const std::string type = head.content_type;
    if (type.rfind("audio/", 0) == 0 || type.rfind("video/", 0) == 0 || type == "application/ogg") {
        return false;
    }
    return IsOneOf(UrlExtension(head.url), {".pls", ".m3u", ".m3u8"}) || type.rfind("text/", 0) == 0;
}

// A status that will not change by asking again.
bool IsPermanent(long status)
{
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

}  // namespace

// What an opened address gives: a playlist file, gathered whole, or the
// stream, written as it arrives until the deadline.
class OpenedAddress : public TransferSink {
public:
    explicit OpenedAddress(WebRecording* recording) : m_recording(recording) {}

    bool Begin(const TransferHead& head, TransferLimits* limits) override
    {
        m_is_playlist = IsPlaylistFile(head);
        if (m_is_playlist) {
            limits->max_bytes = m_recording->Options().max_playlist_bytes;
            return true;
        }
        m_recording->Output().ChooseExtension(StreamExtension(head.content_type, head.url));
        // The stream is cut at the deadline itself: there is no piece to finish.
        const RecordingDeadline& deadline = m_recording->Deadline();
        if (deadline.HasDeadline()) {
            limits->end_ms = deadline.Clock()->BootTimeMs() + deadline.MsUntilDeadline(-1);
        }
        return true;
    }
    bool Take(const uint8_t* data, size_t size) override
    {
        if (m_is_playlist) {
            m_body.insert(m_body.end(), data, data + size);
            return true;
        }
        m_wrote = true;
        return m_recording->Output().Write(data, size, true);
    }

    bool IsPlaylist() const { return m_is_playlist; }
    bool Wrote() const { return m_wrote; }
    const std::vector<uint8_t>& Body() const { return m_body; }

private:
    WebRecording* m_recording;
    bool m_is_playlist = false;
    bool m_wrote = false;
    std::vector<uint8_t> m_body;
};

CWebRecorder::CWebRecorder(RecorderContext context, WebRecorderOptions options)
    : m_context(context), m_options(options)
{
}

RecordingOutcome CWebRecorder::RecordFor(const char* url, int64_t seconds, RecordingFile file)
{
    RecordingOutcome outcome;
    if (RefusedAtOnce(url, seconds, file, &outcome)) {
        return outcome;
    }
    if (file.fd < 0) {
        Diagnose(*m_context.sink, DiagnosticKind::kError, "Cannot open output file %s: %s", file.path,
                 strerror(file.open_error));
        outcome.reason = std::string("cannot open the file: ") + strerror(file.open_error);
        return outcome;
    }
    if (std::string refused = StartUrlRefusal(url); !refused.empty()) {
        outcome.reason = std::move(refused);
        return outcome;
    }
    WebRecording recording(m_context, m_options, seconds, std::move(file));
    recording.RecordUrl(url, 0);
    return recording.Outcome();
}

WebRecording::WebRecording(const RecorderContext& context, const WebRecorderOptions& options, int64_t seconds,
                           RecordingFile file)
    : m_clock(context.clock),
      m_sink(context.sink),
      m_stop(context.stop),
      m_options(options),
      m_deadline(context.clock, seconds, options.grace_ms, options.idle_timeout_ms),
      m_output(std::move(file)),
      m_http(context.clock, context.stop, options.ca_file, options.resolver)
{
}

RecordingOutcome WebRecording::Outcome() const
{
    RecordingFacts facts;
    facts.write_error = m_output.Error();
    facts.stopped = m_stop->IsRequested();
    facts.bytes = m_output.Bytes();
    facts.media_bytes = m_output.MediaBytes();
    facts.failure = m_failure;
    facts.last_cause = m_last_error;
    for (const std::string& note : m_notes) {
        facts.notes += (facts.notes.empty() ? "" : "; ") + note;
    }
    if (m_notes_left_out > 0) {
        facts.notes += "; and " + std::to_string(m_notes_left_out) + " more";
    }
    facts.no_media = "the server sent no audio (" + m_host + ")";
    return OutcomeOf(facts);
}

void WebRecording::Fail(const std::string& reason)
{
    if (m_failure.empty()) {
        m_failure = reason;
        Diagnose(*m_sink, DiagnosticKind::kError, "%s", reason.c_str());
    }
}

void WebRecording::Note(const std::string& note)
{
    Diagnose(*m_sink, DiagnosticKind::kProgress, "%s", note.c_str());
    if (m_notes.size() < kMostNotes) {
        m_notes.push_back(note);
    } else {
        ++m_notes_left_out;
    }
}

TransferLimits WebRecording::WholeAnswer(int64_t max_bytes) const
{
    TransferLimits limits;
    if (m_deadline.HasDeadline()) {
        limits.end_ms = m_clock->BootTimeMs() + m_deadline.MsUntilDeadline(-1) + m_options.grace_ms;
    }
    limits.idle_ms = m_options.idle_timeout_ms;
    limits.connect_ms = m_options.connect_timeout_ms;
    limits.max_bytes = max_bytes;
    return limits;
}

TransferResult WebRecording::Fetch(const std::string& url, int64_t max_bytes, std::vector<uint8_t>* body,
                                   const HlsByteRange& range)
{
    BodyBuffer buffer;
    TransferLimits limits = WholeAnswer(max_bytes);
    limits.range_offset = range.offset;
    limits.range_length = range.length;
    TransferResult result = m_http.Get(url, limits, &buffer);
    body->swap(buffer.bytes);
    return result;
}

void WebRecording::RecordUrl(const std::string& url, int depth)
{
    if (depth == 0) {
        m_host = HostOf(url);
    }
    for (int restarts = 0;; ++restarts) {
        if (restarts > 0) {
            Diagnose(*m_sink, DiagnosticKind::kRestart, "restart[%d]", restarts);
        }
        bool wrote = false;
        if (!RecordStreamOnce(url, depth, &wrote) || Over()) {
            return;
        }
        if (!wrote) {
            PauseBeforeRetry();
            if (Over()) {
                return;
            }
        }
    }
}

// False once the recording is over here: failed, or handed on to a playlist.
bool WebRecording::RecordStreamOnce(const std::string& url, int depth, bool* wrote)
{
    OpenedAddress sink(this);
    const TransferResult result = m_http.Get(url, WholeAnswer(-1), &sink);
    *wrote = sink.Wrote();
    const std::string cause = HttpTransfer::Describe(result, url);
    if (m_output.Failed()) {
        Diagnose(*m_sink, DiagnosticKind::kError, "Cannot write to output file %s: %s", m_output.Path().c_str(),
                 strerror(m_output.Error()));
        return false;
    }
    if (sink.IsPlaylist() && result.end == TransferEnd::kDone) {
        const std::string_view text(reinterpret_cast<const char*>(sink.Body().data()), sink.Body().size());
        if (IsHlsPlaylist(text)) {
            HlsRecording(this).Record(result.head.url, text);
        } else {
            FollowStreamList(result.head.url, sink.Body(), depth);
        }
        return false;
    }
    switch (result.end) {
    case TransferEnd::kDone:  // the server ended the stream: open it again
    case TransferEnd::kTimeUp:
    case TransferEnd::kStopped:
        return true;
    case TransferEnd::kRedirectLoop:
        Fail(cause);
        return false;
    case TransferEnd::kTooLarge:
        Fail("playlist larger than " + std::to_string(m_options.max_playlist_bytes) + " bytes (" + HostOf(url) +
             ")");
        return false;
    case TransferEnd::kHttpStatus:
        if (IsPermanent(result.head.status)) {
            Fail(cause);
            return false;
        }
        break;
    default:
        break;
    }
    Diagnose(*m_sink, DiagnosticKind::kError, "%s", cause.c_str());
    m_last_error = cause;
    return true;
}

void WebRecording::FollowStreamList(const std::string& url, const std::vector<uint8_t>& text, int depth)
{
    const std::string first =
        FirstStreamOf(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), url);
    if (first.empty()) {
        Fail("playlist without streams (" + HostOf(url) + ")");
    } else if (depth + 1 >= kMostPlaylistFiles) {
        Fail("playlist names a playlist too often (" + HostOf(url) + ")");
    } else {
        RecordUrl(first, depth + 1);
    }
}

void WebRecording::PauseBeforeRetry()
{
    WaitMs(m_options.retry_ms);
}

void WebRecording::WaitMs(int64_t ms) const
{
    if (ms <= 0) {
        return;
    }
    const int capped = m_deadline.MsUntilDeadline(static_cast<int>(std::min<int64_t>(ms, 24LL * 3600 * 1000)));
    if (capped > 0) {
        m_stop->WaitFor(capped);
    }
}
