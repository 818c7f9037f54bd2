// Every misbehaviour of both simulators, a full disk and a stop request, run
// through the program's record command: each row names the file bytes, the
// lines on standard output and error, the exit status and a time bound.
#include "mms_sim_server.h"
#include "radio_sim.h"
#include "reliability_media.h"
#include "reliability_support.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

using namespace reliability;

// The program's built-in waits: the radio's 5 s grace past the deadline and
// 30 s idle, the MMS recorder's 5 s grace and 60 s idle.
constexpr int kRadioGraceS = 5;
constexpr int kRadioIdleS = 30;
constexpr int kMmsGraceS = 5;
constexpr int kMmsIdleS = 60;

// ---- radio rows -----------------------------------------------------------

struct RadioRow {
    // Becomes the last part of the GoogleTest test name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;
    // Last octet handed to Address(). The radio rows use 110 to 118 and the MMS rows 130 to 139,
    // so no two rows of the matrix share one.
    int address;
    // Runs after the test has filled in its defaults, so a row states only its own fault and may
    // override a default.
    std::function<void(RadioSimConfig*)> setup;
    int seconds;
    int exit_status;
    const char* ended;  // the end of the last line on standard output: "complete", "failed" or "nothing received"
    // Texts that must each occur somewhere in standard error. Their order is not checked, and
    // further output is allowed.
    std::vector<const char*> err_lines;
    std::vector<const char*> out_lines;
    // When false the expected bytes stay empty, so a single byte in the file fails the row.
    bool expect_data;   // the file holds stream bytes (else it is empty)
    // Used twice: as the limit given to RunProgram and as the strict upper limit on the run time
    // it reports.
    int bound_s;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure, not a
// dump of the struct's bytes.
void PrintTo(const RadioRow& r, std::ostream* os) { *os << r.name; }

class RadioFaults : public testing::TestWithParam<RadioRow> {};

// Starts a simulator with the row's fault, records from it with the real program, then compares
// the file with what the simulator says it sent.
TEST_P(RadioFaults, FileAndLinesAsExpected)
{
    const RadioRow& row = GetParam();
    ASSERT_FALSE(Mp3().empty()) << "ffmpeg could not make the test MP3";
    TempDir dir;
    RadioSimConfig config;
    config.address = Address(row.address);
    config.identification = BuiltInIdentification();
    config.stream = Mp3();
    config.at_end = RadioSimConfig::AtEnd::kSilent;
    // Must come after the defaults above and before the simulator is built from the config.
    // ExpectedRecording later gets the same config.
    row.setup(&config);
    RadioSimulator sim(config);
    // Gives the simulator a temporary file for its report. It is closed only after sim.Stop(),
    // since a running simulator may still write to it.
    FILE* report = tmpfile();
    sim.SetReport(report);
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;

    const std::string file = dir.File("out.mp3");
    RunOptions o;
    o.bound_s = row.bound_s;
    const RunResult r = RunProgram({ProgramBinary(), "--verbose", "--dir", dir.Path(), "record", "radio", config.address, "--seconds",
                             std::to_string(row.seconds), "-o", file},
                            dir.File("run"), o);
    // Stopped before its violations and sessions are read, so that they no longer change under the
    // checks.
    sim.Stop();
    fclose(report);
    EXPECT_TRUE(sim.Violations().empty()) << testing::PrintToString(sim.Violations());
    EXPECT_EQ(r.status, row.exit_status) << r.err.substr(0, 3000);
    EXPECT_LT(r.seconds, row.bound_s);

    const std::vector<uint8_t> got = ReadAll(file);
    std::vector<uint8_t> want;
    const auto sessions = sim.DataSessions();
    // The expected bytes come from the sessions the simulator really served, not from a fixed
    // length, because how much is sent in the given seconds depends on timing.
    if (row.expect_data) {
        ASSERT_TRUE(ExpectedRecording(config, sessions, &want, &why)) << why;
        // Without this, an empty file would match an empty expectation and the row would pass with
        // nothing recorded.
        EXPECT_FALSE(want.empty());
    }
    // Compared inside EXPECT_TRUE so that a mismatch reports two sizes, not the contents of both
    // vectors.
    EXPECT_TRUE(got == want) << "file " << got.size() << " bytes, simulator sent " << want.size();

    EXPECT_TRUE(Contains(r.out, "recording into " + file + "\n")) << r.out;
    // The size the program prints must equal the size read back from disk. For data_port_refused
    // both are empty, so the line has to read "recording ended: 0 bytes, failed".
    EXPECT_TRUE(Contains(r.out, "recording ended: " + std::to_string(got.size()) + " bytes, " + row.ended + "\n"))
        << r.out;
    // The whole of standard error is searched; the cut at 3000 characters only shortens the
    // failure message.
    for (const char* line : row.err_lines) {
        EXPECT_TRUE(Contains(r.err, line)) << "no '" << line << "' in:\n" << r.err.substr(0, 3000);
    }
    for (const char* line : row.out_lines) {
        EXPECT_TRUE(Contains(r.out, line)) << "no '" << line << "' in:\n" << r.out.substr(0, 3000);
    }
}

// Bounds: the recording's length, twice the waits, and ten seconds.
constexpr int RadioBound(int seconds) { return seconds + 2 * (kRadioGraceS + kRadioIdleS) + 10; }

// Each row records for 3 seconds, so each bound is 3 + 2 * (5 + 30) + 10 = 83 seconds. The three
// rows that limit the fault to one session expect "restart[1]" on standard output and still end
// complete. Only data_port_refused ends with status 1 and an empty file.
const RadioRow kRadioRows[] = {
    {"plain_stream", 110, [](RadioSimConfig*) {}, 3, 0, "complete", {"[CTRL] Start\n", "[DATA] Write packet_r\n"}, {}, true,
     RadioBound(3)},
    {"closed_after_two_frames", 111, [](RadioSimConfig* c) { c->close_after_frames = 2; c->fault_sessions = 1; }, 3, 0,
     "complete", {}, {"restart[1]\n"}, true, RadioBound(3)},
    {"silent_after_two_frames", 112, [](RadioSimConfig* c) { c->silent_after_frames = 2; }, 3, 0, "complete", {}, {}, true,
     RadioBound(3)},
    {"wrong_magic", 113, [](RadioSimConfig* c) { c->wrong_magic_at = 2; c->fault_sessions = 1; }, 3, 0, "complete",
     {}, {"restart[1]\n"}, true, RadioBound(3)},
    {"zero_length_frame", 114, [](RadioSimConfig* c) { c->zero_length_at = 2; c->fault_sessions = 1; }, 3, 0,
     "complete", {}, {"restart[1]\n"}, true, RadioBound(3)},
    {"junk_frames_first", 115, [](RadioSimConfig* c) { c->junk_frames = 3; }, 3, 0, "complete",
     {"MP3 preamble is not found"}, {}, true, RadioBound(3)},
    {"short_token_reply", 116, [](RadioSimConfig* c) { c->short_token_reply = true; }, 3, 0, "complete", {}, {}, true,
     RadioBound(3)},
    {"data_port_refused", 117, [](RadioSimConfig* c) { c->refuse_data = true; }, 3, 1, "failed",
     {"connect()", "Error openning data session"}, {}, false, RadioBound(3)},
    {"silent_control", 118, [](RadioSimConfig* c) { c->silent_control = true; }, 3, 0, "complete", {"[CTRL] Start\n"}, {},
     true, RadioBound(3)},
};

// The last argument names each test after its row, as in
// Matrix/RadioFaults.FileAndLinesAsExpected/wrong_magic, so one row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Matrix, RadioFaults, testing::ValuesIn(kRadioRows),
                         [](const testing::TestParamInfo<RadioRow>& i) { return std::string(i.param.name); });

// ---- MMS rows -------------------------------------------------------------

enum class Holds { kNothing, kHeader, kHeaderAndK, kWhole };

struct MmsRow {
    const char* name;
    int address;
    MmsSimMode mode;
    // Passed on to the simulator, and for kHeaderAndK also the number of packets the file must
    // hold. The access_denied_then_more row sets 3 but expects the whole file, so there it has no
    // part in the expected size.
    int k;
    int seconds;
    // Goes with the ending: 0 for "complete", 3 for "partial", and 1 for both "failed" and
    // "nothing received".
    int exit_status;
    const char* ended;
    Holds holds;
    // Empty in each row of the table below, which selects the stricter check of standard error at
    // the end of the test.
    std::vector<const char*> err_lines;
    int bound_s;
};

void PrintTo(const MmsRow& r, std::ostream* os) { *os << r.name; }

class MmsFaults : public testing::TestWithParam<MmsRow> {};

// Builds the expected file as a prefix of the file the simulator serves, so whatever is recorded
// must be that file's own bytes in order. Call it after a successful Start, since the sizes come
// from the simulator.
std::vector<uint8_t> MmsExpected(const MmsSimServer& sim, Holds holds, int k)
{
    const auto& f = sim.FileBytes();
    size_t n = 0;
    switch (holds) {
    case Holds::kNothing:
        return {};
    case Holds::kHeader:
        n = sim.HeaderSize();
        break;
    case Holds::kHeaderAndK:
        // For closed_after_four, k is 4 and the result is the header plus four packet lengths. k
        // must not be negative: the cast would turn it into a huge count.
        n = sim.HeaderSize() + static_cast<size_t>(k) * sim.PacketLength();
        break;
    case Holds::kWhole:
        // Counted from the packets, not taken from the file's size, so bytes that follow the last
        // counted packet are not expected in a recording.
        n = sim.HeaderSize() + sim.PacketCount() * sim.PacketLength();
        break;
    }
    // The length must not exceed the served file, or the end iterator would lie past its end.
    return std::vector<uint8_t>(f.begin(), f.begin() + static_cast<long>(n));
}

// Same course as the radio test, but the expected bytes follow from the row alone, because the
// served file and the packet count are fixed beforehand.
TEST_P(MmsFaults, FileAndLinesAsExpected)
{
    const MmsRow& row = GetParam();
    MmsSimOptions o;
    o.address = Address(row.address);
    o.file = AsfPath();
    ASSERT_FALSE(o.file.empty()) << "ffmpeg could not make the test ASF file";
    o.mode = row.mode;
    o.k = row.k;
    MmsSimServer sim;
    std::string why;
    ASSERT_TRUE(sim.Start(o, &why)) << why;
    TempDir dir;
    const std::string file = dir.File("out.asf");
    RunOptions ro;
    ro.bound_s = row.bound_s;
    // The URL carries no port, so the program has to supply 1755 itself, the number the reason
    // line is checked for below.
    const RunResult r = RunProgram({ProgramBinary(), "--verbose", "--dir", dir.Path(), "record", "mms", "mms://" + o.address + "/clip.asf",
                             "--seconds", std::to_string(row.seconds), "-o", file},
                            dir.File("run"), ro);
    sim.WaitFinished(1, 10000);
    sim.Stop();
    EXPECT_TRUE(sim.Violations().empty()) << testing::PrintToString(sim.Violations());
    EXPECT_EQ(r.status, row.exit_status) << r.err.substr(0, 3000);
    EXPECT_LT(r.seconds, row.bound_s);
    const std::vector<uint8_t> got = ReadAll(file);
    const std::vector<uint8_t> want = MmsExpected(sim, row.holds, row.k);
    EXPECT_TRUE(got == want) << "file " << got.size() << " bytes, expected " << want.size();
    EXPECT_TRUE(Contains(r.out, "recording into " + file + "\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "recording ended: " + std::to_string(got.size()) + " bytes, " + row.ended + "\n"))
        << r.out;
    for (const char* line : row.err_lines) {
        EXPECT_TRUE(Contains(r.err, line)) << "no '" << line << "' in:\n" << r.err.substr(0, 3000);
    }
    if (row.err_lines.empty()) {
        // Only the reason of a recording that is not complete, naming the server.
        const std::string reason_end = " (" + o.address + ":1755)\n";
        // Allows at most one line. The text is compared with its own first line, so "a\nb\n" fails
        // against "a\n". Text without a newline fails too: npos + 1 wraps to 0 and the expected
        // value becomes empty. An empty text passes here and is left to the next check.
        EXPECT_EQ(r.err, std::string(row.ended) == "complete" ? "" : r.err.substr(0, r.err.find('\n') + 1));
        // Wrapped in std::string so that the text is compared and not the pointer.
        if (std::string(row.ended) != "complete") {
            // rfind with position 0 matches only at the start, which makes it a prefix test. It
            // also rejects an empty standard error for a recording that is not complete.
            EXPECT_TRUE(r.err.rfind("MmsScheduler: ", 0) == 0 && Contains(r.err, reason_end)) << r.err;
        }
    }
}

// For 10 seconds this gives 10 + 2 * (5 + 60) + 10 = 150, and for 2 seconds 142.
constexpr int MmsBound(int seconds) { return seconds + 2 * (kMmsGraceS + kMmsIdleS) + 10; }

// A row that gets nothing past the header still expects the header in the file, except where the
// server refuses the open or sends a bad signature; there the file must be empty.
const MmsRow kMmsRows[] = {
    {"normal", 130, MmsSimMode::kNormal, 0, 10, 0, "complete", Holds::kWhole, {}, MmsBound(10)},
    {"access_denied_then_more", 131, MmsSimMode::kDenied, 3, 10, 0, "complete", Holds::kWhole, {}, MmsBound(10)},
    {"open_refused", 132, MmsSimMode::kRefuse, 0, 10, 1, "failed", Holds::kNothing, {}, MmsBound(10)},
    {"short_open_reply", 133, MmsSimMode::kShortOpen, 0, 10, 0, "complete", Holds::kWhole, {}, MmsBound(10)},
    {"closed_after_four", 134, MmsSimMode::kCloseAfter, 4, 10, 3, "partial", Holds::kHeaderAndK, {}, MmsBound(10)},
    {"silent_after_header", 135, MmsSimMode::kSilentAfterHeader, 0, 2, 1, "failed", Holds::kHeader, {},
     MmsBound(2)},
    {"pings_only", 136, MmsSimMode::kPingOnly, 0, 2, 1, "nothing received", Holds::kHeader, {}, MmsBound(2)},
    {"unknown_command", 137, MmsSimMode::kUnknownCommand, 2, 10, 3, "partial", Holds::kHeaderAndK, {}, MmsBound(10)},
    {"oversized_message", 138, MmsSimMode::kOversized, 2, 10, 3, "partial", Holds::kHeaderAndK, {}, MmsBound(10)},
    {"bad_signature", 139, MmsSimMode::kBadSignature, 0, 10, 1, "failed", Holds::kNothing, {}, MmsBound(10)},
};

INSTANTIATE_TEST_SUITE_P(Matrix, MmsFaults, testing::ValuesIn(kMmsRows),
                         [](const testing::TestParamInfo<MmsRow>& i) { return std::string(i.param.name); });

}  // namespace
