// A file-size limit on the headless scheduler with two recordings side by
// side, and servers that keep a recording busy or say nothing, against the
// deadline of the record command.
#include "mms_sim_server.h"
#include "radio_sim.h"
#include "reliability_media.h"
#include "schedule_file.h"
#include "script_server.h"
#include "support/schedule_file.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <thread>

namespace {

using namespace reliability;

// ---- a file-size limit -----------------------------------------------------

// The path of "recording started: TITLE (type N) -> PATH" and the byte count
// of "recording ended: TITLE: N bytes, HOW"; false when a line is missing.
bool FirstRecording(const std::string& out, const std::string& title, std::string* path, long long* bytes,
                    std::string* how)
{
    const std::string started = "recording started: " + title + " (type ";
    const std::string ended = "recording ended: " + title + ": ";
    const size_t s = out.find(started);
    const size_t e = out.find(ended);
    if (s == std::string::npos || e == std::string::npos) {
        return false;
    }
    const size_t arrow = out.find(" -> ", s);
    *path = out.substr(arrow + 4, out.find('\n', arrow) - arrow - 4);
    const size_t comma = out.find(", ", e);
    *bytes = atoll(out.c_str() + e + ended.size());
    *how = out.substr(comma + 2, out.find('\n', comma) - comma - 2);
    return true;
}

// The limit is the whole process's, set before exec as `prlimit --fsize`
// would: both recordings run into it and end as failed writes with their end
// lines, and the scheduler still stops cleanly on SIGTERM.
TEST(FileSizeLimit, RadioAndMmsSideBySideEndWithTheirLines)
{
    ASSERT_FALSE(Mp3().empty()) << "ffmpeg could not make the test MP3";
    RadioSimConfig rc;
    rc.address = Address(191);
    rc.identification = BuiltInIdentification();
    rc.stream = Mp3();
    rc.bytes_per_second = 64000;
    RadioSimulator radio(rc);
    std::string why;
    ASSERT_TRUE(radio.Start(&why)) << why;
    MmsSimOptions mo;
    mo.address = Address(192);
    mo.file = AsfPath();
    ASSERT_FALSE(mo.file.empty()) << "ffmpeg could not make the test ASF file";
    mo.pace_ms = 20;
    MmsSimServer mms;
    ASSERT_TRUE(mms.Start(mo, &why)) << why;

    TempDir dir;
    std::ofstream(dir.File(kSettingsFileName)) << "radio_server_address = " << rc.address << "\n"
                                               << "mms_url_template_1 = mms://" << mo.address << "/a_%02d%02d.asf\n";
    const time_t start = ClockStart();
    const struct tm local = LocalAt(start);
    ASSERT_TRUE(test_support::WriteBytes(
        dir.File(kConfigFileName),
        test_support::ScheduleFileBytes(
            {EveryDay(0, "radio", local.tm_hour, local.tm_min), EveryDay(1, "mms", local.tm_hour, local.tm_min)})));

    constexpr int64_t kLimit = 20000;
    RunOptions o;
    o.file_limit = kLimit;
    o.bound_s = 50;
    o.term_when_out_has = {"recording ended: radio: ", "recording ended: mms: "};
    const RunResult r = RunProgram(HeadlessAt(start, dir.Path()), dir.File("run"), o);
    radio.Stop();
    mms.Stop();
    EXPECT_EQ(r.died_of, 0) << "the program died of a signal";
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 3000);

    for (const char* title : {"radio", "mms"}) {
        std::string path, how;
        long long bytes = -1;
        ASSERT_TRUE(FirstRecording(r.out, title, &path, &bytes, &how)) << title << " has no start or end line:\n"
                                                                       << r.out.substr(0, 3000);
        const std::vector<uint8_t> got = ReadAll(path);
        EXPECT_EQ(how, "failed: write failed: File too large") << title;
        EXPECT_EQ(bytes, kLimit) << title << ": the file holds what fit";
        EXPECT_EQ(got.size(), static_cast<size_t>(bytes)) << title;
        if (std::string(title) == "mms") {
            EXPECT_TRUE(StartsWith(mms.FileBytes(), got)) << "the MMS file is the start of the stream";
        } else {
            std::vector<uint8_t> sent;
            const auto sessions = radio.DataSessions();
            ASSERT_FALSE(sessions.empty());
            ASSERT_TRUE(ExpectedRecording(rc, {sessions[0]}, &sent, &why)) << why;
            EXPECT_TRUE(StartsWith(sent, got)) << "the radio file is the start of its session's stream";
        }
    }
}

// ---- the deadline against busy and silent servers ----------------------------

// The record command's length and the bound on its return: the 5 s grace
// past the deadline, and 0.3 s for the close.
constexpr int kSeconds = 3;
constexpr double kBoundS = kSeconds + 5 + 0.3;

// Sends bytes[0, from) at once, then one byte 50 ms before each whole second
// after the connection came, until the bytes or 30 s run out.
void Trickle(int fd, const std::vector<uint8_t>& bytes, size_t from, const std::atomic<bool>& stop)
{
    const auto start = std::chrono::steady_clock::now();
    if (!ScriptServer::SendAll(fd, bytes.data(), std::min(from, bytes.size()), stop)) {
        return;
    }
    for (size_t i = from, second = 1; i < bytes.size() && second <= 30 && !stop; ++i, ++second) {
        const auto at = start + std::chrono::milliseconds(1000 * second - 50);
        for (int step = 0; step < 40 && !stop && std::chrono::steady_clock::now() < at; ++step) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                at - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
        }
        if (!ScriptServer::SendAll(fd, bytes.data() + i, 1, stop)) {
            return;
        }
    }
    ScriptServer::Drain(fd, stop);
}

void Silent(int fd, int, const std::atomic<bool>& stop) { ScriptServer::Drain(fd, stop); }

// The radio control server's 300-byte reply to every request block.
std::vector<uint8_t> RadioReply()
{
    std::vector<uint8_t> reply(300, 0);
    reply[20] = 1;
    memcpy(reply.data() + 36, "OK", 2);
    return reply;
}

void RadioControl(int fd, int, const std::atomic<bool>& stop)
{
    uint8_t request[288];
    const std::vector<uint8_t> reply = RadioReply();
    while (ScriptServer::ReadSome(fd, request, sizeof request, stop) == sizeof request) {
        if (!ScriptServer::SendAll(fd, reply.data(), reply.size(), stop)) {
            return;
        }
    }
}

// A data frame announcing the largest payload, then that payload.
std::vector<uint8_t> RadioFrame()
{
    std::vector<uint8_t> f(32, 0);
    f[0] = f[1] = f[2] = f[3] = 0x0F;
    f[18] = f[19] = 0xFF;
    const auto& mp3 = Mp3();
    f.insert(f.end(), mp3.begin(), mp3.begin() + 65535);
    return f;
}

// Takes the data request, answers it, then plays `then`.
ScriptServer::Handler RadioData(std::function<void(int, const std::atomic<bool>&)> then)
{
    return [then](int fd, int, const std::atomic<bool>& stop) {
        uint8_t request[288];
        if (ScriptServer::ReadSome(fd, request, sizeof request, stop) != sizeof request) {
            return;
        }
        const uint8_t answer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ScriptServer::SendAll(fd, answer, sizeof answer, stop);
        then(fd, stop);
    };
}

// The server's side of a whole MMS recording, captured once from the simulator.
const std::vector<uint8_t>& MmsTranscript()
{
    static const std::vector<uint8_t> bytes =
        ReadAll(std::string(RELIABILITY_SOURCE_DIR) + "/../../fuzz/corpus/fuzz_mms_session/normal");
    return bytes;
}

struct DeadlineRow {
    const char* name;
    const char* kind;              // "radio" or "mms"
    ScriptServer::Handler first;   // radio control (5056), or MMS (1755)
    ScriptServer::Handler second;  // radio data (5057); unused for MMS
};

void PrintTo(const DeadlineRow& r, std::ostream* os) { *os << r.name; }

class Deadline : public testing::TestWithParam<std::pair<int, DeadlineRow>> {};

TEST_P(Deadline, RecordReturnsWithinTheGraceAfterItsEnd)
{
    const DeadlineRow& row = GetParam().second;
    ASSERT_GE(Mp3().size(), 70000u);
    ASSERT_GT(MmsTranscript().size(), 1000u);
    const bool radio = std::string(row.kind) == "radio";
    const std::string address = Address(119 + GetParam().first);
    ScriptServer first, second;
    ASSERT_TRUE(first.Start(address, radio ? 5056 : 1755, row.first));
    if (radio) {
        ASSERT_TRUE(second.Start(address, 5057, row.second));
    }
    TempDir dir;
    RunOptions o;
    o.bound_s = 40;
    const std::string source = radio ? address : "mms://" + address + "/x.asf";
    const RunResult r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", row.kind, source, "--seconds",
                                    std::to_string(kSeconds), "-o", dir.File("out")},
                                   dir.File("run"), o);
    first.Stop();
    second.Stop();
    printf("%s %s: returned %.2f s after its end\n", row.kind, row.name, r.seconds - kSeconds);
    EXPECT_NE(r.status, -1) << "killed, or died of a signal";
    EXPECT_LE(r.seconds, kBoundS);
    EXPECT_TRUE(Contains(r.out, "recording ended: ")) << r.out;
}

const std::pair<int, DeadlineRow> kDeadlineRows[] = {
    {0, {"control_trickles", "radio",
         [](int fd, int, const std::atomic<bool>& stop) { Trickle(fd, RadioReply(), 0, stop); }, Silent}},
    {1, {"control_silent", "radio", Silent, Silent}},
    {2, {"data_trickles", "radio", RadioControl,
         RadioData([](int fd, const std::atomic<bool>& stop) { Trickle(fd, RadioFrame(), 0, stop); })}},
    {3, {"data_trickles_after_a_frame", "radio", RadioControl,
         RadioData([](int fd, const std::atomic<bool>& stop) {
             std::vector<uint8_t> two = RadioFrame();
             const std::vector<uint8_t> again = RadioFrame();
             two.insert(two.end(), again.begin(), again.end());
             Trickle(fd, two, again.size() + 4, stop);
         })}},
    {4, {"data_silent", "radio", RadioControl,
         RadioData([](int fd, const std::atomic<bool>& stop) { ScriptServer::Drain(fd, stop); })}},
    {5, {"trickles_from_the_start", "mms",
         [](int fd, int, const std::atomic<bool>& stop) { Trickle(fd, MmsTranscript(), 0, stop); }, nullptr}},
    {6, {"trickles_midway", "mms",
         [](int fd, int, const std::atomic<bool>& stop) {
             Trickle(fd, MmsTranscript(), MmsTranscript().size() / 2, stop);
         },
         nullptr}},
    {7, {"silent_from_the_start", "mms", Silent, nullptr}},
    {8, {"silent_midway", "mms",
         [](int fd, int, const std::atomic<bool>& stop) {
             const auto& t = MmsTranscript();
             ScriptServer::SendAll(fd, t.data(), t.size() / 2, stop);
             ScriptServer::Drain(fd, stop);
         },
         nullptr}},
};

INSTANTIATE_TEST_SUITE_P(Matrix, Deadline, testing::ValuesIn(kDeadlineRows),
                         [](const auto& i) { return std::string(i.param.second.kind) + "_" + i.param.second.name; });

}  // namespace
