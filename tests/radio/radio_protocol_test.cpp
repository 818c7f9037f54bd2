// The message layer over a local packet socket pair: each write on the peer
// side arrives as one piece, so pieces and short replies are exact.
#include "radio_protocol.h"
#include "radio_test_support.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using radio_test::LineSink;
using radio_test::ReadAll;
using radio_test::TempDir;

// Two joined ends of one connection inside the process. A test scripts the server by sending
// pieces on peer or closing it, then runs the function under test on client. Pieces sent before
// that call simply wait in the queue, so most tests need no second thread.
struct Pair {
    Socket client;  // the side under test
    Socket peer;    // plays the server
    Pair()
    {
        int fds[2];
        // SOCK_SEQPACKET keeps message boundaries as a datagram socket does, yet reports the
        // peer's close as a receive of 0 bytes. The tests of split headers and the tests of closed
        // connections need both properties.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0) {
            client = Socket(fds[0]);
            peer = Socket(fds[1]);
        }
    }
    // ASSERT_EQ returns from Send alone, so after a failed send the calling test still goes on.
    // MSG_NOSIGNAL makes a write to a closed end return EPIPE; without it SIGPIPE would kill the
    // whole test program.
    void Send(const std::vector<uint8_t>& piece) const
    {
        ASSERT_EQ(send(peer.Fd(), piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
    }
};

// No stop signal is set here, so waits built from this end by data, by a close or by the time-out.
RadioWait ShortWait()
{
    return RadioWait{RecordingDeadline(nullptr, 0, 0, 5000)};  // no deadline: a stuck test fails instead of hanging
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list) {
        v.push_back(static_cast<uint8_t>(b));
    }
    return v;
}

// The identification block of these tests: every byte distinct.
void Identification(uint8_t out[32])
{
    // The values run from 0xA0 to 0xBF, none of them zero, so a shifted, reversed or cut copy of
    // the block differs from the expected bytes in at least one place.
    for (int i = 0; i < 32; ++i) {
        out[i] = static_cast<uint8_t>(0xA0 + i);
    }
}

// One row per request kind. The fields list what differs between kinds; bytes 0 to 3 and 8 to 11
// are the same for all of them, and the test body fills those in itself.
struct RequestCase {
    RequestKind kind;
    // offset -> bytes; every other byte of the 288 must be zero
    std::vector<std::pair<size_t, std::vector<uint8_t>>> fields;
};

class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, BlockIsExactlyTheWireTable)
{
    const RequestCase& c = GetParam();
    uint8_t ident[32];
    Identification(ident);
    RequestBlocks blocks;
    BuildRequestBlocks(ident, &blocks);
    Pair pair;
    const uint8_t token[4] = {0x12, 0x34, 0x56, 0x78};
    // The token is passed for every kind, but the PacketR row alone expects it in the message. A
    // token copied into another kind's block would show up as a wrong byte at 20 to 23.
    ASSERT_EQ(SendRequest(pair.client, &blocks, c.kind, token, ShortWait()), 288);

    // Larger than the 288 bytes expected: a packet socket cuts a message to the buffer it is
    // given, so with an exact buffer a message that is too long would still count as 288.
    uint8_t got[400];
    ASSERT_EQ(recv(pair.peer.Fd(), got, sizeof got, 0), 288);
    // Starting from zeros means that the bytes no row mentions are compared as well, not just the
    // listed fields.
    uint8_t want[288] = {};
    const std::vector<uint8_t> head = Bytes({0x0F, 0x01, 0, 0});
    const std::vector<uint8_t> magic = Bytes({0x0B, 0x21, 0xBB, 0x00});
    memcpy(want, head.data(), 4);
    memcpy(want + 8, magic.data(), 4);
    for (const auto& [at, bytes] : c.fields) {
        memcpy(want + at, bytes.data(), bytes.size());
    }
    // The identification takes bytes 88 to 119 of the token request. For the other kinds the same
    // range has to stay zero, although all blocks were built from the same identification.
    if (c.kind == RequestKind::kGetToken) {
        memcpy(want + 88, ident, 32);
    }
    for (size_t i = 0; i < 288; ++i) {
        EXPECT_EQ(got[i], want[i]) << "byte " << i;
    }
}

// 600 as four bytes, lowest first: 0x58 + 0x02 * 256 = 88 + 512.
const std::vector<uint8_t> k600 = Bytes({0x58, 0x02, 0, 0});

// The kind's numeric value is the index, so the names must stand in the order of the enumerators,
// counted from 0. A new kind needs a name here before it gets a row, or the read runs past the
// array.
std::string KindName(const ::testing::TestParamInfo<RequestCase>& info)
{
    const char* names[] = {"Start", "GetToken", "Dummy", "Poll", "PacketR"};
    return names[static_cast<int>(info.param.kind)];
}

// The position of the 600 depends on the kind: Start, Dummy and Poll carry it at 20, GetToken and
// PacketR at 24. In PacketR bytes 20 to 23 belong to the token.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, RequestBytes,
    ::testing::Values(
        RequestCase{RequestKind::kStart, {{4, Bytes({0x0B, 0, 0, 0})}, {12, Bytes({1, 0, 0x10, 1})}, {20, k600}}},
        RequestCase{RequestKind::kGetToken,
                    {{4, Bytes({0x16, 0, 0, 0})}, {12, Bytes({0x0D, 0x1F, 0x10, 1})}, {24, k600}}},
        RequestCase{RequestKind::kDummy, {{4, Bytes({0, 4, 0, 0})}, {12, Bytes({1, 0x1F, 0x10, 1})}, {20, k600}}},
        RequestCase{RequestKind::kPoll, {{4, Bytes({0x68, 0, 0, 0})}, {12, Bytes({1, 0x1F, 0x10, 1})}, {20, k600}}},
        // The token goes back in wire order, unchanged.
        RequestCase{RequestKind::kPacketR,
                    {{4, Bytes({0x0E, 0, 0, 0})},
                     {12, Bytes({0x10, 0, 0x10, 1})},
                     {20, Bytes({0x12, 0x34, 0x56, 0x78})},
                     {24, k600},
                     {28, Bytes({1, 0, 0, 0})}}}),
    KindName);

TEST(TokenReply, TokenTravelsFromReplyToPacketRUnchanged)
{
    Pair pair;
    // The 0xEE filler makes a token read from a wrong offset visible. The token itself holds 0x00
    // and 0xFF, so code that stops at a zero byte or prints a sign-extended value fails too.
    std::vector<uint8_t> reply(48, 0xEE);
    const std::vector<uint8_t> token = Bytes({0x9A, 0x00, 0xFF, 0x01});
    std::copy(token.begin(), token.end(), reply.begin() + 20);
    pair.Send(reply);
    uint8_t buf[kReplyBufferSize];
    uint8_t got[4] = {};
    LineSink err;
    ASSERT_EQ(ReceiveTokenReply(pair.client, buf, got, ShortWait(), err), 48);
    EXPECT_EQ(err.Err(), "REQUEST TOKEN : 0x9a 0x00 0xff 0x01\n");

    uint8_t ident[32];
    Identification(ident);
    RequestBlocks blocks;
    BuildRequestBlocks(ident, &blocks);
    // The received bytes go straight into the next request, as in a real session. The comparison
    // at the end therefore covers both directions, and a byte swap in just one of them is caught.
    ASSERT_EQ(SendRequest(pair.client, &blocks, RequestKind::kPacketR, got, ShortWait()), 288);
    uint8_t sent[288];
    ASSERT_EQ(recv(pair.peer.Fd(), sent, sizeof sent, 0), 288);
    EXPECT_EQ(std::vector<uint8_t>(sent + 20, sent + 24), token);
}

// The output stream the copy operations write into: a fresh file in a scratch
// folder, or a given path such as /dev/full. Close() before reading it back.
struct OutputFile {
    // The initialiser of path uses dir, which works because dir is declared first. fopen may fail
    // and leave a null stream, so the tests assert on out.file before they use it.
    explicit OutputFile(const std::string& given = "") : path(given.empty() ? dir.File("out.mp3") : given)
    {
        out.file = fopen(path.c_str(), "wb");
    }
    ~OutputFile() { Close(); }
    // Clearing the pointer lets a test close early and the destructor call this again without a
    // second fclose on the same stream.
    void Close()
    {
        if (out.file != nullptr) {
            fclose(out.file);
            out.file = nullptr;
        }
    }

    TempDir dir;
    std::string path;
    RadioOutput out;
};

TEST(TokenReply, ShortReplyGivesTokenZeroNotLeftoverBytes)
{
    Pair pair;
    uint8_t buf[kReplyBufferSize];
    memset(buf, 0x77, sizeof buf);  // an earlier, longer reply
    uint8_t token[4] = {1, 2, 3, 4};
    // Bytes 0 to 19 arrive, and the token would begin at 20. Neither the 0x77 left in the buffer
    // nor the caller's 1, 2, 3, 4 may survive, so the function has to write the zeros itself.
    pair.Send(std::vector<uint8_t>(20, 0x55));
    LineSink err;
    ASSERT_EQ(ReceiveTokenReply(pair.client, buf, token, ShortWait(), err), 20);
    EXPECT_EQ(std::vector<uint8_t>(token, token + 4), Bytes({0, 0, 0, 0}));
    EXPECT_EQ(err.Err(), "REQUEST TOKEN : 0x00 0x00 0x00 0x00\n");
}

// The result is the number of bytes received, or 0 when the peer closed. The printed text is the
// complete diagnostic output, so an empty string means that no line at all may appear.
struct TextCase {
    const char* name;
    std::vector<uint8_t> reply;  // empty: the peer closes
    ssize_t result;
    const char* printed;
};

// Text that does not fit is cut at the reply's end and unused bytes stay zero. With size 39, the
// text ABC fills bytes 36, 37 and 38 and leaves no room for a closing zero.
std::vector<uint8_t> TextReply(size_t size, const std::string& text, size_t text_at = 36)
{
    std::vector<uint8_t> r(size, 0);
    for (size_t i = 0; i < text.size() && text_at + i < size; ++i) {
        r[text_at + i] = static_cast<uint8_t>(text[i]);
    }
    return r;
}

class StartReplyText : public ::testing::TestWithParam<TextCase> {};

TEST_P(StartReplyText, PrintsTextFromByte36)
{
    const TextCase& c = GetParam();
    Pair pair;
    // An empty packet would be received as 0 bytes just like a close, so no useful case is lost by
    // letting an empty reply stand for the close.
    if (c.reply.empty()) {
        pair.peer.Close();
    } else {
        pair.Send(c.reply);
    }
    // Left uninitialised, so when a reply has no zero byte the received count is all that ends the
    // text. Reading on would print whatever the stack held.
    uint8_t buf[kReplyBufferSize];
    LineSink err;
    EXPECT_EQ(ReceiveTextReply(pair.client, buf, ShortWait(), err), c.result);
    EXPECT_EQ(err.Err(), c.printed);
}

// ON AIR takes bytes 36 to 41 and its zero byte 42, so the filler starts at 36 + 7 = 43. The
// function fits that one text length.
std::vector<uint8_t> WithTail(std::vector<uint8_t> r)
{
    // bytes after the zero byte that must not show
    for (size_t i = 36 + 7; i < r.size(); ++i) {
        r[i] = 'X';
    }
    return r;
}

// In the Korean row the text fills bytes 36 to 46 of 48. Each two-byte code becomes three bytes of
// UTF-8, and the escape byte becomes the four visible characters \x1b, so a terminal does not obey
// it. In the row after it 0xFF cannot end a two-byte code, so both bytes appear as escapes.
INSTANTIATE_TEST_SUITE_P(
    Replies, StartReplyText,
    ::testing::Values(TextCase{"TextThenZero", WithTail(TextReply(64, std::string("ON AIR") + '\0')), 64, "[ON AIR]\n"},
                      TextCase{"TwentyBytes", TextReply(20, ""), 20, "[]\n"},
                      TextCase{"ThirtySixBytes", TextReply(36, ""), 36, "[]\n"},
                      TextCase{"NoZeroCutAtEnd", TextReply(39, "ABC"), 39, "[ABC]\n"},
                      // CP949 Korean shown as Korean; only the control bytes escaped.
                      TextCase{"Cp949Korean", TextReply(48, "\xb9\xe6\xbc\xdb \xc1\xdf\x1b[2J"), 48,
                               "[\xeb\xb0\xa9\xec\x86\xa1 \xec\xa4\x91\\x1b[2J]\n"},
                      TextCase{"NotCp949KeepsEveryByteEscaped", TextReply(40, "\xb9\xff"), 40, "[\\xb9\\xff]\n"},
                      TextCase{"Closed", {}, 0, ""}),
    [](const auto& info) { return info.param.name; });

struct PollCase {
    const char* name;
    std::vector<size_t> waiting;  // pieces that have arrived before the receives
    size_t later;                 // a piece sent 30 ms later; 0: none
    bool close;                   // the peer closes 30 ms in, after its pieces
    bool stop;                    // a stop is requested 30 ms in
    ssize_t result;
    int error;  // errno of a failure
};

class PollReplies : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollReplies, TakesWhatWaitsAndWaitsOnlyForWhatIsNotThere)
{
    const PollCase& c = GetParam();
    Pair pair;
    StopSignal stop;
    // These sends finish before the helper thread starts, so the pieces are certain to be queued
    // when the receive begins.
    for (size_t n : c.waiting) {
        pair.Send(std::vector<uint8_t>(n, 0x68));
    }
    std::thread later([&] {
        usleep(30000);
        if (c.later > 0) {
            pair.Send(std::vector<uint8_t>(c.later, 0x69));
        }
        if (c.close) {
            // Shutting down the sending side lets the queued pieces arrive first and then reports
            // the end of the stream. The descriptor stays open and in the care of pair, which the
            // main thread also holds.
            shutdown(pair.peer.Fd(), SHUT_WR);
        }
        if (c.stop) {
            stop.Request();
        }
    });
    uint8_t buf[kReplyBufferSize];
    // A stop must end the wait long before its time-out would.
    const RadioWait wait{RecordingDeadline(nullptr, 0, 0, c.error == ETIMEDOUT ? 300 : 5000), &stop};
    const ssize_t r = ReceivePollReplies(pair.client, buf, wait);
    // Saved at once, because the join and the test macros may change errno before it is compared.
    const int error = errno;
    later.join();
    EXPECT_EQ(r, c.result);
    if (c.result < 0) {
        EXPECT_EQ(error, c.error);
    }
}

// Two pieces complete the call, 200 + 200 or 300 + 100. A close after the first gives the 200
// bytes that came. Silence or a stop gives -1 even though a first piece had arrived, so the caller
// cannot take half an answer for a finished one.
INSTANTIATE_TEST_SUITE_P(
    Pieces, PollReplies,
    ::testing::Values(PollCase{"BothWaiting", {200, 200}, 0, false, false, 400, 0},
                      PollCase{"FullFirstAndTheRestLater", {300}, 100, false, false, 400, 0},
                      PollCase{"ShortFirstAndTheSecondLater", {200}, 200, false, false, 400, 0},
                      PollCase{"NothingWaitingYet", {}, 200, true, false, 200, 0},
                      PollCase{"ClosedAfterTheFirstIsNoFailure", {200}, 0, true, false, 200, 0},
                      PollCase{"SilentAfterAFullFirst", {300}, 0, false, false, -1, ETIMEDOUT},
                      PollCase{"SilentAfterAShortFirst", {200}, 0, false, false, -1, ETIMEDOUT},
                      PollCase{"StopWhileNothingWaits", {}, 0, false, true, -1, ECANCELED},
                      PollCase{"StopAfterTheFirst", {200}, 0, false, true, -1, ECANCELED}),
    [](const auto& info) { return info.param.name; });

struct HeaderCase {
    const char* name;
    std::vector<size_t> pieces;  // how the 32 bytes arrive; fewer than 32 in all: then the peer closes
    std::vector<uint8_t> magic;
    int length;
    int result;
    const char* printed;
};

class FrameHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(FrameHeader, GathersPiecesAndChecksMagic)
{
    const HeaderCase& c = GetParam();
    std::vector<uint8_t> header(32, 0xA5);  // the bytes that are not examined
    std::copy(c.magic.begin(), c.magic.end(), header.begin());
    // The length goes in low byte first: 1000 is 0x03E8, so byte 18 gets 0xE8 and byte 19 gets
    // 0x03. Read from the filler instead, it would come out as 0xA5A5, or 42405.
    header[18] = static_cast<uint8_t>(c.length);
    header[19] = static_cast<uint8_t>(c.length >> 8);
    Pair pair;
    size_t at = 0;
    for (size_t n : c.pieces) {
        pair.Send(std::vector<uint8_t>(header.begin() + at, header.begin() + at + n));
        at += n;
    }
    // Pieces already queued are still delivered before the close is seen. With 5 + 20 = 25 bytes
    // the reader gets a partial header and then the end of the stream.
    if (at < 32) {
        pair.peer.Close();
    }
    LineSink err;
    const int result = ReadFrameHeader(pair.client, ShortWait(), err);
    const int error = errno;
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(err.Err(), c.printed);
    // A wrong magic is an error of its own; the length is a step.
    for (const auto& [kind, line] : err.Lines()) {
        EXPECT_EQ(kind, c.result < 0 ? DiagnosticKind::kError : DiagnosticKind::kProgress) << line;
    }
    if (c.result < 0) {
        EXPECT_EQ(error, EPROTO);
    }
}

const std::vector<uint8_t> kMagic = Bytes({0x0F, 0x0F, 0x0F, 0x0F});

// A result of 0 has two causes, told apart by the output: a length of zero prints its DATA line, a
// close inside the header prints nothing. 65535 would turn negative if read as a signed 16-bit
// number, and the wrong magic differs in its fourth byte only, so all four must be compared.
INSTANTIATE_TEST_SUITE_P(
    Headers, FrameHeader,
    ::testing::Values(HeaderCase{"Whole", {32}, kMagic, 1000, 1000, "DATA : 1000\n"},
                      HeaderCase{"InPieces5_20_7", {5, 20, 7}, kMagic, 417, 417, "DATA : 417\n"},
                      HeaderCase{"ByteByByte", std::vector<size_t>(32, 1), kMagic, 65535, 65535, "DATA : 65535\n"},
                      HeaderCase{"WrongMagic", {32}, Bytes({0x0F, 0x0F, 0x0F, 0x0E}), 1000, -1,
                                 "QXR Header is invalid\n"},
                      HeaderCase{"LengthZero", {32}, kMagic, 0, 0, "DATA : 0\n"},
                      HeaderCase{"ClosedMidHeader", {5, 20}, kMagic, 1000, 0, ""}),
    [](const auto& info) { return info.param.name; });

struct PreambleCase {
    const char* name;
    size_t size;
    int at;  // where FF FB 94 64 is put; -1: nowhere
    std::vector<uint8_t> near;  // another 4-byte header put at 10, if any
    PreambleOutcome outcome;
    const char* printed;
    int from = -1;  // where the written bytes start, when not at `at`
};

class FirstPayload : public ::testing::TestWithParam<PreambleCase> {};

TEST_P(FirstPayload, WritesFromThePreambleOn)
{
    const PreambleCase& c = GetParam();
    std::vector<uint8_t> payload(c.size);
    for (size_t i = 0; i < c.size; ++i) {
        // The filler stays between 0 and 199, so it never contains 0xFF and cannot form a preamble
        // by accident. Any match comes from bytes the case put there.
        payload[i] = static_cast<uint8_t>(i % 200);
    }
    if (!c.near.empty()) {
        std::copy(c.near.begin(), c.near.end(), payload.begin() + 10);
    }
    if (c.at >= 0) {
        std::copy(kMp3Preamble, kMp3Preamble + 4, payload.begin() + c.at);
    }
    OutputFile output;
    RadioOutput& out = output.out;
    const std::string& path = output.path;
    ASSERT_NE(out.file, nullptr);
    Pair pair;
    pair.Send(payload);
    std::vector<uint8_t> buffer(kDataBufferSize);
    LineSink err;
    const PreambleResult r =
        CopyFromPreamble(pair.client, static_cast<int>(c.size), buffer.data(), &out, ShortWait(), err);
    output.Close();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(err.Err(), c.printed);
    const std::vector<uint8_t> file = ReadAll(path);
    if (c.outcome == PreambleOutcome::kWritten) {
        // Rows normally leave from at -1, and the file then starts at the preamble they placed.
        // FirstOfTwoWins sets it to 10, because the earlier header is a full preamble and wins
        // over the one at 50.
        const int from = c.from >= 0 ? c.from : c.at;
        EXPECT_EQ(r.written, c.size - static_cast<size_t>(from));
        EXPECT_EQ(file, std::vector<uint8_t>(payload.begin() + from, payload.end()));
    } else {
        EXPECT_TRUE(file.empty());
    }
}

// A match needs at least one byte after its four: at 95 of 100 the preamble ends at 98 and 5 bytes
// are written, at 96 it would end with the payload and is passed over. 0x90 and 0x96 differ from
// 0x94 in the sample-rate bits and the padding bit of an MP3 header.
INSTANTIATE_TEST_SUITE_P(
    Payloads, FirstPayload,
    ::testing::Values(
        PreambleCase{"AtStart", 100, 0, {}, PreambleOutcome::kWritten, "MP3 preamble : @0\n"},
        PreambleCase{"At95Of100", 100, 95, {}, PreambleOutcome::kWritten, "MP3 preamble : @95\n"},
        PreambleCase{"At96Of100IsNotSearched", 100, 96, {}, PreambleOutcome::kNotFound, "MP3 preamble is not found\n"},
        PreambleCase{"OtherRateIsNoPreamble", 100, -1, Bytes({0xFF, 0xFB, 0x90, 0x64}), PreambleOutcome::kNotFound,
                     "MP3 preamble is not found\n"},
        PreambleCase{"PaddedFrameIsNoPreamble", 100, -1, Bytes({0xFF, 0xFB, 0x96, 0x64}), PreambleOutcome::kNotFound,
                     "MP3 preamble is not found\n"},
        PreambleCase{"FirstOfTwoWins", 100, 50, Bytes({0xFF, 0xFB, 0x94, 0x64}), PreambleOutcome::kWritten,
                     "MP3 preamble : @10\n", 10},
        PreambleCase{"FourBytesNeverHoldOne", 4, 0, {}, PreambleOutcome::kNotFound, "MP3 preamble is not found\n"}),
    [](const auto& info) { return info.param.name; });

TEST(FirstPayloadFaults, ClosedBeforeWholePayloadFailsAndWritesNothing)
{
    OutputFile output;
    RadioOutput& out = output.out;
    const std::string& path = output.path;
    ASSERT_NE(out.file, nullptr);
    Pair pair;
    std::vector<uint8_t> half(50, 0);
    std::copy(kMp3Preamble, kMp3Preamble + 4, half.begin());
    // Half of the announced 100 bytes, with a preamble at the very start. Nothing may be written
    // although a match is there, since the search waits for the whole payload.
    pair.Send(half);
    pair.peer.Close();
    std::vector<uint8_t> buffer(kDataBufferSize);
    LineSink err;
    EXPECT_EQ(CopyFromPreamble(pair.client, 100, buffer.data(), &out, ShortWait(), err).outcome,
              PreambleOutcome::kFailed);
    output.Close();
    EXPECT_TRUE(ReadAll(path).empty());
    // The connection broke, not the output. The flag stays false so that a lost connection can be
    // told from a file that takes no more data.
    EXPECT_FALSE(out.failed);
}

TEST(FirstPayloadFaults, OutputThatRefusesDataFails)
{
    // This Linux device opens normally and refuses data with ENOSPC. The 97 bytes from the
    // preamble on would fit in the stdio buffer, so the error shows within the call only because
    // the data is flushed there.
    OutputFile output("/dev/full");
    RadioOutput& out = output.out;
    ASSERT_NE(out.file, nullptr);
    Pair pair;
    std::vector<uint8_t> payload(100, 0);
    std::copy(kMp3Preamble, kMp3Preamble + 4, payload.begin() + 3);
    pair.Send(payload);
    std::vector<uint8_t> buffer(kDataBufferSize);
    LineSink err;
    EXPECT_EQ(CopyFromPreamble(pair.client, 100, buffer.data(), &out, ShortWait(), err).outcome,
              PreambleOutcome::kFailed);
    output.Close();
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.error, ENOSPC);
    EXPECT_EQ(err.Err(), "MP3 preamble : @3\nCannot send to output file\n");
    const std::vector<std::pair<DiagnosticKind, std::string>> want = {
        {DiagnosticKind::kProgress, "MP3 preamble : @3"}, {DiagnosticKind::kError, "Cannot send to output file"}};
    EXPECT_EQ(err.Lines(), want);
}

TEST(LaterPayload, EachPieceReachesTheFileBeforeTheNextArrives)
{
    OutputFile output;
    RadioOutput& out = output.out;
    const std::string& path = output.path;
    ASSERT_NE(out.file, nullptr);
    Pair pair;
    std::vector<uint8_t> payload(1000);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> buffer(kDataBufferSize);
    LineSink err;
    // 99 is a value CopyPayload does not give in these tests, so a copier that never stored its
    // result is noticed.
    int result = 99;
    std::thread copier([&] { result = CopyPayload(pair.client, 1000, buffer.data(), &out, ShortWait(), err); });
    pair.Send(std::vector<uint8_t>(payload.begin(), payload.begin() + 300));
    // The first piece is on disk (written and flushed) while the rest is still missing.
    size_t seen = 0;
    // Polls for up to about 10 seconds. A shortfall is reported by EXPECT rather than ASSERT,
    // because leaving the test with the copier still joinable would end the program.
    for (int i = 0; i < 2000 && seen < 300; ++i) {
        seen = ReadAll(path).size();
        if (seen < 300) {
            usleep(5000);
        }
    }
    EXPECT_EQ(seen, 300u);
    pair.Send(std::vector<uint8_t>(payload.begin() + 300, payload.end()));
    copier.join();
    output.Close();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.written, 1000);
    EXPECT_EQ(ReadAll(path), payload);
    EXPECT_EQ(err.Err(), "");
}

TEST(LaterPayload, ClosedMidPayloadKeepsWhatArrived)
{
    OutputFile output;
    RadioOutput& out = output.out;
    const std::string& path = output.path;
    ASSERT_NE(out.file, nullptr);
    Pair pair;
    pair.Send(std::vector<uint8_t>(300, 0x42));
    pair.peer.Close();
    std::vector<uint8_t> buffer(kDataBufferSize);
    LineSink err;
    // A close in mid-payload returns 0, the same as a complete copy, and the 300 bytes stay in the
    // file. The first payload behaves differently: there a close writes nothing and counts as
    // failed.
    EXPECT_EQ(CopyPayload(pair.client, 1000, buffer.data(), &out, ShortWait(), err), 0);
    output.Close();
    EXPECT_EQ(ReadAll(path), std::vector<uint8_t>(300, 0x42));
    EXPECT_FALSE(out.failed);
}

TEST(LaterPayload, OutputThatRefusesDataGivesMinusOne)
{
    OutputFile output("/dev/full");
    RadioOutput& out = output.out;
    ASSERT_NE(out.file, nullptr);
    Pair pair;
    pair.Send(std::vector<uint8_t>(1000, 1));
    std::vector<uint8_t> buffer(kDataBufferSize);
    LineSink err;
    // -1 marks an output that refused data, which sets it apart from the 0 of a closed connection.
    EXPECT_EQ(CopyPayload(pair.client, 1000, buffer.data(), &out, ShortWait(), err), -1);
    output.Close();
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.error, ENOSPC);
    EXPECT_EQ(err.Err(), "Cannot send to output file\n");
}

TEST(Waits, SilentPeerEndsAtTheTimeOut)
{
    // Both ends stay open and nothing is sent, so the time-out is all that can end the receive.
    Pair pair;
    const RadioWait w{RecordingDeadline(nullptr, 0, 0, 200)};
    uint8_t buf[kReplyBufferSize];
    EXPECT_EQ(ReceiveReply(pair.client, buf, w), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

}  // namespace
