#include "mms_recorder.h"
#include "mms_sim_server.h"
#include "mms_test_support.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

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
    CMmsRecorder recorder(&stop, MmsTimeouts{c.idle_ms, 1000});
    const auto started = Steady::now();
    const int result = recorder.RecordSeconds(("mms://" + o.address + "/" + c.path).c_str(), c.seconds, out.c_str());
    const double took = std::chrono::duration<double>(Steady::now() - started).count();
    EXPECT_EQ(result, c.result);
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
    {"whole_stream", kWhole, MmsSimMode::kNormal, 0, 0, 10000, 0, 1, 0, Expect::kWhole, true},
    {"two_streams_asf", kTwoStreamsAsf, MmsSimMode::kNormal, 0, 60, 10000, 0, 1, 0, Expect::kWhole, true, "two",
     "dir/two.asf"},
    {"two_streams_wmv", kTwoStreamsWmv, MmsSimMode::kNormal, 0, 60, 10000, 0, 1, 0, Expect::kWhole, true, "two",
     "two.wmv?x=1"},
    {"access_denied_reads_on", kDenied, MmsSimMode::kDenied, 3, 0, 10000, 0, 1, 0, Expect::kWhole, true},
    {"open_refused", kRefuse, MmsSimMode::kRefuse, 0, 0, 10000, 0, 1, -1, Expect::kEmpty, true},
    {"short_open_reply", kShortOpen, MmsSimMode::kShortOpen, 0, 0, 10000, 0, 1, 0, Expect::kWhole, true},
    {"closed_after_k", kCloseAfter, MmsSimMode::kCloseAfter, 4, 0, 10000, 0, 1, -1, Expect::kHeaderAndK, false},
    {"silent_after_header", kSilentAfterHeader, MmsSimMode::kSilentAfterHeader, 0, 0, 1000, 0, 1, -1,
     Expect::kHeaderOnly, true},
    {"ping_only_until_deadline", kPingOnlyDeadline, MmsSimMode::kPingOnly, 0, 2, 30000, 0, 1, 0, Expect::kHeaderOnly,
     true},
    {"ping_only_no_deadline", kPingOnlyNoDeadline, MmsSimMode::kPingOnly, 0, 0, 2500, 0, 1, -1, Expect::kHeaderOnly,
     true},
    {"unknown_command", kUnknownCommand, MmsSimMode::kUnknownCommand, 2, 0, 10000, 0, 1, -1, Expect::kHeaderAndK, true},
    {"oversized_message", kOversized, MmsSimMode::kOversized, 2, 0, 10000, 0, 1, -1, Expect::kHeaderAndK, true},
    {"bad_signature", kBadSignature, MmsSimMode::kBadSignature, 0, 0, 10000, 0, 1, -1, Expect::kEmpty, true},
    {"deadline", kDeadline, MmsSimMode::kNormal, 0, 2, 10000, 20, 0, 0, Expect::kWholePackets, true},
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
    CMmsRecorder recorder(nullptr, MmsTimeouts{10000, 1000});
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
    CMmsRecorder recorder(&stop, MmsTimeouts{10000, 1000});
    int result = 1;
    std::thread t([&] { result = recorder.RecordSeconds(("mms://" + AddressOf(kStop) + "/clip.asf").c_str(), 0, out.c_str()); });
    // Stop once a few packets are in the file (bounded: 30 s at most).
    for (int i = 0; i < 3000 && ReadAll(out).size() < sim.server.HeaderSize() + 3 * sim.server.PacketLength(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.Request();
    t.join();
    EXPECT_EQ(result, 0);  // stopped on request: 0, as the radio recorder gives
    ASSERT_TRUE(sim.server.WaitFinished(1, 30000));
    sim.server.Stop();
    const auto r = sim.server.Reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].violations.empty()) << testing::PrintToString(r[0].violations);
    EXPECT_TRUE(r[0].close_received);
    const auto got = ReadAll(out);
    EXPECT_GE(got.size(), sim.server.HeaderSize() + 3 * sim.server.PacketLength());
    CheckContent(sim.server, got, Expect::kWholePackets, 0);
}

TEST(MmsRecordingDisk, AFullDiskEndsTheRecordingAsAFailure)
{
    Sim sim(kFullDisk, 0, 0);
    ASSERT_TRUE(sim.ok);
    CMmsRecorder recorder(nullptr, MmsTimeouts{10000, 1000});
    testing::internal::CaptureStderr();
    const int result = recorder.RecordSeconds(("mms://" + AddressOf(kFullDisk) + "/clip.asf").c_str(), 0, "/dev/full");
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
    CMmsRecorder recorder(nullptr, MmsTimeouts{2000, 1000});
    EXPECT_EQ(recorder.RecordSeconds(("mms://" + AddressOf(kUnopenablePath) + "/clip.asf").c_str(), 0, "/nonexistent-folder/x.asf"), -1);
    EXPECT_FALSE(sim.server.WaitFinished(1, 300));
    sim.server.Stop();
    EXPECT_TRUE(sim.server.Reports().empty());
}

TEST(MmsRecordingFiles, AnUnknownSchemeLeavesAnEmptyFile)
{
    const TempDir dir;
    const std::string out = dir.File("scheme.asf");
    CMmsRecorder recorder(nullptr, MmsTimeouts{2000, 1000});
    EXPECT_EQ(recorder.RecordSeconds("http://127.0.0.80/clip.asf", 0, out.c_str()), -1);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(recorder.Record(("mms://" + AddressOf(kNoStreams) + "/clip.asf").c_str(), -1, out.c_str()), -1);
}

}  // namespace
