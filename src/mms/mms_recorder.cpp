#include "mms_recorder.h"

#include "asf_header.h"
#include "stop_signal.h"

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <sys/stat.h>

namespace {

constexpr uint16_t kPing = 0x1B;
constexpr int kKeepReading = -3;
constexpr int kMaxUnflushed = 32;
const uint8_t kZeros[MMS_BUFFER_SIZE] = {};
constexpr char kPlayerText[] = "NSPlayer/7.0.0.1956; {33715801-BAB3-9D85-24E9-03B90328270A}; Host: ";
// 0x02 0x00, then \\192.168.0.1\TCP\1037.
constexpr char kTransportText[24] = {0x02, 0x00, '\\', '\\', '1', '9', '2', '.', '1', '6', '8', '.',
                                     '0',  '.',  '1',  '\\', 'T', 'C', 'P', '\\', '1', '0', '3', '7'};

using Steady = std::chrono::steady_clock;

// Bounds a loop that reads on after pings and keep-reading messages: it ends
// once the deadline has passed or nothing useful came for the idle time-out.
class KeepReadingBound {
public:
    explicit KeepReadingBound(const MmsSession* s) : m_s(s), m_since(Steady::now()) {}
    void Progress() { m_since = Steady::now(); }
    bool Exceeded() const
    {
        if (MmsPastDeadline(m_s)) {
            return true;
        }
        const int idle = m_s->limits.idle_ms;
        return idle >= 0 && Steady::now() - m_since > std::chrono::milliseconds(idle);
    }

private:
    const MmsSession* m_s;
    Steady::time_point m_since;
};

void AnswerPing(MmsSession* s)
{
    MmsSendCommand(s, kPing, 0, 0, nullptr, 0);
}

bool WriteAll(MmsSession* s, const uint8_t* data, size_t n)
{
    if (n > 0 && fwrite(data, 1, n, s->out_file) != n) {
        s->write_failed = true;
        s->write_errno = errno;
        return false;
    }
    return true;
}

int64_t FileBytes(const char* path)
{
    struct stat st {};
    return stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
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
        return -1;
    }
    memset(payload, 0, sizeof payload);
    MmsWiden(payload, text, k);
    MmsSendCommand(s, 0x01, 0, 0x0004000B, payload, 2 * k + 6);
    if (MmsAwaitReply(s, buffer) < 0) {
        return -1;
    }

    memset(payload, 0, 64);
    MmsWiden(payload + 8, kTransportText, sizeof kTransportText);
    MmsSendCommand(s, 0x02, 0, 0, payload, 64);
    if (MmsAwaitReply(s, buffer) < 0) {
        return -1;
    }

    const size_t m = s->path.size();
    if (m > 1040) {
        return -1;
    }
    memset(payload, 0, sizeof payload);
    MmsWiden(payload + 8, s->path.data(), m);
    MmsSendCommand(s, 0x05, 0, 0, payload, 2 * m + 12);
    const int reply = MmsAwaitReply(s, buffer);
    if (reply < 0) {
        return -1;
    }
    if (reply == 0x06 && MmsMessageWord(buffer, MmsMessageSize(buffer), 48) == 0xFFFFFFFFu) {
        return -1;  // the server refused to open the path
    }
    return 0;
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
        if (pre[4] == 2) {
            const size_t len = MmsGet16(pre + 6);
            if (len < 8) {
                return -1;
            }
            const size_t body = len - 8;
            if (gathered + body > static_cast<size_t>(MMS_BUFFER_SIZE)) {
                return -1;
            }
            if (MmsReadExact(s, header + gathered, body) != 0) {
                return -1;
            }
            gathered += body;
            bound.Progress();
            // Complete behind the Data Object's fixed fields (ending in 01 01),
            // located through the Header Object's size: 01 01 may also occur
            // inside the Header Object, at the end of any one packet.
            const uint64_t h = gathered >= 24 ? MmsGet64(header + 16) : 0;
            if (h >= 30) {
                if (h + 50 <= gathered && header[h + 48] == 1 && header[h + 49] == 1) {
                    return static_cast<int>(gathered);
                }
            } else if (gathered >= 2 && header[gathered - 2] == 1 && header[gathered - 1] == 1) {
                return static_cast<int>(gathered);
            }
        } else {
            const int command = MmsReadCommand(s, pre, 8);
            if (command == kPing) {
                AnswerPing(s);
            } else if (command != 0x11) {
                return -1;
            }
        }
        if (bound.Exceeded()) {
            return -1;
        }
    }
}

int MmsRequestHeader(MmsSession* s, uint8_t* header)
{
    uint8_t payload[40] = {};
    payload[32] = 0x02;
    MmsSendCommand(s, 0x15, 1, 0, payload, sizeof payload);
    const int count = MmsGatherHeader(s, header);
    if (count < 0) {
        return -1;
    }
    if (!WriteAll(s, header, static_cast<size_t>(count))) {
        return -1;
    }
    const uint32_t packet_len = AsfScanHeader(header, static_cast<size_t>(count), s);
    // Without a packet length no packet could be written as the file needs it.
    if (packet_len == 0 || packet_len > static_cast<uint32_t>(MMS_BUFFER_SIZE)) {
        return -1;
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
        return -1;  // a header that names no stream leaves nothing to select
    }
    uint8_t selection[6 * MMS_MAX_STREAMS];
    const size_t n = MmsStreamSelection(s, selection);
    const uint32_t extra = 0xFFFFu + static_cast<uint32_t>(s->stream_ids[0]) * 65536u;
    MmsSendCommand(s, 0x33, static_cast<uint32_t>(s->stream_count), extra, selection, n);
    if (MmsAwaitReply(s, buffer) < 0) {
        return -1;
    }
    static const uint8_t kStart[24] = {0,    0,    0,    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
    MmsSendCommand(s, 0x07, 1, extra, kStart, sizeof kStart);
    return 0;
}

int MmsReadPacket(MmsSession* s, uint8_t* buffer)
{
    if (MmsReadExact(s, buffer, 8) != 0) {
        return -1;
    }
    if (buffer[4] == 4) {
        const size_t len = MmsGet16(buffer + 6);
        if (len < 8) {
            return -1;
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
            // A payload short of the packet length is padded with zeros.
            if (payload < static_cast<size_t>(s->packet_len)) {
                memset(buffer + payload, 0, static_cast<size_t>(s->packet_len) - payload);
            }
            s->packet_data = buffer;
        }
        // A media packet without payload carries nothing to write; it does not end the stream.
        return len == 8 ? kKeepReading : static_cast<int>(len - 8);
    }
    const int command = MmsReadCommand(s, buffer, 8);
    switch (command) {
    case kPing:
        AnswerPing(s);
        return kKeepReading;
    case 0x21:
        return kKeepReading;
    case 0x1E:
        return 0;
    case 0x05:
        return MmsGet32(buffer + 40) == 0x80070005u ? -2 : kKeepReading;
    default:
        return -1;
    }
}

int MmsNextPacket(MmsSession* s, uint8_t* buffer)
{
    KeepReadingBound bound(s);
    for (;;) {
        const int r = MmsReadPacket(s, buffer);
        if (r == 0 || r == -1 || r == -2) {
            return r;
        }
        if (r > 0) {
            const size_t len = static_cast<size_t>(s->packet_len);
            const size_t payload = static_cast<size_t>(r);
            if (s->pending_count + 2 > static_cast<int>(std::size(s->pending)) && MmsWritePending(s) != 0) {
                return kMmsWriteFailed;
            }
            if (s->packet_data == buffer) {
                // The buffer is reused by the next read: written now.
                s->pending[s->pending_count++] = {buffer, len};
                if (MmsWritePending(s) != 0) {
                    return kMmsWriteFailed;
                }
                return s->packet_len;
            }
            // Filled with zeros to the packet length, or cut to it.
            s->pending[s->pending_count++] = {const_cast<uint8_t*>(s->packet_data), std::min(payload, len)};
            if (payload < len) {
                s->pending[s->pending_count++] = {const_cast<uint8_t*>(kZeros), len - payload};
            }
            return s->packet_len;
        }
        if (bound.Exceeded()) {
            return -1;
        }
    }
}

CMmsRecorder::CMmsRecorder(const StopSignal* stop, MmsTimeouts timeouts) : m_stop(stop), m_timeouts(timeouts) {}

RecordingOutcome CMmsRecorder::RecordFor(const char* source, int64_t seconds, const char* path)
{
    RecordingOutcome outcome;
    if (seconds < 0 || source == nullptr || path == nullptr) {
        return outcome;
    }
    const time_t start = time(nullptr);
    constexpr int64_t kLongest = 100LL * 366 * 24 * 3600;  // far enough to mean "no end" without overflowing
    const time_t deadline = seconds > 0 ? start + static_cast<time_t>(std::min(seconds, kLongest)) : 0;
    // POSIX sockets need no library start, so there is no start failure to report here.
    FILE* file = fopen(path, "wb");
    if (file == nullptr) {
        return outcome;
    }

    MmsSession* s = MmsCreate(source, file);
    if (s == nullptr) {
        fclose(file);
        return outcome;
    }
    s->limits.idle_ms = m_timeouts.idle_ms;
    s->limits.grace_ms = m_timeouts.grace_ms;
    s->limits.deadline = deadline;
    s->limits.stop = m_stop;
    if (MmsConnect(s) != 0) {
        MmsFree(s);
        fclose(file);
        return outcome;
    }
    std::unique_ptr<uint8_t[]> header(new (std::nothrow) uint8_t[MMS_BUFFER_SIZE]);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[MMS_BUFFER_SIZE]);
    bool complete = false;
    if (header && buffer && MmsHandshake(s, buffer.get()) == 0 && MmsRequestHeader(s, header.get()) > 0 &&
        MmsStartStream(s, buffer.get()) == 0) {
        header.reset();  // not needed while streaming
        // Packets go to the descriptor from here on: the header must be there first.
        if (fflush(file) != 0) {
            s->write_failed = true;
            s->write_errno = errno;
        }
        int unflushed = 0;
        while (!s->write_failed) {
            const int r = MmsNextPacket(s, buffer.get());
            if (r == 0) {
                complete = true;
                break;
            }
            if (r == -1 || r == kMmsWriteFailed) {
                // A server that goes quiet or away once the time is up still gave a whole recording.
                complete = r == -1 && MmsPastDeadline(s);
                break;
            }
            // Each packet goes to the file before the recorder waits for the network again; only
            // packets that are already here behind it (a burst) share one flush, at most 32 of them.
            ++unflushed;
            const size_t waiting = s->rx_end - s->rx_start;
            if (waiting >= static_cast<size_t>(s->packet_len) + 8 && unflushed < kMaxUnflushed) {
                if (MmsPastDeadline(s)) {
                    complete = true;
                    break;
                }
                continue;
            }
            unflushed = 0;
            if (MmsWritePending(s) != 0) {
                break;
            }
            if (MmsPastDeadline(s)) {
                complete = true;
                break;
            }
        }
    }
    const bool stopped = m_stop != nullptr && m_stop->IsRequested();
    MmsWritePending(s);  // what was received is kept, whatever ended the recording
    MmsClose(s);
    bool write_failed = s->write_failed;
    int saved_errno = s->write_errno;
    MmsFree(s);
    if (fclose(file) != 0 && !write_failed) {
        write_failed = true;
        saved_errno = errno;
    }
    outcome.bytes = FileBytes(path);
    if (write_failed) {
        fprintf(stderr, "MmsScheduler: writing %s failed: %s\n", path, strerror(saved_errno));
        outcome.reason = std::string("write failed: ") + strerror(saved_errno);
        return outcome;
    }
    if (stopped) {
        outcome.status = RecordingOutcome::Status::kStopped;
    } else if (complete) {
        outcome.status = RecordingOutcome::Status::kComplete;
    } else {
        outcome.reason = "the stream ended with a failure";
    }
    return outcome;
}
