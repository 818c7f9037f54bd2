/*
 * Builds and exchanges the fixed-size messages of a radio stream protocol and copies the framed
 * MP3 data to a file. BuildRequestBlocks has to fill the blocks before SendRequest sends them, and
 * the token read by ReceiveTokenReply goes back out in the packet_r request. ReadFrameHeader gives
 * a payload length, and CopyFromPreamble or CopyPayload then takes that many bytes from the same
 * socket. Socket waits draw their limit from wait.Next(), and file writes pass through
 * WriteAndFlush, which keeps the failure state in RadioOutput.
 */
#include "radio_protocol.h"

#include "platform/byte_order.h"
#include "platform/cp949.h"
#include "platform/diagnostics.h"
#include "platform/text_escape.h"
#include "schedule/media_gaps.h"

#include <cerrno>
#include <cstring>

namespace {

// What differs between the five requests. The rows are indexed by the number of the RequestKind,
// so their order must match that enum. In the packet_r row value600_at is 24, which leaves byte 20
// onward to the token.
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
// The same offset serves for reading the token from its reply and for writing it into packet_r.
constexpr size_t kTokenAt = 20;

}  // namespace

void BuildRequestBlocks(const uint8_t identification[kIdentificationSize], RequestBlocks* out)
{
    for (int k = 0; k < 5; ++k) {
        uint8_t* b = out->block[k];
        // Bytes that no field below sets go out as zero.
        memset(b, 0, kRequestSize);
        PutLe32(b, 271);
        PutLe32(b + 4, kLayouts[k].code);
        PutLe32(b + 8, 0x00BB210B);
        memcpy(b + 12, kLayouts[k].bytes12, 4);
        PutLe32(b + kLayouts[k].value600_at, 600);
    }
    memcpy(out->block[static_cast<int>(RequestKind::kGetToken)] + kIdentificationAt, identification,
           kIdentificationSize);
    // Only packet_r carries this 1, directly after its 600 in bytes 24 to 27.
    PutLe32(out->block[static_cast<int>(RequestKind::kPacketR)] + 28, 1);
}

ssize_t SendRequest(const Socket& sock, RequestBlocks* blocks, RequestKind kind, const uint8_t token[kTokenSize],
                    const RadioWait& wait)
{
    uint8_t* b = blocks->block[static_cast<int>(kind)];
    // The token is copied in at each send, so the block carries the one the caller holds now. For
    // the other kinds the token is not read.
    if (kind == RequestKind::kPacketR) {
        memcpy(b + kTokenAt, token, kTokenSize);
    }
    return SendAll(sock, b, kRequestSize, wait.Next());
}

ssize_t ReceiveReply(const Socket& sock, uint8_t reply[kReplyBufferSize], const RadioWait& wait)
{
    return ReceiveSome(sock, reply, kReplyBufferSize, wait.Next());
}

// Takes two receives and gives the sum of their counts: 40 and 60 bytes give 100. Both go to the
// start of reply, so the second overwrites the first. A closed peer adds 0.
ssize_t ReceivePollReplies(const Socket& sock, uint8_t reply[kReplyBufferSize], const RadioWait& wait)
{
    ssize_t got[2] = {};
    int taken = TakeWaitingTwice(sock, reply, kReplyBufferSize, got);
    if (taken < 0) {
        // An empty socket is no failure here; with taken at 0 both replies are waited for below.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
        taken = 0;
    }
    // A reply that has not arrived yet is waited for; the first of them was
    // not there a moment ago, so it is waited for at once.
    for (int i = taken; i < 2; ++i) {
        // With one reply already taken, i starts at 1 and goes straight to the poll. With none,
        // the first is polled for, and the second is tried without a poll because it may have
        // arrived meanwhile.
        got[i] = i == taken ? ReceiveSome(sock, reply, kReplyBufferSize, wait.Next())
                            : ReceiveWaiting(sock, reply, kReplyBufferSize, wait.Next());
        if (got[i] < 0) {
            return -1;
        }
    }
    return got[0] + got[1];
}

ssize_t ReceiveTextReply(const Socket& sock, uint8_t reply[kReplyBufferSize], const RadioWait& wait,
                         DiagnosticSink& sink)
{
    const ssize_t r = ReceiveReply(sock, reply, wait);
    if (r > 0) {
        // The text runs from byte 36 to its zero byte, never past what arrived.
        const size_t got = static_cast<size_t>(r);
        size_t len = 0;
        // Without this test got - 36 would wrap round for a short reply. A reply of 40 bytes has
        // at most 4 bytes of text.
        if (got > 36) {
            const uint8_t* text = reply + 36;
            const void* zero = memchr(text, 0, got - 36);
            len = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - text) : got - 36;
        }
        const std::string cp949(reinterpret_cast<const char*>(reply + 36), len);
        std::string utf8;
        // Text that Cp949ToUtf8 does not accept is shown from its raw bytes, with those outside
        // printable ASCII escaped.
        const std::string shown = Cp949ToUtf8(cp949, &utf8) ? EscapeText(utf8) : EscapeBytes(cp949);
        Diagnose(sink, DiagnosticKind::kProgress, "[%s]", shown.c_str());
    }
    return r;
}

ssize_t ReceiveTokenReply(const Socket& sock, uint8_t reply[kReplyBufferSize], uint8_t token[kTokenSize],
                          const RadioWait& wait, DiagnosticSink& sink)
{
    // Cleared first, so a failed receive or a reply too short to hold a token leaves zeros and not
    // an older token. The return value is still that of the receive.
    memset(token, 0, kTokenSize);
    const ssize_t r = ReceiveReply(sock, reply, wait);
    if (r > 0) {
        if (static_cast<size_t>(r) >= kTokenAt + kTokenSize) {
            memcpy(token, reply + kTokenAt, kTokenSize);
        }
        Diagnose(sink, DiagnosticKind::kProgress, "REQUEST TOKEN : 0x%02x 0x%02x 0x%02x 0x%02x", token[0], token[1],
                 token[2], token[3]);
    }
    return r;
}

int ReadFrameHeader(const Socket& sock, const RadioWait& wait, DiagnosticSink& sink)
{
    uint8_t header[kFrameHeaderSize];
    size_t got = 0;
    // TCP may deliver the header in pieces, so the receives go on until it is complete; the
    // payload is left unread in the socket.
    while (got < kFrameHeaderSize) {
        const ssize_t r = ReceiveWaiting(sock, header + got, kFrameHeaderSize - got, wait.Next());
        if (r <= 0) {
            return static_cast<int>(r);
        }
        got += static_cast<size_t>(r);
    }
    if (GetLe32(header) != kFrameMagic) {
        Diagnose(sink, DiagnosticKind::kError, "QXR Header is invalid");
        // Set after Diagnose, so nothing the sink does can change the errno the caller sees.
        errno = EPROTO;
        return -1;
    }
    // The length comes from the peer and is not checked here; the two copy functions compare it
    // with kDataBufferSize before they receive.
    const int length = GetLe16(header + 18);
    Diagnose(sink, DiagnosticKind::kProgress, "DATA : %d", length);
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
bool WriteAndFlush(RadioOutput* out, const uint8_t* data, size_t n, DiagnosticSink& sink)
{
    // A failed write is final: later calls stop here. A refusal by the guard also gives false but
    // leaves failed unset.
    if (out->failed || !out->guard.Allow(n)) {
        return false;
    }
    if (out->file == nullptr || fwrite(data, 1, n, out->file) != n || fflush(out->file) != 0) {
        out->failed = true;
        // Saved before Diagnose, whose own work could change errno.
        out->error = out->file == nullptr ? EBADF : errno;
        Diagnose(sink, DiagnosticKind::kError, "Cannot send to output file");
        return false;
    }
    // The count and the gap tracker move on only after a successful flush, so they do not run
    // ahead of the file.
    out->written += static_cast<int64_t>(n);
    if (out->gaps != nullptr) {
        out->gaps->Media();
    }
    return true;
}

}  // namespace

PreambleResult CopyFromPreamble(const Socket& sock, int n, uint8_t* buffer, RadioOutput* out, const RadioWait& wait,
                                DiagnosticSink& sink)
{
    PreambleResult result;
    // The sign is tested before the cast, which would turn a negative n into a huge size; the
    // upper bound protects buffer.
    if (n < 0 || static_cast<size_t>(n) > kDataBufferSize) {
        return result;
    }
    const size_t want = static_cast<size_t>(n);
    size_t got = 0;
    // The whole payload is gathered before the search, so a preamble split between two receives is
    // still found.
    while (got < want) {
        const ssize_t r = ReceiveWaiting(sock, buffer + got, want - got, wait.Next());
        if (r <= 0) {
            return result;
        }
        got += static_cast<size_t>(r);
    }
    const int at = FindPreamble(buffer, want);
    // The payload has been consumed by now, so after kNotFound the socket stands at the next frame
    // header.
    if (at < 0) {
        Diagnose(sink, DiagnosticKind::kProgress, "MP3 preamble is not found");
        result.outcome = PreambleOutcome::kNotFound;
        return result;
    }
    Diagnose(sink, DiagnosticKind::kProgress, "MP3 preamble : @%d", at);
    // A preamble at 100 in a payload of 1000 bytes leaves 900 to write; what comes before it is
    // dropped.
    const size_t count = want - static_cast<size_t>(at);
    // A partly stored first payload would leave a gap in the file: it fails as a whole.
    if (!WriteAndFlush(out, buffer + at, count, sink)) {
        return result;
    }
    result.outcome = PreambleOutcome::kWritten;
    result.written = count;
    return result;
}

int CopyPayload(const Socket& sock, int n, uint8_t* buffer, RadioOutput* out, const RadioWait& wait,
                DiagnosticSink& sink)
{
    if (n < 0 || static_cast<size_t>(n) > kDataBufferSize) {
        return -1;
    }
    size_t left = static_cast<size_t>(n);
    // Each piece is written as it arrives and the start of buffer is used again, so pieces already
    // stored stay in the file when a later one fails. Asking for at most left bytes keeps the next
    // frame header in the socket.
    while (left > 0) {
        const ssize_t r = ReceiveWaiting(sock, buffer, left, wait.Next());
        if (r <= 0) {
            return static_cast<int>(r);
        }
        if (!WriteAndFlush(out, buffer, static_cast<size_t>(r), sink)) {
            return -1;
        }
        left -= static_cast<size_t>(r);
    }
    return 0;
}
