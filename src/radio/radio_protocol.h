#pragma once

#include "platform/deadline.h"
#include "platform/socket.h"
#include "schedule/write_guard.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

class DiagnosticSink;
class MediaGaps;
class StopSignal;

constexpr uint16_t kRadioControlPort = 5056;
constexpr uint16_t kRadioDataPort = 5057;
constexpr size_t kRequestSize = 288;
constexpr size_t kReplyBufferSize = 300;
constexpr size_t kDataBufferSize = 65536;
constexpr size_t kFrameHeaderSize = 32;
constexpr size_t kIdentificationSize = 32;
constexpr size_t kTokenSize = 4;
constexpr uint32_t kFrameMagic = 0x0F0F0F0F;
// FF FB 94 64 in stream order: MPEG-1 Layer III, 128 kbit/s, 48 kHz, joint stereo.
constexpr uint8_t kMp3Preamble[4] = {0xFF, 0xFB, 0x94, 0x64};

enum class RequestKind { kStart = 0, kGetToken, kDummy, kPoll, kPacketR };

// The five request blocks of one client identification, built once; the
// packet_r block gets the token of the moment written into it when it is sent.
struct RequestBlocks {
    uint8_t block[5][kRequestSize];
};

void BuildRequestBlocks(const uint8_t identification[kIdentificationSize], RequestBlocks* out);

// How long each receive, send or connect of one session may block: until the
// recording's deadline plus its grace at the latest, at most its idle time,
// and not at all once stop or wake is requested. The deadline is read again
// for every wait, so a peer that trickles bytes cannot hold a session open
// past it.
struct RadioWait {
    RecordingDeadline deadline;
    const StopSignal* stop = nullptr;
    const StopSignal* wake = nullptr;

    Wait Next() const { return deadline.Next(stop, wake); }
};

// Where payload bytes go: a C stream flushed after every piece. `written`
// counts the bytes that reached the file; `failed` is set for good once a
// write or flush fails, with the system's error in `error`. Each piece is
// written only when `guard` allows it.
struct RadioOutput {
    FILE* file = nullptr;
    int64_t written = 0;
    bool failed = false;
    int error = 0;
    WriteGuard guard;
    MediaGaps* gaps = nullptr;  // told of every piece written, when set
};

// One send of the whole block (the token goes into bytes 20-23 of packet_r).
// Gives the byte count, or a negative value on failure.
ssize_t SendRequest(const Socket& sock, RequestBlocks* blocks, RequestKind kind, const uint8_t token[kTokenSize],
                    const RadioWait& wait);

// One receive of at most 300 bytes; nothing is printed.
ssize_t ReceiveReply(const Socket& sock, uint8_t reply[kReplyBufferSize], const RadioWait& wait);

// The two replies to Poll, each with one receive of at most 300 bytes. What
// has arrived is taken without a wait, both receives in one system call;
// only a reply not there yet is waited for. Gives the bytes of both, or -1
// when either failed.
ssize_t ReceivePollReplies(const Socket& sock, uint8_t reply[kReplyBufferSize], const RadioWait& wait);

// As ReceiveReply; gives the text from byte 36 as "[%s]" when bytes arrived.
ssize_t ReceiveTextReply(const Socket& sock, uint8_t reply[kReplyBufferSize], const RadioWait& wait,
                         DiagnosticSink& sink);

// As ReceiveReply; takes the token from bytes 20-23. A reply too short to hold
// it gives the token 0, never bytes of an earlier reply.
ssize_t ReceiveTokenReply(const Socket& sock, uint8_t reply[kReplyBufferSize], uint8_t token[kTokenSize],
                          const RadioWait& wait, DiagnosticSink& sink);

// Reads one 32-byte frame header. Gives the payload length (0 to 65535), -1
// with errno EPROTO for a wrong magic, or the result (0 or negative) of the
// receive that ended it.
int ReadFrameHeader(const Socket& sock, const RadioWait& wait, DiagnosticSink& sink);

// Position of the first preamble among the positions 0 .. n-5, or -1.
int FindPreamble(const uint8_t* data, size_t n);

enum class PreambleOutcome { kWritten, kNotFound, kFailed };

struct PreambleResult {
    PreambleOutcome outcome = PreambleOutcome::kFailed;
    size_t written = 0;
};

// Reads the whole first payload of n bytes and writes it from its preamble on.
PreambleResult CopyFromPreamble(const Socket& sock, int n, uint8_t* buffer, RadioOutput* out, const RadioWait& wait,
                                DiagnosticSink& sink);

// Copies a payload of n bytes piece by piece as it arrives, flushing after
// every piece. Gives 0 when all of it was written, the receive's result (0 or
// negative) when a receive ended the copy, -1 when the output failed (then
// out->failed is set) or its guard ended the recording.
int CopyPayload(const Socket& sock, int n, uint8_t* buffer, RadioOutput* out, const RadioWait& wait,
                DiagnosticSink& sink);
