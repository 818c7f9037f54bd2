#include "mms_recorder.h"

#include "asf_header.h"
#include "mms_packet_writer.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/stop_signal.h"
#include "schedule/media_gaps.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKeepReading = -3;
constexpr int kMaxUnflushed = 32;
constexpr char kPlayerText[] = "NSPlayer/7.0.0.1956; {33715801-BAB3-9D85-24E9-03B90328270A}; Host: ";
// 0x02 0x00, then \\192.168.0.1\TCP\1037.
constexpr char kTransportText[24] = {0x02, 0x00, '\\', '\\', '1', '9', '2', '.', '1', '6', '8', '.',
                                     '0',  '.',  '1',  '\\', 'T', 'C', 'P', '\\', '1', '0', '3', '7'};

void AnswerPing(MmsSession* s)
{
    MmsSendCommand(s, kMmsPing, 0, 0, nullptr, 0);
}

}  // namespace

bool MmsClientText(const std::string& host, char out[1024], size_t* length)
{
    const size_t fixed = 2 + sizeof kPlayerText - 1;
    if (fixed + host.size() > 1023) {
        return false;
    }
    out[0] = 0x1C;
    out[1] = 0x03;
    memcpy(out + 2, kPlayerText, sizeof kPlayerText - 1);
    memcpy(out + fixed, host.data(), host.size());
    out[fixed + host.size()] = '\0';
    *length = fixed + host.size();
    return true;
}

int MmsHandshake(MmsSession* s, uint8_t* buffer)
{
    uint8_t payload[2092];
    char text[1024];
    size_t k = 0;
    if (!MmsClientText(s->host, text, &k)) {
        return MmsFail(s, "the host name is too long");
    }
    memset(payload, 0, sizeof payload);
    MmsWiden(payload, text, k);
    MmsSendCommand(s, kMmsIdentify, 0, 0x0004000B, payload, 2 * k + 6);
    if (MmsAwaitReply(s, buffer) < 0) {
        return -1;
    }

    memset(payload, 0, 64);
    MmsWiden(payload + 8, kTransportText, sizeof kTransportText);
    MmsSendCommand(s, kMmsTransport, 0, 0, payload, 64);
    if (MmsAwaitReply(s, buffer) < 0) {
        return -1;
    }

    const size_t m = s->path.size();
    if (m > 1040) {
        return MmsFail(s, "the path is too long");
    }
    memset(payload, 0, sizeof payload);
    MmsWiden(payload + 8, s->path.data(), m);
    MmsSendCommand(s, kMmsOpen, 0, 0, payload, 2 * m + 12);
    const int reply = MmsAwaitReply(s, buffer);
    if (reply < 0) {
        return -1;
    }
    if (reply == kMmsOpenReply && MmsMessageWord(buffer, MmsMessageSize(buffer), 48) == kMmsOpenRefused) {
        return MmsFail(s, "server refused the file");
    }
    return 0;
}

bool MmsHeaderComplete(const uint8_t* header, size_t gathered)
{
    const uint64_t h = gathered >= 24 ? GetLe64(header + 16) : 0;
    if (h < 30) {
        return gathered >= 2 && header[gathered - 2] == 1 && header[gathered - 1] == 1;
    }
    return gathered >= 50 && h <= gathered - 50 && header[h + 48] == 1 && header[h + 49] == 1;
}

int MmsGatherHeader(MmsSession* s, uint8_t* header)
{
    uint8_t pre[MMS_BUFFER_SIZE];
    size_t gathered = 0;
    KeepReadingBound bound(s);
    for (;;) {
        if (MmsReadExact(s, pre, 8) != 0) {
            return -1;
        }
        if (pre[4] == kMmsHeaderPacket) {
            const size_t len = GetLe16(pre + 6);
            if (len < 8) {
                return MmsFail(s, "a header packet shorter than its pre-header");
            }
            const size_t body = len - 8;
            if (body > static_cast<size_t>(MMS_BUFFER_SIZE) - gathered) {
                return MmsFail(s, "a header larger than the buffer");
            }
            if (MmsReadExact(s, header + gathered, body) != 0) {
                return -1;
            }
            gathered += body;
            bound.Progress();
            if (MmsHeaderComplete(header, gathered)) {
                return static_cast<int>(gathered);
            }
        } else {
            const int command = MmsReadCommand(s, pre, 8);
            if (command == kMmsPing) {
                AnswerPing(s);
            } else if (command < 0) {
                return -1;
            } else if (command != kMmsHeaderReply) {
                return MmsFail(s, "an unexpected command before the header was whole");
            }
        }
        if (bound.Exceeded()) {
            return MmsFail(s, "the server sent no header");
        }
    }
}

int MmsRequestHeader(MmsSession* s, uint8_t* header)
{
    uint8_t payload[40] = {};
    payload[32] = 0x02;
    MmsSendCommand(s, kMmsHeaderRequest, 1, 0, payload, sizeof payload);
    const int count = MmsGatherHeader(s, header);
    if (count < 0) {
        return -1;
    }
    // A failed write stays with the writer, which ends the recording before the first packet;
    // the stream start still goes out, so the server sees the whole sequence before the close.
    s->out->Queue(header, static_cast<size_t>(count));
    s->out->Flush();
    // 0 (no File Properties Object) is a length too: the stream then ends at its first packet.
    const uint32_t packet_len = AsfScanHeader(header, static_cast<size_t>(count), s);
    if (packet_len > static_cast<uint32_t>(MMS_BUFFER_SIZE)) {
        return MmsFail(s, "a packet length larger than the buffer");
    }
    s->packet_len = static_cast<int32_t>(packet_len);
    return count;
}

size_t MmsStreamSelection(const MmsSession* s, uint8_t out[6 * MMS_MAX_STREAMS])
{
    const int n = s->stream_count;
    if (n <= 0) {
        return 0;
    }
    const size_t size = s->kind == MMS_ASF ? 6 * static_cast<size_t>(n) : 6 * static_cast<size_t>(n) - 4;
    memset(out, 0, size);
    for (int i = 1; i < n; ++i) {
        uint8_t* p = out + 6 * (i - 1) + 2;
        p[0] = 0xFF;
        p[1] = 0xFF;
        p[2] = static_cast<uint8_t>(s->stream_ids[i]);
        p[3] = 0;
    }
    if (s->kind == MMS_ASF) {
        static const uint8_t kTail[6] = {0x00, 0x00, 0x00, 0x20, 0xAC, 0x40};
        memcpy(out + size - 6, kTail, 6);
    }
    return size;
}

int MmsStartStream(MmsSession* s, uint8_t* buffer)
{
    if (s->stream_count <= 0) {
        return MmsFail(s, "the header names no stream");  // nothing to select
    }
    uint8_t selection[6 * MMS_MAX_STREAMS];
    const size_t n = MmsStreamSelection(s, selection);
    const uint32_t extra = 0xFFFFu + static_cast<uint32_t>(s->stream_ids[0]) * 65536u;
    MmsSendCommand(s, kMmsStreamSelection, static_cast<uint32_t>(s->stream_count), extra, selection, n);
    if (MmsAwaitReply(s, buffer) < 0) {
        return -1;
    }
    static const uint8_t kStart[24] = {0,    0,    0,    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
    MmsSendCommand(s, kMmsStart, 1, extra, kStart, sizeof kStart);
    return 0;
}

int MmsReadPacket(MmsSession* s, uint8_t* buffer)
{
    if (MmsReadExact(s, buffer, 8) != 0) {
        return -1;
    }
    if (buffer[4] == kMmsMediaPacket) {
        const size_t len = GetLe16(buffer + 6);
        if (len < 8) {
            return MmsFail(s, "a media packet shorter than its pre-header");
        }
        const size_t payload = len - 8;
        if (s->rx && s->rx_end - s->rx_start >= payload) {
            // Already received: it is written from where it lies.
            s->packet_data = s->rx.get() + s->rx_start;
            s->rx_start += payload;
        } else {
            if (MmsReadExact(s, buffer, payload) != 0) {
                return -1;
            }
            s->packet_data = buffer;
        }
        // A media packet without payload carries nothing to write; it does not end the stream.
        return len == 8 ? kKeepReading : static_cast<int>(payload);
    }
    const int command = MmsReadCommand(s, buffer, 8);
    switch (command) {
    case -1:
        return -1;
    case kMmsPing:
        AnswerPing(s);
        return kKeepReading;
    case kMmsSelectionReply:
        return kKeepReading;
    case kMmsEndOfStream:
        return 0;
    case kMmsStreamNotice:
        return GetLe32(buffer + 40) == kMmsAccessDenied ? -2 : kKeepReading;
    default:
        return MmsFail(s, "an unknown command from the server");
    }
}

namespace {

// Queues the packet just read, filled with zeros to the packet length or cut to it.
int QueuePacket(MmsSession* s, const uint8_t* buffer, size_t payload)
{
    const size_t len = static_cast<size_t>(s->packet_len);
    if (!s->out->QueuePacket(s->packet_data, payload, len)) {
        return kMmsWriteFailed;
    }
    // The buffer is reused by the next read: a packet that lies there is written now.
    if (s->packet_data == buffer && !s->out->Flush()) {
        return kMmsWriteFailed;
    }
    return s->packet_len;
}

}  // namespace

int MmsNextPacket(MmsSession* s, uint8_t* buffer)
{
    KeepReadingBound bound(s);
    for (;;) {
        const int r = MmsReadPacket(s, buffer);
        if (r == 0 || r == -1 || r == -2) {
            return r;
        }
        if (r > 0) {
            // Without a packet length no packet can be written as the file needs it: the stream ends here.
            return s->packet_len == 0 ? 0 : QueuePacket(s, buffer, static_cast<size_t>(r));
        }
        if (bound.Exceeded()) {
            return MmsFail(s, "the server sent only pings and notices");
        }
    }
}

namespace {

// One recording's file, connection and buffers, from the open to the outcome.
struct Recording {
    Recording(const StopSignal* stop_signal, const RecordingDeadline& limits, int64_t seconds, IResolver* names,
              RecordingFile output)
        : stop(stop_signal), deadline(limits), resolver(names), file(output), gaps(limits.Clock(), seconds)
    {
    }
    const StopSignal* stop;
    RecordingDeadline deadline;
    IResolver* resolver;
    RecordingFile file;  // the caller's: it stays open
    WriteGuard guard;    // handed to the writer
    int fd = -1;         // a copy of file.fd, written and closed here
    std::optional<MmsPacketWriter> writer;
    MmsSession* session = nullptr;
    std::unique_ptr<uint8_t[]> buffer;
    std::string failure;  // a cause met before there was a session to keep it
    bool complete = false;
    bool stream_ended = false;  // by the server's end of stream: the programme is whole
    int64_t media_bytes = 0;  // of the data packets queued for the file
    MediaGaps gaps;
};


bool OpenFile(Recording* r)
{
    // Closing a copy reports what the file system kept back (as on NFS), and leaves the caller's open.
    r->fd = r->file.fd >= 0 ? fcntl(r->file.fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (r->fd < 0) {
        r->failure = std::string("cannot open the file: ") + strerror(r->file.fd < 0 ? r->file.open_error : errno);
        return false;
    }
    r->writer.emplace(r->fd, r->guard);
    return true;
}

bool Connect(Recording* r, const char* source)
{
    r->session = MmsCreate(source, &*r->writer);
    if (r->session == nullptr) {
        r->failure = "not a usable MMS URL";
        return false;
    }
    r->session->deadline = r->deadline;
    r->session->stop = r->stop;
    r->session->resolver = r->resolver;
    return MmsConnect(r->session) == 0;
}

// The handshake, the header (written to the file) and the stream start.
bool StartStream(Recording* r)
{
    MmsSession* s = r->session;
    std::unique_ptr<uint8_t[]> header(new (std::nothrow) uint8_t[MMS_BUFFER_SIZE]);
    r->buffer.reset(new (std::nothrow) uint8_t[MMS_BUFFER_SIZE]);
    if (!header || !r->buffer) {
        MmsFail(s, "out of memory");
        return false;
    }
    return MmsHandshake(s, r->buffer.get()) == 0 && MmsRequestHeader(s, header.get()) > 0 &&
           MmsStartStream(s, r->buffer.get()) == 0;
}

std::string FailureOf(MmsSession* s)
{
    return (s->failure.empty() ? "the stream ended with a failure" : s->failure) + " (" + MmsServerName(s) + ")";
}

// The server was found and did not take the connection (down, refusing, out
// of reach). A name that does not resolve, and whatever a connected server
// answers, will not change by asking again within the minute.
bool ConnectRefused(const MmsSession* s)
{
    return !s->connected && s->failure.rfind("connect(): ", 0) == 0;
}

// The connection and every step up to the first media packet. A server that
// refuses the connection is tried again, with a growing pause, until its
// start time is over; the wait is noted with its attempts.
bool Open(Recording* r, const char* source, IClock& clock, const MmsTimeouts& timeouts)
{
    constexpr int64_t kLongestPauseMs = 30000;
    const int64_t started_ms = clock.BootTimeMs();
    bool open = false;
    int attempts = 0;
    std::string cause;
    for (int64_t pause_ms = timeouts.retry_ms;; pause_ms = std::min(pause_ms * 2, kLongestPauseMs)) {
        ++attempts;
        open = Connect(r, source) && StartStream(r);
        if (open || r->session == nullptr || !ConnectRefused(r->session)) {
            break;
        }
        cause = FailureOf(r->session);
        const int64_t left_ms = started_ms + timeouts.start_retry_ms - clock.BootTimeMs();
        const int wait_ms = r->deadline.MsUntilDeadline(static_cast<int>(std::clamp<int64_t>(left_ms, 0, pause_ms)));
        if (wait_ms <= 0 || r->stop->WaitFor(wait_ms) || r->deadline.Passed()) {
            break;
        }
        MmsClose(r->session);
        MmsFree(r->session);
        r->session = nullptr;
    }
    if (attempts > 1) {
        // The gap from the start to the first media (or the end) names the wait.
        r->gaps.Broke(cause + ", " + std::to_string(attempts) + " attempts");
    }
    return open;
}

// The packet loop, until the stream ends, the deadline passes or something fails.
void Stream(Recording* r)
{
    MmsSession* s = r->session;
    int unflushed = 0;
    while (r->writer->Error() == 0) {
        const int got = MmsNextPacket(s, r->buffer.get());
        if (got == 0) {
            r->complete = true;
            r->stream_ended = true;
            return;
        }
        if (got == -1 || got == kMmsWriteFailed) {
            // A server that goes quiet or away once the time is up still gave a whole recording.
            r->complete = got == -1 && s->deadline.Passed();
            return;
        }
        if (got > 0) {
            r->media_bytes += got;
            r->gaps.Media();
        }
        // Each packet goes to the file before the recorder waits for the network again; only
        // packets that are already here behind it (a burst) share one flush, at most 32 of them.
        const size_t waiting = s->rx_end - s->rx_start;
        if (++unflushed >= kMaxUnflushed || waiting < static_cast<size_t>(s->packet_len) + 8) {
            unflushed = 0;
            if (!r->writer->Flush()) {
                return;
            }
        }
        if (s->deadline.Passed()) {
            r->complete = true;
            return;
        }
    }
}

// Writes what is pending, closes the connection and the file, and says how it ended.
RecordingOutcome Finish(Recording* r, DiagnosticSink& sink)
{
    RecordingFacts facts;
    facts.stopped = r->stop->IsRequested();
    std::string failure = r->failure;
    std::string server;
    if (r->writer) {
        r->writer->Flush();  // what was received is kept, whatever ended the recording
    }
    if (MmsSession* s = r->session) {
        MmsClose(s);
        server = MmsServerName(s);
        if (failure.empty()) {
            failure = FailureOf(s);
        }
        MmsFree(s);
    }
    int error = r->writer ? r->writer->Error() : 0;
    if (r->fd >= 0) {
        // A file's size is what it kept; a pipe has none, only what was written into it.
        struct stat st {};
        facts.bytes = fstat(r->fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : r->writer->Written();
        facts.media_bytes = std::min<int64_t>(r->media_bytes, facts.bytes);
        if (close(r->fd) != 0 && error == 0) {
            error = errno;
        }
    }
    if (error != 0) {
        Diagnose(sink, DiagnosticKind::kError, "MmsScheduler: writing %s failed: %s", r->file.path, strerror(error));
    }
    facts.write_error = error;
    // A stream that ended, or ran to its deadline, failed at nothing. One that broke before its
    // time (a session is never opened again) keeps its media with the rest of its time missing;
    // without media, or without a length that tells how much is missing, the break fails it.
    // A recording its write guard ended did not break: a bound reached holds its whole length's worth.
    const bool guarded = r->writer && r->writer->Guard().Ended();
    const bool broke = !r->complete && !facts.stopped && facts.write_error == 0 && !guarded;
    if (!r->stream_ended) {
        r->gaps.End(broke ? failure : "");
    }
    if (!r->complete && (facts.media_bytes == 0 || !r->deadline.HasDeadline())) {
        facts.failure = failure;
    }
    r->gaps.Fill(&facts);
    facts.no_media = "the server sent no data packet (" + server + ")";
    if (r->writer) {
        r->writer->Guard().Tell(&facts);
    }
    return OutcomeOf(facts);
}

}  // namespace

CMmsRecorder::CMmsRecorder(RecorderContext context, MmsTimeouts timeouts, IResolver* resolver)
    : m_context(context), m_timeouts(timeouts), m_resolver(resolver)
{
}

RecordingOutcome CMmsRecorder::RecordFor(const char* source, int64_t seconds, RecordingFile file)
{
    RecordingOutcome refused;
    if (RefusedAtOnce(source, seconds, file, &refused)) {
        return refused;
    }
    const RecorderContext context = FilledContext(m_context);
    Recording r(context.stop, RecordingDeadline(context.clock, seconds, m_timeouts.grace_ms, m_timeouts.idle_ms),
                seconds, m_resolver, file);
    r.guard = WriteGuard(file, seconds, *context.clock, *context.sink);
    if (OpenFile(&r) && Open(&r, source, *context.clock, m_timeouts)) {
        Stream(&r);
    }
    return Finish(&r, *context.sink);
}
