/*
 * Records one web address into a file and sums up how that went. RecordFor refuses bad input, then
 * a WebRecording opens the address in a loop, each attempt with a new OpenedAddress that either
 * gathers a playlist or passes stream bytes to the output. A playlist leads on to an HlsRecording
 * or to the stream it names; a broken stream opens a "break", which the next media or Finish
 * closes and notes. The break, the resume offset and the retry pause live in the WebRecording and
 * so outlast the attempts. Finish must run before Outcome, which reads the notes and the missing
 * time.
 */
#include "web_recorder.h"

#include "hls_recording.h"
#include "stream_extension.h"
#include "stream_list.h"
#include "web_recording.h"
#include "web_url.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/stop_signal.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// A .pls may name an .m3u that names the stream; no further.
constexpr int kMostPlaylistFiles = 3;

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
    // The content type decides before the extension does: an audio/mpeg answer from an address
    // ending in .m3u is the stream, while application/octet-stream from one ending in .pls is a
    // playlist.
    if (IsOneOf(head.content_type, {"audio/x-scpls", "audio/scpls", "application/pls+xml", "audio/x-mpegurl",
                                    "audio/mpegurl", "application/vnd.apple.mpegurl", "application/x-mpegurl"})) {
        return true;
    }
    const std::string& mime = head.content_type;
    if (mime.rfind("audio/", 0) == 0 || mime.rfind("video/", 0) == 0 || mime == "application/ogg") {
        return false;
    }
    return IsOneOf(UrlExtension(head.url), {".pls", ".m3u", ".m3u8"}) || mime.rfind("text/", 0) == 0;
}

// A length of time as a note gives it: whole seconds, rounded up.
std::string SecondsText(int64_t ms)
{
    // 1 ms and 1000 ms both give "1 s", 1001 ms gives "2 s", and 0 stays "0 s".
    return std::to_string((ms + 999) / 1000) + " s";
}

// A status that will not change by asking again.
bool IsPermanent(long status)
{
    // 408 (request timeout) and 429 (too many requests) are 4xx codes that can pass with time, so
    // they are left out: 404 is permanent, 503 is not.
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
            // RecordStreamOnce opens the address without a size limit, since a stream has none;
            // the limit is set here, once the answer is known to be a playlist.
            limits->max_bytes = m_recording->Options().max_playlist_bytes;
            return true;
        }
        m_recording->Output().ChooseExtension(StreamExtension(head.content_type, head.url));
        // The stream is cut at the deadline itself: there is no piece to finish.
        const RecordingDeadline& deadline = m_recording->Deadline();
        // This replaces the end from WholeAnswer, which lies grace_ms later.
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
        // Set before the write and whatever its result; RecordStreamOnce looks for a failed write
        // before it uses Wrote().
        m_wrote = true;
        m_recording->MediaCame();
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

// The checks run from the request to the file to the address, and the first that fails gives the
// outcome, before any connection is made.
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
    recording.Finish();
    return recording.Outcome();
}

// The member order in the class matters: m_end_ms and m_last_media_ms are computed from
// m_started_ms. Starting m_last_media_ms there makes a break before the first byte count from the
// start of the recording.
WebRecording::WebRecording(const RecorderContext& context, const WebRecorderOptions& options, int64_t seconds,
                           RecordingFile file)
    : m_clock(context.clock),
      m_sink(context.sink),
      m_stop(context.stop),
      m_options(options),
      m_deadline(context.clock, seconds, options.grace_ms, options.idle_timeout_ms),
      m_output(file, seconds, *context.clock, *context.sink),
      m_http(context.clock, context.stop, options.ca_file, options.resolver),
      m_on_demand(file.on_demand),
      m_started_ms(context.clock->BootTimeMs()),
      m_end_ms(seconds > 0 ? m_started_ms + seconds * 1000 : -1),
      m_last_media_ms(m_started_ms),
      m_pause_ms(options.retry_ms)
{
}

RecordingOutcome WebRecording::Outcome() const
{
    RecordingFacts facts;
    facts.write_error = m_output.Error();
    facts.stopped = m_stop->IsRequested();
    facts.bytes = m_output.Bytes();
    facts.media_bytes = m_output.MediaBytes();
    facts.missing_ms = m_missing_ms;
    // Without a deadline m_end_ms is -1 and the length is given as 0.
    facts.length_ms = m_end_ms > 0 ? m_end_ms - m_started_ms : 0;
    facts.failure = m_failure;
    facts.last_cause = m_last_error;
    // Without media the reason says all there is: the notes of the breaks would only repeat it.
    facts.notes = facts.media_bytes == 0 ? "" : m_notes.Text();
    facts.no_media = "the server sent no audio (" + m_host + ")";
    m_output.Guard().Tell(&facts);
    return OutcomeOf(facts);
}

// Only stores the reason. Over() does not look at m_failure, so the caller must also return kDone
// or leave its loop, or the address would be opened again.
void WebRecording::Fail(const std::string& reason)
{
    if (m_failure.empty()) {
        m_failure = reason;
    }
}

void WebRecording::Note(const std::string& note)
{
    Diagnose(*m_sink, DiagnosticKind::kProgress, "%s", note.c_str());
    m_notes.Add(note);
}

// end_ms is a point in boot time, not a length, so it is worked out anew for each transfer.
// Without a deadline it keeps its default, and the idle and connect limits still apply.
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
    // The body is handed over even when the transfer failed, so a caller must look at the result
    // before using it. What body held before is dropped.
    body->swap(buffer.bytes);
    return result;
}

// Repeats attempts at this one address. For a stream named by a playlist the inner call does the
// repeating, so the playlist is not fetched again; when the inner call returns, the outer attempt
// gives kDone and ends too.
void WebRecording::RecordUrl(const std::string& url, int depth)
{
    // Only the address the recording was given sets the host that Outcome names, not one found in
    // a playlist.
    if (depth == 0) {
        m_host = HostOf(url);
    }
    for (int restarts = 0;; ++restarts) {
        if (restarts > 0) {
            Diagnose(*m_sink, DiagnosticKind::kRestart, "restart[%d]", restarts);
        }
        if (RecordStreamOnce(url, depth) == Next::kDone || Over()) {
            return;
        }
        WaitMs(TakePause());
        // The stop or the deadline may have come during the pause; without this test one more
        // connection would be opened.
        if (Over()) {
            return;
        }
    }
}

WebRecording::Next WebRecording::RecordStreamOnce(const std::string& url, int depth)
{
    // BreakOff counts the attempt that opened the break; each later one is counted here, before
    // its result is known, so the one that brings media back is included.
    if (m_break.open) {
        ++m_break.attempts;
    }
    OpenedAddress sink(this);
    TransferLimits limits = WholeAnswer(-1);
    // With 400 of 1000 bytes written, the range starts at 400 and is 600 long.
    if (m_left.length >= 0) {
        limits.range_offset = m_left.offset;
        limits.range_length = m_left.length - m_left.offset;
    }
    const TransferResult result = m_http.Get(url, limits, &sink);
    // The file is looked at before the transfer's result: when it can take no more, the way the
    // transfer ended does not matter and a retry would be useless.
    if (m_output.Failed()) {
        Diagnose(*m_sink, DiagnosticKind::kError, "Cannot write to output file %s: %s", m_output.Path().c_str(),
                 strerror(m_output.Error()));
        return Next::kDone;
    }
    if (m_output.Guard().Ended()) {
        return Next::kDone;
    }
    // Only a playlist that came whole is read. One that was cut goes to AfterStream with wrote
    // false and is fetched again from its beginning.
    if (sink.IsPlaylist() && result.end == TransferEnd::kDone) {
        // A view into the sink's body, which stays valid because sink lives until this method
        // returns.
        const std::string_view text(reinterpret_cast<const char*>(sink.Body().data()), sink.Body().size());
        if (IsHlsPlaylist(text)) {
            HlsRecording(this).Record(result.head.url, text);
        } else {
            FollowStreamList(result.head.url, sink.Body(), depth);
        }
        return Next::kDone;
    }
    return AfterStream(result, url, sink.Wrote());
}

// Decides between the end of the recording and another attempt. Every path to kAgain passes
// through BreakOff, so the time without media is counted from the last byte.
WebRecording::Next WebRecording::AfterStream(const TransferResult& result, const std::string& url, bool wrote)
{
    // A body of known length is a programme's file, as is any body of an on-demand programme.
    const bool programme = m_on_demand || result.head.content_length >= 0 || m_left.length >= 0;
    switch (result.end) {
    case TransferEnd::kDone:
        // A programme that ended without a byte is tried again, as is a live stream that ended:
        // only a body that brought something can be the whole programme.
        if (wrote && programme) {
            return Next::kDone;  // the whole programme
        }
        BreakOff("the server ended the stream (" + HostOf(url) + ")", wrote);
        return Next::kAgain;
    case TransferEnd::kTimeUp:
    case TransferEnd::kStopped:
        return Next::kDone;
    case TransferEnd::kRedirectLoop:
    // A server that ignores the range would send bytes the file already has, and appending them
    // would repeat part of the programme.
    case TransferEnd::kRangeIgnored:
        Fail(HttpTransfer::Describe(result, url));
        return Next::kDone;
    // Only a playlist gets here, since a stream is opened with no size limit.
    case TransferEnd::kTooLarge:
        Fail("playlist larger than " + std::to_string(m_options.max_playlist_bytes) + " bytes (" + HostOf(url) +
             ")");
        return Next::kDone;
    default:
        break;
    }
    const std::string cause = HttpTransfer::Describe(result, url);
    // For a live recording even a 404 is tried again, as the stream may come back before the
    // deadline; for an on-demand programme it is final.
    if (m_on_demand && result.end == TransferEnd::kHttpStatus && IsPermanent(result.head.status)) {
        Fail(cause);
        return Next::kDone;
    }
    if (wrote && programme) {
        // Opened again from its beginning it would give the same bytes: only the rest is asked for.
        if (result.head.content_length < 0) {
            Fail(cause);
            return Next::kDone;
        }
        // The length is taken from the first cut answer only, while the offset grows with each. Of
        // 1000 bytes, a cut after 400 gives offset 400; the next answer, cut after 250, gives 650,
        // and 350 are left to ask for.
        if (m_left.length < 0) {
            m_left.length = result.head.content_length;
        }
        m_left.offset += result.body_bytes;
    }
    // A step of the wait, not yet the recording's failure: the break's note and,
    // if it never ends, the outcome name the cause.
    Diagnose(*m_sink, DiagnosticKind::kProgress, "%s", cause.c_str());
    m_last_error = cause;
    BreakOff(cause, wrote);
    return Next::kAgain;
}

// Opens a break, or keeps the one already open with its start and count and only replaces the
// cause, so a row of failed attempts gives one note with the latest cause.
void WebRecording::BreakOff(const std::string& cause, bool wrote)
{
    if (!m_break.open) {
        m_break.open = true;
        m_break.since_ms = m_last_media_ms;
        // An attempt that brought media is not one of the break's.
        m_break.attempts = wrote ? 0 : 1;
    }
    m_break.cause = cause;
    // The steady time must be counted from the next attempt's first byte, not across the break.
    m_first_media_ms = -1;
}

void WebRecording::MediaCame()
{
    const int64_t now = m_clock->BootTimeMs();
    if (m_break.open) {
        CloseBreak(now);
    }
    if (m_first_media_ms < 0) {
        // One good byte does not reset the pause. With the defaults, a stream that drops every 20
        // seconds keeps its grown pause, and one that has run for 60 seconds goes back to 1
        // second.
        m_first_media_ms = now;
    } else if (now - m_first_media_ms >= m_options.steady_ms) {
        m_pause_ms = m_options.retry_ms;
    }
    m_last_media_ms = now;
}

void WebRecording::CloseBreak(int64_t now_ms)
{
    m_break.open = false;
    // Finish may pass the deadline, which can lie before a last byte that came slightly late; the
    // length is then 0, not negative.
    const int64_t length = std::max<int64_t>(now_ms - m_break.since_ms, 0);
    m_missing_ms += length;
    std::string note = "no media " + ClockText(m_break.since_ms) + "-" + ClockText(now_ms) + " (" +
                       SecondsText(length) + "): " + m_break.cause;
    // The count is still 0 when a stream that brought media broke and the recording ended before
    // the next attempt.
    if (m_break.attempts > 0) {
        note += ", " + std::to_string(m_break.attempts) + (m_break.attempts == 1 ? " attempt" : " attempts");
    }
    Note(note);
}

void WebRecording::Finish()
{
    if (m_break.open) {
        const int64_t now = m_clock->BootTimeMs();
        // Time after the deadline is not missing from the recording, so the break is closed at the
        // deadline at the latest.
        CloseBreak(m_end_ms >= 0 ? std::min(now, m_end_ms) : now);
    }
}

// Counts the gap at once and leaves m_break alone: the span runs forward from now, so its end may
// lie in the future.
void WebRecording::NoteGap(int64_t length_ms, const std::string& what)
{
    const int64_t now = m_clock->BootTimeMs();
    m_missing_ms += length_ms;
    Note("no media " + ClockText(now) + "-" + ClockText(now + length_ms) + " (" + SecondsText(length_ms) +
         "): " + what);
}

// With the defaults the pauses are 1, 2, 4, 8, 16, then 30 seconds each time, until MediaCame sets
// the first one again.
int64_t WebRecording::TakePause()
{
    const int64_t pause = m_pause_ms;
    m_pause_ms = std::min<int64_t>(m_pause_ms * 2, m_options.longest_retry_ms);
    return pause;
}

// Turns boot time into wall time by its distance from now: 6000 ms ago at 12:03:16 gives 12:03:10.
// A time ahead, as NoteGap passes, gives a negative distance and so a later time. The text stays
// "?" when the local time cannot be had.
std::string WebRecording::ClockText(int64_t boot_ms) const
{
    const time_t at = m_clock->Now() - (m_clock->BootTimeMs() - boot_ms) / 1000;
    struct tm local {};
    char text[16] = "?";
    if (m_clock->LocalTime(at, &local)) {
        strftime(text, sizeof text, "%H:%M:%S", &local);
    }
    return text;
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

void WebRecording::WaitMs(int64_t ms) const
{
    if (ms <= 0) {
        return;
    }
    // The cap of 24 hours, 86400000 ms, keeps the cast to int from overflowing. At the deadline
    // the result is not positive and there is no wait.
    const int capped = m_deadline.MsUntilDeadline(static_cast<int>(std::min<int64_t>(ms, 24LL * 3600 * 1000)));
    if (capped > 0) {
        m_stop->WaitFor(capped);
    }
}
