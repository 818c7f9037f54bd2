#include "radio_protocol.h"

#include "clock.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <cstring>

namespace {

void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

struct KindLayout {
    uint32_t code;
    uint8_t bytes12[4];
    size_t value600_at;
};

constexpr KindLayout kLayouts[5] = {
    {0x0B, {0x01, 0x00, 0x10, 0x01}, 20},   // Start
    {0x16, {0x0D, 0x1F, 0x10, 0x01}, 24},   // Get Token
    {0x400, {0x01, 0x1F, 0x10, 0x01}, 20},  // Dummy
    {0x68, {0x01, 0x1F, 0x10, 0x01}, 20},   // Poll
    {0x0E, {0x10, 0x00, 0x10, 0x01}, 24},   // packet_r
};

constexpr size_t kIdentificationAt = 88;
constexpr size_t kTokenAt = 20;

}  // namespace

void BuildRequestBlocks(const uint8_t identification[kIdentificationSize], RequestBlocks* out)
{
    for (int k = 0; k < 5; ++k) {
        uint8_t* b = out->block[k];
        memset(b, 0, kRequestSize);
        PutU32(b, 271);
        PutU32(b + 4, kLayouts[k].code);
        PutU32(b + 8, 0x00BB210B);
        memcpy(b + 12, kLayouts[k].bytes12, 4);
        PutU32(b + kLayouts[k].value600_at, 600);
    }
    memcpy(out->block[static_cast<int>(RequestKind::kGetToken)] + kIdentificationAt, identification,
           kIdentificationSize);
    PutU32(out->block[static_cast<int>(RequestKind::kPacketR)] + 28, 1);
}

Wait RadioWait::Next() const
{
    Wait w;
    w.stop = stop;
    w.wake = wake;
    w.timeout_ms = idle_ms;
    if (has_deadline && clock != nullptr) {
        long long left = (static_cast<long long>(deadline) - clock->Now()) * 1000 + grace_ms;
        if (left < 0) {
            left = 0;
        }
        if (idle_ms >= 0 && left > idle_ms) {
            left = idle_ms;
        }
        w.timeout_ms = static_cast<int>(std::min<long long>(left, 24LL * 3600 * 1000));
    }
    return w;
}

ssize_t SendRequest(const Socket& sock, RequestBlocks* blocks, RequestKind kind, const uint8_t token[kTokenSize],
                    const RadioWait& wait)
{
    uint8_t* b = blocks->block[static_cast<int>(kind)];
    if (kind == RequestKind::kPacketR) {
        memcpy(b + kTokenAt, token, kTokenSize);
    }
    return SendAll(sock, b, kRequestSize, wait.Next());
}

ssize_t ReceiveReply(const Socket& sock, uint8_t reply[kReplyBufferSize], const RadioWait& wait)
{
    return ReceiveSome(sock, reply, kReplyBufferSize, wait.Next());
}

ssize_t ReceiveTextReply(const Socket& sock, uint8_t reply[kReplyBufferSize], const RadioWait& wait, FILE* err)
{
    const ssize_t r = ReceiveReply(sock, reply, wait);
    if (r > 0) {
        // The text runs from byte 36 to its zero byte, never past what arrived.
        const size_t got = static_cast<size_t>(r);
        size_t len = 0;
        if (got > 36) {
            const uint8_t* text = reply + 36;
            const void* zero = memchr(text, 0, got - 36);
            len = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - text) : got - 36;
        }
        fprintf(err, "[%.*s]\n", static_cast<int>(len), reinterpret_cast<const char*>(reply + 36));
    }
    return r;
}

ssize_t ReceiveTokenReply(const Socket& sock, uint8_t reply[kReplyBufferSize], uint8_t token[kTokenSize],
                          const RadioWait& wait, FILE* err)
{
    memset(token, 0, kTokenSize);
    const ssize_t r = ReceiveReply(sock, reply, wait);
    if (r > 0) {
        if (static_cast<size_t>(r) >= kTokenAt + kTokenSize) {
            memcpy(token, reply + kTokenAt, kTokenSize);
        }
        fprintf(err, "REQUEST TOKEN : 0x%02x 0x%02x 0x%02x 0x%02x\n", token[0], token[1], token[2], token[3]);
    }
    return r;
}

namespace {

// While bytes are waiting they are taken at once; only an empty socket costs
// the bounded wait. Both sides see a stop between frames through `running`.
ssize_t ReceiveData(const Socket& sock, void* buf, size_t n, const RadioWait& wait)
{
    const ssize_t r = recv(sock.Fd(), buf, n, MSG_DONTWAIT);
    if (r >= 0) {
        return r;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return -1;
    }
    return ReceiveSome(sock, buf, n, wait.Next());
}

}  // namespace

int ReadFrameHeader(const Socket& sock, const RadioWait& wait, FILE* err)
{
    uint8_t header[kFrameHeaderSize];
    size_t got = 0;
    while (got < kFrameHeaderSize) {
        const ssize_t r = ReceiveData(sock, header + got, kFrameHeaderSize - got, wait);
        if (r <= 0) {
            return static_cast<int>(r);
        }
        got += static_cast<size_t>(r);
    }
    const uint32_t magic = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                           static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
    if (magic != kFrameMagic) {
        fprintf(err, "QXR Header is invalid\n");
        return -1;
    }
    const int length = header[18] | header[19] << 8;
    fprintf(err, "DATA : %d\n", length);
    return length;
}

int FindPreamble(const uint8_t* data, size_t n)
{
    // Positions 0 .. n-5: a preamble in the last four bytes does not count.
    for (size_t i = 0; i + 4 < n; ++i) {
        if (memcmp(data + i, kMp3Preamble, 4) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

namespace {

// A write counts only once it has been flushed to the file.
bool WriteAndFlush(RadioOutput* out, const uint8_t* data, size_t n)
{
    if (out->failed || out->file == nullptr) {
        out->failed = true;
        return false;
    }
    if (fwrite(data, 1, n, out->file) != n || fflush(out->file) != 0) {
        out->failed = true;
        return false;
    }
    out->written += static_cast<int64_t>(n);
    return true;
}

}  // namespace

PreambleResult CopyFromPreamble(const Socket& sock, int n, uint8_t* buffer, RadioOutput* out, const RadioWait& wait,
                                FILE* err)
{
    PreambleResult result;
    if (n < 0 || static_cast<size_t>(n) > kDataBufferSize) {
        return result;
    }
    const size_t want = static_cast<size_t>(n);
    size_t got = 0;
    while (got < want) {
        const ssize_t r = ReceiveData(sock, buffer + got, want - got, wait);
        if (r <= 0) {
            return result;
        }
        got += static_cast<size_t>(r);
    }
    const int at = FindPreamble(buffer, want);
    if (at < 0) {
        fprintf(err, "MP3 preamble is not found\n");
        result.outcome = PreambleOutcome::kNotFound;
        return result;
    }
    fprintf(err, "MP3 preamble : @%d\n", at);
    const size_t count = want - static_cast<size_t>(at);
    // A partly stored first payload would leave a gap in the file: it fails as a whole.
    if (!WriteAndFlush(out, buffer + at, count)) {
        fprintf(err, "Cannot send to output file\n");
        return result;
    }
    result.outcome = PreambleOutcome::kWritten;
    result.written = count;
    return result;
}

int CopyPayload(const Socket& sock, int n, uint8_t* buffer, RadioOutput* out, const RadioWait& wait, FILE* err)
{
    if (n < 0 || static_cast<size_t>(n) > kDataBufferSize) {
        return -1;
    }
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
        const ssize_t r = ReceiveData(sock, buffer, left, wait);
        if (r <= 0) {
            return static_cast<int>(r);
        }
        if (!WriteAndFlush(out, buffer, static_cast<size_t>(r))) {
            fprintf(err, "Cannot send to output file\n");
            return -1;
        }
        left -= static_cast<size_t>(r);
    }
    return 0;
}
