#include "byte_order.h"
#include "mms_channel.h"
#include "mms_packet_writer.h"
#include "mms_recorder.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct UrlCase {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
    const char* path;
    int32_t kind;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class MmsUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(MmsUrl, SplitsHostPortPathAndKind)
{
    const UrlCase& c = GetParam();
    MmsSession* s = MmsCreate(c.url, nullptr);
    if (!c.ok) {
        EXPECT_EQ(s, nullptr);
        return;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->host, c.host);
    EXPECT_EQ(s->port, c.port);
    EXPECT_EQ(s->path, c.path);
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_EQ(s->seq, 0u);
    EXPECT_EQ(s->packet_len, 0);
    EXPECT_EQ(s->stream_count, 0);
    MmsFree(s);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MmsUrl,
    testing::Values(UrlCase{"mms://h/dir/clip.wmv", true, "h", 1755, "dir/clip.wmv", MMS_WMV},
                    UrlCase{"mms://h/clip.wmv?x=1", true, "h", 1755, "clip.wmv?x=1", MMS_WMV},
                    UrlCase{"mmsh://h/clip.asf", true, "h", 1755, "clip.asf", MMS_ASF},
                    UrlCase{"mmst://h/clip.WMV", true, "h", 1755, "clip.WMV", MMS_ASF},
                    UrlCase{"mmsu://h/a.asf?b.wmv", true, "h", 1755, "a.asf?b.wmv", MMS_ASF},
                    UrlCase{"mms://h/", true, "h", 1755, "", MMS_ASF},
                    UrlCase{"mms://h:1755/x.asf", true, "h", 1755, "x.asf", MMS_ASF},
                    UrlCase{"mms://10.1.2.3:8080/x.wmv", true, "10.1.2.3", 8080, "x.wmv", MMS_WMV},
                    UrlCase{"mms://[::1]:99/x", true, "::1", 99, "x", MMS_ASF},
                    UrlCase{"mms://h:0/x", false, "", 0, "", 0},
                    UrlCase{"mms://h:65536/x", false, "", 0, "", 0},
                    UrlCase{"mms://h:12a/x", false, "", 0, "", 0},
                    UrlCase{"mms://h:/x", false, "", 0, "", 0},
                    UrlCase{"MMS://h/x.asf", false, "", 0, "", 0},
                    UrlCase{"http://h/x.asf", false, "", 0, "", 0},
                    UrlCase{"mms://h", false, "", 0, "", 0},
                    UrlCase{"", false, "", 0, "", 0}));

TEST(MmsSchemeLength, KnownPrefixesOnly)
{
    EXPECT_EQ(MmsSchemeLength("mms://x"), 6);
    EXPECT_EQ(MmsSchemeLength("mmsu://x"), 7);
    EXPECT_EQ(MmsSchemeLength("mmst://x"), 7);
    EXPECT_EQ(MmsSchemeLength("mmsh://x"), 7);
    EXPECT_EQ(MmsSchemeLength("mmsx://x"), -1);
    EXPECT_EQ(MmsSchemeLength("mms:/x"), -1);
}

TEST(MmsWiden, EveryByteBecomesAUnitWithATerminator)
{
    uint8_t out[8];
    memset(out, 0xAA, sizeof out);
    MmsWiden(out, "a\xE9\0", 3);
    const uint8_t want[8] = {'a', 0, 0xE9, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(out, want, 8));
}

// A session whose socket is one end of a local socket pair; the test holds the other.
struct Pair {
    MmsSession* s = nullptr;
    int peer = -1;
    Pair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            s = MmsCreate("mms://h/x.asf", nullptr);
            s->sock = Socket(fds[0]);
            s->deadline = RecordingDeadline(&DefaultClock(), 0, 0, 5000);
            peer = fds[1];
        }
    }
    ~Pair()
    {
        MmsFree(s);
        if (peer >= 0) {
            close(peer);
        }
    }
    std::vector<uint8_t> Take(size_t n)
    {
        std::vector<uint8_t> got(n);
        size_t have = 0;
        while (have < n) {
            const ssize_t r = read(peer, got.data() + have, n - have);
            if (r <= 0) {
                got.resize(have);
                break;
            }
            have += static_cast<size_t>(r);
        }
        return got;
    }
};

struct FrameCase {
    size_t n;
    uint32_t len8;
    uint32_t len8_ii;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.n << " bytes"; }

class MmsFraming : public testing::TestWithParam<FrameCase> {};

TEST_P(MmsFraming, HeaderWordsFollowThePayloadSize)
{
    const FrameCase& c = GetParam();
    Pair p;
    ASSERT_NE(p.s, nullptr);
    p.s->seq = 7;
    std::vector<uint8_t> payload(c.n);
    for (size_t i = 0; i < c.n; ++i) {
        payload[i] = static_cast<uint8_t>(i + 1);
    }
    ASSERT_EQ(MmsSendCommand(p.s, 0x33, 0x11223344, 0x55667788, payload.data(), c.n), 0);
    EXPECT_EQ(p.s->seq, 8u);
    const std::vector<uint8_t> m = p.Take(48 + c.n);
    ASSERT_EQ(m.size(), 48 + c.n);
    const uint8_t head[16] = {1, 0, 0, 0, 0xCE, 0xFA, 0x0B, 0xB0, 0, 0, 0, 0, 'M', 'M', 'S', ' '};
    EXPECT_EQ(0, memcmp(m.data(), head, 8));
    EXPECT_EQ(GetLe32(m.data() + 8), c.n + 32);
    EXPECT_EQ(0, memcmp(m.data() + 12, head + 12, 4));
    EXPECT_EQ(GetLe32(m.data() + 16), c.len8);
    EXPECT_EQ(GetLe32(m.data() + 20), 7u);
    for (int i = 24; i < 32; ++i) {
        EXPECT_EQ(m[i], 0) << i;
    }
    EXPECT_EQ(GetLe32(m.data() + 32), c.len8_ii);
    const uint8_t dir[4] = {0x33, 0x00, 0x03, 0x00};
    EXPECT_EQ(0, memcmp(m.data() + 36, dir, 4));
    EXPECT_EQ(GetLe32(m.data() + 40), 0x11223344u);
    EXPECT_EQ(GetLe32(m.data() + 44), 0x55667788u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), m.begin() + 48));
}

INSTANTIATE_TEST_SUITE_P(Table, MmsFraming,
                         testing::Values(FrameCase{0, 4, 2}, FrameCase{9, 5, 3}, FrameCase{12, 6, 4},
                                         FrameCase{64, 12, 10}));

TEST(MmsFraming, TooLargeIsRefusedWithoutSending)
{
    Pair p;
    ASSERT_NE(p.s, nullptr);
    std::vector<uint8_t> big(MMS_BUFFER_SIZE - 47);
    EXPECT_EQ(MmsSendCommand(p.s, 1, 0, 0, big.data(), big.size()), -1);
    EXPECT_EQ(p.s->seq, 0u);
}

// A server message of 16 + length bytes, with length as given.
std::vector<uint8_t> Message(uint32_t length, size_t actual_body, uint16_t command)
{
    std::vector<uint8_t> m(16 + actual_body, 0);
    PutLe32(m.data(), 1);
    PutLe32(m.data() + 4, MMS_SIGNATURE);
    PutLe32(m.data() + 8, length);
    if (m.size() >= 38) {
        m[36] = static_cast<uint8_t>(command);
        m[37] = static_cast<uint8_t>(command >> 8);
    }
    return m;
}

struct LimitCase {
    uint32_t length;
    int result;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << "length " << c.length; }

class MmsMessageLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(MmsMessageLimit, WholeMessageMustFitTheBuffer)
{
    const LimitCase& c = GetParam();
    Pair p;
    ASSERT_NE(p.s, nullptr);
    const size_t body = c.result >= 0 ? c.length : 32;
    const std::vector<uint8_t> m = Message(c.length, body, 0x1234);
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < m.size()) {
            const ssize_t r = write(p.peer, m.data() + sent, m.size() - sent);
            if (r <= 0) {
                break;
            }
            sent += static_cast<size_t>(r);
        }
    });
    std::vector<uint8_t> buffer(MMS_BUFFER_SIZE);
    EXPECT_EQ(MmsReadCommand(p.s, buffer.data(), 0), c.result);
    p.s->sock.ShutdownBoth();
    writer.join();
}

INSTANTIATE_TEST_SUITE_P(Table, MmsMessageLimit,
                         testing::Values(LimitCase{102384, 0x1234}, LimitCase{102385, -1},
                                         LimitCase{0xFFFFFFF8u, -1}, LimitCase{32, 0x1234}));

TEST(MmsReadCommand, BadSignatureOnlyWithoutPrefetch)
{
    Pair p;
    ASSERT_NE(p.s, nullptr);
    std::vector<uint8_t> m = Message(32, 32, 0x21);
    PutLe32(m.data() + 4, 0x12345678);
    std::vector<uint8_t> buffer(MMS_BUFFER_SIZE);
    ASSERT_EQ(write(p.peer, m.data(), m.size()), static_cast<ssize_t>(m.size()));
    EXPECT_EQ(MmsReadCommand(p.s, buffer.data(), 0), -1);

    // With 8 bytes already taken as a pre-header the signature is not looked at.
    Pair q;
    memcpy(buffer.data(), m.data(), 8);
    ASSERT_EQ(write(q.peer, m.data() + 8, m.size() - 8), static_cast<ssize_t>(m.size() - 8));
    EXPECT_EQ(MmsReadCommand(q.s, buffer.data(), 8), 0x21);
}

TEST(MmsReadCommand, ShortMessageReadsMissingFieldsAsZero)
{
    Pair p;
    ASSERT_NE(p.s, nullptr);
    std::vector<uint8_t> buffer(MMS_BUFFER_SIZE, 0xFF);
    const std::vector<uint8_t> m = Message(8, 8, 0);  // 24 bytes: no command id, no switches
    ASSERT_EQ(write(p.peer, m.data(), m.size()), static_cast<ssize_t>(m.size()));
    EXPECT_EQ(MmsReadCommand(p.s, buffer.data(), 0), 0);
    EXPECT_EQ(GetLe32(buffer.data() + 40), 0u);
    EXPECT_EQ(MmsMessageWord(buffer.data(), MmsMessageSize(buffer.data()), 48), 0u);
}

TEST(MmsReadExact, ZeroBytesAndAClosedPeer)
{
    Pair p;
    ASSERT_NE(p.s, nullptr);
    uint8_t buffer[16];
    Wait w{2000, nullptr, nullptr};
    EXPECT_EQ(MmsReadExact(p.s->sock, buffer, 0, w), 0);  // nothing there, and nothing waited for
    ASSERT_EQ(write(p.peer, "abc", 3), 3);
    close(p.peer);
    p.peer = -1;
    EXPECT_EQ(MmsReadExact(p.s->sock, buffer, 8, w), -1);
}

TEST(MmsAwaitReply, AnswersPingsAndGivesTheFirstOtherCommand)
{
    Pair p;
    ASSERT_NE(p.s, nullptr);
    std::vector<uint8_t> both = Message(32, 32, 0x1B);
    const std::vector<uint8_t> reply = Message(40, 40, 0x06);
    both.insert(both.end(), reply.begin(), reply.end());
    ASSERT_EQ(write(p.peer, both.data(), both.size()), static_cast<ssize_t>(both.size()));
    std::vector<uint8_t> buffer(MMS_BUFFER_SIZE);
    EXPECT_EQ(MmsAwaitReply(p.s, buffer.data()), 0x06);
    const std::vector<uint8_t> answer = p.Take(48);
    ASSERT_EQ(answer.size(), 48u);
    EXPECT_EQ(answer[36], 0x1B);
    EXPECT_EQ(GetLe32(answer.data() + 20), 0u);
    EXPECT_EQ(GetLe32(answer.data() + 40), 0u);
    EXPECT_EQ(GetLe32(answer.data() + 44), 0u);
}

TEST(MmsClose, SendsTheCloseCommandEvenAfterAStop)
{
    Pair p;
    ASSERT_NE(p.s, nullptr);
    StopSignal stop;
    stop.Request();
    p.s->stop = &stop;
    p.s->seq = 3;
    MmsClose(p.s);
    const std::vector<uint8_t> m = p.Take(48);
    ASSERT_EQ(m.size(), 48u);
    EXPECT_EQ(m[36], 0x0D);
    EXPECT_EQ(GetLe32(m.data() + 20), 3u);
    EXPECT_FALSE(p.s->sock.Valid());
}

TEST(MmsClientText, LengthLimit)
{
    char text[1024];
    size_t k = 0;
    ASSERT_TRUE(MmsClientText("", text, &k));
    EXPECT_EQ(k, 69u);
    EXPECT_EQ(text[0], 0x1C);
    EXPECT_EQ(text[1], 0x03);
    ASSERT_TRUE(MmsClientText("example.org", text, &k));
    EXPECT_STREQ(text + 2, "NSPlayer/7.0.0.1956; {33715801-BAB3-9D85-24E9-03B90328270A}; Host: example.org");
    EXPECT_TRUE(MmsClientText(std::string(954, 'h'), text, &k));
    EXPECT_FALSE(MmsClientText(std::string(955, 'h'), text, &k));
}

struct SelectionCase {
    int32_t kind;
    std::vector<int32_t> streams;
    std::vector<uint8_t> payload;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.streams.size() << " streams, kind " << c.kind; }

class MmsSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(MmsSelection, PayloadForms)
{
    const SelectionCase& c = GetParam();
    MmsSession s;
    s.kind = c.kind;
    s.stream_count = static_cast<int32_t>(c.streams.size());
    std::copy(c.streams.begin(), c.streams.end(), s.stream_ids);
    uint8_t out[6 * MMS_MAX_STREAMS];
    const size_t n = MmsStreamSelection(&s, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.payload);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MmsSelection,
    testing::Values(SelectionCase{MMS_WMV, {1, 2}, {0, 0, 0xFF, 0xFF, 2, 0, 0, 0}},
                    SelectionCase{MMS_ASF, {1, 2}, {0, 0, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0x20, 0xAC, 0x40}},
                    SelectionCase{MMS_WMV, {1}, {0, 0}},
                    SelectionCase{MMS_ASF, {1}, {0, 0, 0, 0x20, 0xAC, 0x40}},
                    SelectionCase{MMS_WMV, {3, 0x8102, 5}, {0, 0, 0xFF, 0xFF, 0x02, 0, 0, 0, 0xFF, 0xFF, 5, 0, 0, 0}}));

TEST(MmsStartStream, AHeaderWithoutStreamsSendsNothing)
{
    Pair p;
    ASSERT_NE(p.s, nullptr);
    std::vector<uint8_t> buffer(MMS_BUFFER_SIZE);
    EXPECT_EQ(MmsStartStream(p.s, buffer.data()), -1);
    EXPECT_EQ(p.s->seq, 0u);
}

// An 8-byte pre-header of the given type and payload size, then the payload.
std::vector<uint8_t> Packet(uint8_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> p(8 + payload.size(), 0);
    p[4] = type;
    p[6] = static_cast<uint8_t>((payload.size() + 8) & 0xFF);
    p[7] = static_cast<uint8_t>((payload.size() + 8) >> 8);
    std::copy(payload.begin(), payload.end(), p.begin() + 8);
    return p;
}

std::vector<uint8_t> FileBytes(FILE* f)
{
    fflush(f);
    std::vector<uint8_t> bytes;
    rewind(f);
    int c = 0;
    while ((c = fgetc(f)) != EOF) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    return bytes;
}

// Without a File Properties Object there is no packet length: the header is
// written and taken, and the first media packet ends the stream, writing nothing.
TEST(MmsRequestHeader, AHeaderWithoutPacketLengthIsWrittenAndTheFirstPacketEndsTheStream)
{
    Pair p;
    ASSERT_NE(p.s, nullptr);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    MmsPacketWriter out(fileno(f));
    p.s->out = &out;
    // A Header Object of 30 bytes with no objects, then a Data Object's first 50 bytes.
    std::vector<uint8_t> header(80, 0);
    header[16] = 30;
    header[30 + 16] = 50;
    header[78] = 1;
    header[79] = 1;
    std::vector<uint8_t> wire = Packet(2, header);
    const std::vector<uint8_t> media = Packet(4, std::vector<uint8_t>(100, 0x5A));
    wire.insert(wire.end(), media.begin(), media.end());
    wire.insert(wire.end(), media.begin(), media.end());
    ASSERT_EQ(write(p.peer, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    std::vector<uint8_t> buffer(MMS_BUFFER_SIZE);
    EXPECT_EQ(MmsRequestHeader(p.s, buffer.data()), 80);
    EXPECT_EQ(p.s->packet_len, 0);
    EXPECT_EQ(MmsNextPacket(p.s, buffer.data()), 0);
    ASSERT_TRUE(out.Flush());
    EXPECT_EQ(FileBytes(f), header);
    fclose(f);
}

// Header Object sizes from a hostile server, near the ends of 32 and 64 bits
// and around the bytes gathered: none may wrap the completeness test around.
struct HeaderSizeCase {
    const char* name;
    uint64_t header_object_size;
    int result;  // the bytes gathered, or -1 when the header never becomes whole
};

void PrintTo(const HeaderSizeCase& c, std::ostream* os) { *os << c.name; }

class MmsHeaderSize : public testing::TestWithParam<HeaderSizeCase> {};

TEST_P(MmsHeaderSize, TheHeaderIsWholeOnlyBehindTheHeaderObject)
{
    const HeaderSizeCase& c = GetParam();
    Pair p;
    ASSERT_NE(p.s, nullptr);
    // 80 bytes ending in 01 01, as a 30-byte Header Object and a Data Object's first 50 bytes
    // would; 01 01 also at bytes 47 and 48, where a size of 2^64 - 1 would wrap to.
    std::vector<uint8_t> header(80, 0);
    for (int i = 0; i < 8; ++i) {
        header[16 + i] = static_cast<uint8_t>(c.header_object_size >> (8 * i));
    }
    header[47] = header[48] = 1;
    header[78] = header[79] = 1;
    const std::vector<uint8_t> wire = Packet(2, header);
    ASSERT_EQ(write(p.peer, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    shutdown(p.peer, SHUT_WR);
    // Exactly the buffer's size on the heap, so a read before or behind it is caught.
    std::vector<uint8_t> buffer(MMS_BUFFER_SIZE);
    EXPECT_EQ(MmsGatherHeader(p.s, buffer.data()), c.result);
    EXPECT_EQ(p.s->failure, c.result < 0 ? "the server closed the connection" : "");
}

INSTANTIATE_TEST_SUITE_P(Table, MmsHeaderSize,
                         testing::Values(HeaderSizeCase{"exactly_the_gathered_bytes", 30, 80},
                                         HeaderSizeCase{"one_byte_more", 31, -1},
                                         HeaderSizeCase{"below_30_the_last_two_bytes_decide", 29, 80},
                                         HeaderSizeCase{"two_to_the_32_less_1", 0xFFFFFFFFull, -1},
                                         HeaderSizeCase{"two_to_the_63", 1ull << 63, -1},
                                         HeaderSizeCase{"two_to_the_64_less_50", ~0ull - 49, -1},
                                         HeaderSizeCase{"two_to_the_64_less_48", ~0ull - 47, -1},
                                         HeaderSizeCase{"two_to_the_64_less_1", ~0ull, -1}),
                         [](const testing::TestParamInfo<HeaderSizeCase>& info) { return std::string(info.param.name); });

// A word is read only when all four of its bytes lie within the message.
TEST(MmsMessageWord, OnlyWithinTheMessage)
{
    std::vector<uint8_t> m(52, 0);
    PutLe32(m.data(), 0x11223344);
    PutLe32(m.data() + 48, 0xAABBCCDD);
    const struct {
        size_t size;
        size_t offset;
        uint32_t word;
    } cases[] = {
        {52, 48, 0xAABBCCDD}, {51, 48, 0},          {4, 0, 0x11223344}, {3, 0, 0},
        {0, 0, 0},            {52, SIZE_MAX - 3, 0}, {52, SIZE_MAX, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MmsMessageWord(m.data(), c.size, c.offset), c.word) << c.size << " " << c.offset;
    }
}

class MmsNextPacketTest : public testing::TestWithParam<bool> {};

// With the read-ahead, packets are written from where they were received; without it, from the buffer.
TEST_P(MmsNextPacketTest, PadsCutsAndPassesOverEmptyPackets)
{
    Pair p;
    ASSERT_NE(p.s, nullptr);
    if (GetParam()) {
        p.s->rx.reset(new uint8_t[MMS_READ_AHEAD]);
    }
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    MmsPacketWriter out(fileno(f));
    p.s->out = &out;
    p.s->packet_len = 16;
    std::vector<uint8_t> wire;
    const std::vector<uint8_t> empty = Packet(4, {});
    const std::vector<uint8_t> short_one = Packet(4, {1, 2, 3});
    std::vector<uint8_t> long_payload(20);
    for (size_t i = 0; i < long_payload.size(); ++i) {
        long_payload[i] = static_cast<uint8_t>(0x40 + i);
    }
    const std::vector<uint8_t> long_one = Packet(4, long_payload);
    const std::vector<uint8_t> end = Message(40, 40, 0x1E);
    for (const auto* part : {&empty, &short_one, &long_one, &end}) {
        wire.insert(wire.end(), part->begin(), part->end());
    }
    ASSERT_EQ(write(p.peer, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    std::vector<uint8_t> buffer(MMS_BUFFER_SIZE, 0xCC);
    EXPECT_EQ(MmsNextPacket(p.s, buffer.data()), 16);  // the empty packet is passed over
    EXPECT_EQ(MmsNextPacket(p.s, buffer.data()), 16);
    EXPECT_EQ(MmsNextPacket(p.s, buffer.data()), 0);
    ASSERT_TRUE(out.Flush());
    std::vector<uint8_t> want = {1, 2, 3};
    want.resize(16, 0);
    want.insert(want.end(), long_payload.begin(), long_payload.begin() + 16);
    EXPECT_EQ(FileBytes(f), want);
    fclose(f);
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, MmsNextPacketTest, testing::Bool());

}  // namespace
