#include "asf_header.h"
#include "byte_order.h"
#include "diagnostics.h"
#include "mms_recorder.h"
#include "mms_sim_server.h"
#include "mms_test_support.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace mms_test;
using Steady = std::chrono::steady_clock;

// What the output file must hold.
enum class Expect {
    kEmpty,
    kHeaderOnly,
    kHeaderAndK,     // the header and the first k packets
    kWhole,          // the header and every data packet
    kWholePackets,   // the header and any number of whole packets, in the source's order
};

struct RecordCase {
    const char* name;
    Address address;
    MmsSimMode mode;
    int k;
    int64_t seconds;
    int idle_ms;
    int pace_ms;
    int repeat;
    int result;
    const char* reason;  // the cause of a failure, before " (server)"
    Expect expect;
    bool close_expected;
    const char* media = "one";
    const char* path = "clip.asf";
};

// The source's data packet i (of the looped sequence).
std::vector<uint8_t> SourcePacket(const MmsSimServer& sim, uint64_t i)
{
    const auto& f = sim.FileBytes();
    const size_t len = sim.PacketLength();
    const size_t at = sim.HeaderSize() + (i % sim.PacketCount()) * len;
    return std::vector<uint8_t>(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + len));
}

void CheckContent(const MmsSimServer& sim, const std::vector<uint8_t>& got, Expect expect, int k)
{
    const auto& f = sim.FileBytes();
    const size_t header = sim.HeaderSize();
    const size_t len = sim.PacketLength();
    switch (expect) {
    case Expect::kEmpty:
        EXPECT_TRUE(got.empty()) << got.size();
        return;
    case Expect::kHeaderOnly:
        k = 0;
        [[fallthrough]];
    case Expect::kHeaderAndK:
    case Expect::kWhole: {
        const size_t packets = expect == Expect::kWhole ? sim.PacketCount() : static_cast<size_t>(k);
        const size_t size = header + packets * len;
        ASSERT_EQ(got.size(), size);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), f.begin())) << "differs from the source";
        return;
    }
    case Expect::kWholePackets: {
        ASSERT_GE(got.size(), header);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(header), f.begin()));
        ASSERT_EQ((got.size() - header) % len, 0u) << "a packet was cut";
        for (size_t i = 0; header + i * len < got.size(); ++i) {
            const auto want = SourcePacket(sim, i);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin() + static_cast<long>(header + i * len)))
                << "packet " << i;
        }
        return;
    }
    }
}

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class MmsRecording : public testing::TestWithParam<RecordCase> {};

TEST_P(MmsRecording, AgainstTheSimulator)
{
    const RecordCase& c = GetParam();
    const std::string media = Media(c.media);
    ASSERT_FALSE(media.empty()) << "ffmpeg could not make the test media";
    MmsSimOptions o;
    o.address = AddressOf(c.address);
    o.file = media;
    o.mode = c.mode;
    o.k = c.k;
    o.pace_ms = c.pace_ms;
    o.repeat = c.repeat;
    MmsSimServer sim;
    std::string why;
    ASSERT_TRUE(sim.Start(o, &why)) << why;

    const TempDir dir;
    const std::string out = dir.File("out.asf");
    StopSignal stop;
    CMmsRecorder recorder(RecorderContext{nullptr, nullptr, &stop}, MmsTimeouts{c.idle_ms, 1000});
    const auto started = Steady::now();
    const RecordingOutcome outcome =
        recorder.RecordFor(("mms://" + o.address + "/" + c.path).c_str(), c.seconds, out.c_str());
    const double took = std::chrono::duration<double>(Steady::now() - started).count();
    EXPECT_EQ(outcome.Result(), c.result);
    if (c.result == 0 && c.expect == Expect::kHeaderOnly) {
        EXPECT_EQ(outcome.status, RecordingOutcome::Status::kNothingReceived);
        EXPECT_EQ(outcome.reason, "the server sent no data packet (" + o.address + ":1755)");
        EXPECT_EQ(outcome.media_bytes, 0);
    } else if (c.result == 0) {
        EXPECT_EQ(outcome.status, RecordingOutcome::Status::kComplete);
        EXPECT_EQ(outcome.reason, "");
        EXPECT_GT(outcome.media_bytes, 0);
    } else {
        EXPECT_EQ(outcome.reason, std::string(c.reason) + " (" + o.address + ":1755)");
    }
    EXPECT_EQ(outcome.bytes, static_cast<int64_t>(ReadAll(out).size()));
    // Generous: the deadline, twice the time-outs and ten seconds.
    EXPECT_LT(took, static_cast<double>(c.seconds) + 2.0 * (c.idle_ms + 1000) / 1000.0 + 10.0);

    ASSERT_TRUE(sim.WaitFinished(1, 30000));
    sim.Stop();
    const auto reports = sim.Reports();
    ASSERT_EQ(reports.size(), 1u);
    const MmsSimReport& r = reports[0];
    EXPECT_TRUE(r.violations.empty()) << testing::PrintToString(r.violations);
    if (c.mode != MmsSimMode::kBadSignature) {
        EXPECT_EQ(r.path, c.path);
    }
    EXPECT_EQ(r.host, o.address);
    if (c.close_expected) {
        EXPECT_TRUE(r.close_received);
        ASSERT_FALSE(r.commands.empty());
        EXPECT_EQ(r.commands.back(), 0x0D);
    }
    if (c.mode == MmsSimMode::kNormal && c.repeat != 0) {
        EXPECT_TRUE(r.header_split_on_0101 || std::string(c.media) != "one") << "the fixture lost its 01 01";
        EXPECT_GT(r.pings_sent, 5);
        EXPECT_EQ(r.pings_answered, r.pings_sent);
    }
    CheckContent(sim, ReadAll(out), c.expect, c.k);
}

const RecordCase kCases[] = {
    {"whole_stream", kWhole, MmsSimMode::kNormal, 0, 0, 10000, 0, 1, 0, "", Expect::kWhole, true},
    {"two_streams_asf", kTwoStreamsAsf, MmsSimMode::kNormal, 0, 60, 10000, 0, 1, 0, "", Expect::kWhole, true, "two",
     "dir/two.asf"},
    {"two_streams_wmv", kTwoStreamsWmv, MmsSimMode::kNormal, 0, 60, 10000, 0, 1, 0, "", Expect::kWhole, true, "two",
     "two.wmv?x=1"},
    {"access_denied_reads_on", kDenied, MmsSimMode::kDenied, 3, 0, 10000, 0, 1, 0, "", Expect::kWhole, true},
    {"open_refused", kRefuse, MmsSimMode::kRefuse, 0, 0, 10000, 0, 1, -1, "server refused the file", Expect::kEmpty, true},
    {"short_open_reply", kShortOpen, MmsSimMode::kShortOpen, 0, 0, 10000, 0, 1, 0, "", Expect::kWhole, true},
    {"closed_after_k", kCloseAfter, MmsSimMode::kCloseAfter, 4, 0, 10000, 0, 1, -1, "the server closed the connection", Expect::kHeaderAndK, false},
    {"silent_after_header", kSilentAfterHeader, MmsSimMode::kSilentAfterHeader, 0, 0, 1000, 0, 1, -1,
     "the server went silent", Expect::kHeaderOnly, true},
    {"ping_only_until_deadline", kPingOnlyDeadline, MmsSimMode::kPingOnly, 0, 2, 30000, 0, 1, 0, "", Expect::kHeaderOnly,
     true},
    {"ping_only_no_deadline", kPingOnlyNoDeadline, MmsSimMode::kPingOnly, 0, 0, 2500, 0, 1, -1, "the server sent only pings and notices", Expect::kHeaderOnly,
     true},
    {"unknown_command", kUnknownCommand, MmsSimMode::kUnknownCommand, 2, 0, 10000, 0, 1, -1, "an unknown command from the server", Expect::kHeaderAndK, true},
    {"oversized_message", kOversized, MmsSimMode::kOversized, 2, 0, 10000, 0, 1, -1, "a message longer than the buffer", Expect::kHeaderAndK, true},
    {"bad_signature", kBadSignature, MmsSimMode::kBadSignature, 0, 0, 10000, 0, 1, -1, "bad signature", Expect::kEmpty, true},
    {"deadline", kDeadline, MmsSimMode::kNormal, 0, 2, 10000, 20, 0, 0, "", Expect::kWholePackets, true},
};

INSTANTIATE_TEST_SUITE_P(Table, MmsRecording, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// A simulator for the single tests below.
struct Sim {
    MmsSimServer server;
    bool ok = false;
    explicit Sim(Address a, int pace_ms = 0, int repeat = 1, uint16_t port = 1755)
    {
        MmsSimOptions o;
        o.address = AddressOf(a);
        o.port = port;
        o.file = Media("one");
        o.pace_ms = pace_ms;
        o.repeat = repeat;
        std::string why;
        ok = !o.file.empty() && server.Start(o, &why);
    }
};

TEST(MmsRecordingPort, TheUrlsPortIsUsedAndLeftOutOfTheHostText)
{
    Sim sim(kExplicitPort, 0, 1, 21755);
    ASSERT_TRUE(sim.ok);
    const TempDir dir;
    const std::string out = dir.File("port.asf");
    CMmsRecorder recorder(RecorderContext{}, MmsTimeouts{10000, 1000});
    EXPECT_EQ(recorder.RecordSeconds(("mms://" + AddressOf(kExplicitPort) + ":21755/clip.asf").c_str(), 0, out.c_str()), 0);
    ASSERT_TRUE(sim.server.WaitFinished(1, 30000));
    sim.server.Stop();
    const auto r = sim.server.Reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].violations.empty()) << testing::PrintToString(r[0].violations);
    EXPECT_EQ(r[0].host, AddressOf(kExplicitPort));
    CheckContent(sim.server, ReadAll(out), Expect::kWhole, 0);
}

TEST(MmsRecordingStop, AStopRequestEndsTheRecordingWithWholePackets)
{
    Sim sim(kStop, 20, 0);
    ASSERT_TRUE(sim.ok);
    const TempDir dir;
    const std::string out = dir.File("stop.asf");
    StopSignal stop;
    CMmsRecorder recorder(RecorderContext{nullptr, nullptr, &stop}, MmsTimeouts{10000, 1000});
    RecordingOutcome outcome;
    std::thread t([&] { outcome = recorder.RecordFor(("mms://" + AddressOf(kStop) + "/clip.asf").c_str(), 0, out.c_str()); });
    // Stop once a few packets are in the file (bounded: 30 s at most).
    for (int i = 0; i < 3000 && ReadAll(out).size() < sim.server.HeaderSize() + 3 * sim.server.PacketLength(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.Request();
    t.join();
    EXPECT_EQ(outcome.Result(), 0);  // stopped on request: 0, as the radio recorder gives
    EXPECT_EQ(outcome.status, RecordingOutcome::Status::kStopped);
    ASSERT_TRUE(sim.server.WaitFinished(1, 30000));
    sim.server.Stop();
    const auto r = sim.server.Reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].violations.empty()) << testing::PrintToString(r[0].violations);
    EXPECT_TRUE(r[0].close_received);
    const auto got = ReadAll(out);
    EXPECT_EQ(outcome.bytes, static_cast<int64_t>(got.size()));
    EXPECT_GE(got.size(), sim.server.HeaderSize() + 3 * sim.server.PacketLength());
    CheckContent(sim.server, got, Expect::kWholePackets, 0);
}

TEST(MmsRecordingDisk, AFullDiskEndsTheRecordingAsAFailure)
{
    Sim sim(kFullDisk, 0, 0);
    ASSERT_TRUE(sim.ok);
    CMmsRecorder recorder(RecorderContext{}, MmsTimeouts{10000, 1000});
    testing::internal::CaptureStderr();
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    const int result =
        recorder.RecordFor(("mms://" + AddressOf(kFullDisk) + "/clip.asf").c_str(), 0, RecordingFile{full, "/dev/full"})
            .Result();
    close(full);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_NE(err.find("/dev/full"), std::string::npos) << err;
    ASSERT_TRUE(sim.server.WaitFinished(1, 30000));
    sim.server.Stop();
    const auto r = sim.server.Reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].violations.empty()) << testing::PrintToString(r[0].violations);
    EXPECT_TRUE(r[0].close_received) << testing::PrintToString(r[0].commands);
}

TEST(MmsRecordingFiles, AnUnopenableOutputMakesNoConnection)
{
    Sim sim(kUnopenablePath);
    ASSERT_TRUE(sim.ok);
    CMmsRecorder recorder(RecorderContext{}, MmsTimeouts{2000, 1000});
    EXPECT_EQ(recorder.RecordSeconds(("mms://" + AddressOf(kUnopenablePath) + "/clip.asf").c_str(), 0, "/nonexistent-folder/x.asf"), -1);
    EXPECT_FALSE(sim.server.WaitFinished(1, 300));
    sim.server.Stop();
    EXPECT_TRUE(sim.server.Reports().empty());
}

TEST(MmsRecordingFiles, AnUnknownSchemeLeavesAnEmptyFile)
{
    const TempDir dir;
    const std::string out = dir.File("scheme.asf");
    CMmsRecorder recorder(RecorderContext{}, MmsTimeouts{2000, 1000});
    EXPECT_EQ(recorder.RecordSeconds("http://127.0.0.80/clip.asf", 0, out.c_str()), -1);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(recorder.Record(("mms://" + AddressOf(kNoStreams) + "/clip.asf").c_str(), -1, out.c_str()), -1);
}

// Keeps every line a recorder writes.
class KeptLines : public DiagnosticSink {
public:
    void Line(DiagnosticKind kind, const std::string& text) override { lines.push_back({kind, text}); }
    std::vector<std::pair<DiagnosticKind, std::string>> lines;
};

TEST(MmsRecordingOutcome, ARefusedConnectionNamesTheServer)
{
    const TempDir dir;
    const std::string out = dir.File("refused.asf");
    // Tried again for 1.5 s (the start minute, shortened), then failed with the cause.
    CMmsRecorder recorder(RecorderContext{}, MmsTimeouts{2000, 1000, 1500});
    const RecordingOutcome o = recorder.RecordFor(("mms://" + AddressOf(kNothingListens) + "/clip.asf").c_str(), 0, out.c_str());
    EXPECT_EQ(o.status, RecordingOutcome::Status::kFailed);
    EXPECT_EQ(o.reason, "connect(): Connection refused (" + AddressOf(kNothingListens) + ":1755)");
    EXPECT_EQ(o.bytes, 0);
}

TEST(MmsRecordingOutcome, AFullDiskIsOneErrorLineInTheSinkAndTheReason)
{
    Sim sim(kFullDiskSink, 0, 0);
    ASSERT_TRUE(sim.ok);
    KeptLines sink;
    CMmsRecorder recorder(RecorderContext{nullptr, &sink, nullptr}, MmsTimeouts{10000, 1000});
    testing::internal::CaptureStderr();
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    const RecordingOutcome o = recorder.RecordFor(("mms://" + AddressOf(kFullDiskSink) + "/clip.asf").c_str(), 0,
                                                  RecordingFile{full, "/dev/full"});
    close(full);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(o.status, RecordingOutcome::Status::kFailed);
    EXPECT_EQ(o.reason, "write failed: No space left on device");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].first, DiagnosticKind::kError);
    EXPECT_EQ(sink.lines[0].second, "MmsScheduler: writing /dev/full failed: No space left on device");
    ASSERT_TRUE(sim.server.WaitFinished(1, 30000));
    sim.server.Stop();
    const auto r = sim.server.Reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].close_received);
}

// A boot-time clock that stands still until the test moves it.
class HeldClock : public IClock {
public:
    time_t Now() override { return 0; }
    bool LocalTime(time_t, struct tm*) override { return false; }
    void SleepMs(int) override {}
    int64_t BootTimeMs() override { return m_ms.load(); }
    void Advance(int64_t ms) { m_ms += ms; }

private:
    std::atomic<int64_t> m_ms{1000};
};

TEST(MmsRecordingClock, TheDeadlineFollowsTheInjectedBootTimeClock)
{
    Sim sim(kClock, 20, 0);  // paced and endless: only the deadline or a stop ends it
    ASSERT_TRUE(sim.ok);
    const TempDir dir;
    const std::string out = dir.File("clock.asf");
    HeldClock clock;
    StopSignal stop;
    CMmsRecorder recorder(RecorderContext{&clock, nullptr, &stop}, MmsTimeouts{10000, 1000});
    std::atomic<bool> done{false};
    RecordingOutcome outcome;
    std::thread t([&] {
        outcome = recorder.RecordFor(("mms://" + AddressOf(kClock) + "/clip.asf").c_str(), 3600, out.c_str());
        done = true;
    });
    const size_t some = sim.server.HeaderSize() + 3 * sim.server.PacketLength();
    for (int i = 0; i < 3000 && ReadAll(out).size() < some; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    clock.Advance(3600 * 1000);
    // Bounded: a recorder that counted on another clock would run its hour; the stop ends it.
    for (int i = 0; i < 3000 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.Request();
    t.join();
    // The hour the clock was moved on brought no media: the recording ended at its deadline, partial.
    EXPECT_EQ(outcome.status, RecordingOutcome::Status::kPartial) << outcome.reason;
    sim.server.Stop();
    CheckContent(sim.server, ReadAll(out), Expect::kWholePackets, 0);
}

// Serves one connection on port 1755 of an address: sends the script at once,
// then keeps what the client sends until it closes (each wait bounded).
class ScriptedServer {
public:
    ~ScriptedServer()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_listen >= 0) {
            close(m_listen);
        }
    }
    bool Start(const std::string& address, const std::vector<uint8_t>& script)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(1755);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 1) != 0) {
            return false;
        }
        m_thread = std::thread([this, script] { Serve(script); });
        return true;
    }
    // What the client sent, once it has closed.
    std::vector<uint8_t> Received()
    {
        m_thread.join();
        return m_received;
    }

private:
    void Serve(const std::vector<uint8_t>& script)
    {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) {
            return;
        }
        const int fd = accept(m_listen, nullptr, nullptr);
        if (send(fd, script.data(), script.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(script.size())) {
            uint8_t chunk[4096];
            pollfd q{fd, POLLIN, 0};
            while (poll(&q, 1, 30000) == 1) {
                const ssize_t r = recv(fd, chunk, sizeof chunk, 0);
                if (r <= 0) {
                    break;
                }
                m_received.insert(m_received.end(), chunk, chunk + r);
            }
        }
        close(fd);
    }

    int m_listen = -1;
    std::thread m_thread;
    std::vector<uint8_t> m_received;
};

void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& bytes) { to->insert(to->end(), bytes.begin(), bytes.end()); }

std::vector<uint8_t> ServerCommand(uint16_t command)
{
    std::vector<uint8_t> m(56, 0);
    PutLe32(m.data(), 1);
    PutLe32(m.data() + 4, MMS_SIGNATURE);
    PutLe32(m.data() + 8, static_cast<uint32_t>(m.size() - 16));
    memcpy(m.data() + 12, "MMS ", 4);
    PutLe16(m.data() + 36, command);
    return m;
}

std::vector<uint8_t> ServerPacket(uint8_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> p(8 + payload.size(), 0);
    p[4] = type;
    PutLe16(p.data() + 6, static_cast<uint16_t>(p.size()));
    std::copy(payload.begin(), payload.end(), p.begin() + 8);
    return p;
}

// The ids of the client's commands, in order.
std::vector<int> CommandIds(const std::vector<uint8_t>& sent)
{
    std::vector<int> ids;
    for (size_t at = 0; at + 48 <= sent.size(); at += 16 + GetLe32(sent.data() + at + 8)) {
        ids.push_back(GetLe16(sent.data() + at + 36));
    }
    return ids;
}

TEST(MmsRecordingHeader, WithoutFileProperties_TheHeaderIsTheWholeRecording)
{
    // A Header Object holding one Stream Properties Object (stream 1) and no
    // File Properties Object, then the Data Object's first 50 bytes.
    std::vector<uint8_t> header(30 + 78 + 50, 0);
    PutLe32(header.data() + 16, 30 + 78);
    memcpy(header.data() + 30, kAsfStreamPropertiesGuid, 16);
    PutLe32(header.data() + 30 + 16, 78);
    PutLe16(header.data() + 30 + 72, 1);
    PutLe32(header.data() + 108 + 16, 50);
    header[108 + 48] = 1;
    header[108 + 49] = 1;
    std::vector<uint8_t> script;
    for (uint16_t reply : {kMmsIdentify, kMmsTransport, kMmsOpenReply, kMmsHeaderReply}) {
        Append(&script, ServerCommand(reply));
    }
    Append(&script, ServerPacket(kMmsHeaderPacket, header));
    Append(&script, ServerCommand(kMmsSelectionReply));
    Append(&script, ServerCommand(kMmsStreamNotice));
    for (int i = 0; i < 3; ++i) {
        Append(&script, ServerPacket(kMmsMediaPacket, std::vector<uint8_t>(500, 0x5A)));
    }
    Append(&script, ServerCommand(kMmsEndOfStream));
    ScriptedServer server;
    ASSERT_TRUE(server.Start(AddressOf(kNoFileProperties), script));

    const TempDir dir;
    const std::string out = dir.File("no_file_properties.asf");
    CMmsRecorder recorder(RecorderContext{}, MmsTimeouts{5000, 1000});
    const RecordingOutcome o = recorder.RecordFor(("mms://" + AddressOf(kNoFileProperties) + "/clip.asf").c_str(), 0, out.c_str());
    // A header alone is no media.
    EXPECT_EQ(o.status, RecordingOutcome::Status::kNothingReceived) << o.reason;
    EXPECT_EQ(o.reason, "the server sent no data packet (" + AddressOf(kNoFileProperties) + ":1755)");
    EXPECT_EQ(o.Result(), 0);
    EXPECT_EQ(o.bytes, static_cast<int64_t>(header.size()));
    EXPECT_EQ(o.media_bytes, 0);
    EXPECT_EQ(ReadAll(out), header);
    const std::vector<int> want = {kMmsIdentify, kMmsTransport, kMmsOpen, kMmsHeaderRequest,
                                   kMmsStreamSelection, kMmsStart, kMmsClose};
    EXPECT_EQ(CommandIds(server.Received()), want);
}

}  // namespace
