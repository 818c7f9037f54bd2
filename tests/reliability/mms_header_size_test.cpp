// The program end to end against a server whose Header Object size is near
// the ends of 64 and 32 bits: the recording fails cleanly, with nothing
// written, no crash and no sanitizer report.

#include "reliability_media.h"
#include "script_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace reliability;

// Every wait of a recording with the program's time-outs, twice, and ten seconds.
constexpr int kBound = 3 + 2 * (5 + 60) + 10;

// A server's side of a whole recording, captured once from the simulator.
std::vector<uint8_t> Transcript()
{
    return ReadAll(std::string(RELIABILITY_SOURCE_DIR) + "/../../fuzz/corpus/fuzz_mms_session/normal");
}

struct SizeRow {
    const char* name;
    int address;
    uint64_t header_object_size;
};

void PrintTo(const SizeRow& r, std::ostream* os) { *os << r.name; }

class HostileHeaderSize : public testing::TestWithParam<SizeRow> {};

TEST_P(HostileHeaderSize, FailsWithNothingWritten)
{
    const SizeRow& row = GetParam();
    std::vector<uint8_t> script = Transcript();
    static const uint8_t kHeaderObject[4] = {0x30, 0x26, 0xB2, 0x75};
    const auto at = std::search(script.begin(), script.end(), kHeaderObject, kHeaderObject + 4);
    ASSERT_NE(at, script.end()) << "the transcript has no Header Object";
    for (int i = 0; i < 8; ++i) {
        at[16 + i] = static_cast<uint8_t>(row.header_object_size >> (8 * i));
    }
    const std::string address = Address(row.address);
    ScriptServer server;
    ASSERT_TRUE(server.Start(address, 1755, [&script](int fd, int, const std::atomic<bool>& stop) {
        ScriptServer::SendAll(fd, script.data(), script.size(), stop);
        shutdown(fd, SHUT_WR);
        ScriptServer::Drain(fd, stop);
    }));
    TempDir dir;
    const std::string file = dir.File("out.asf");
    RunOptions o;
    o.bound_s = kBound;
    const RunResult r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", "mms", "mms://" + address + "/x",
                                    "--seconds", "3", "-o", file},
                                   dir.File("run"), o);
    server.Stop();
    EXPECT_EQ(r.status, 1) << "killed, or died of a signal:\n" << r.err.substr(0, 3000);
    EXPECT_LT(r.seconds, kBound);
    EXPECT_TRUE(ReadAll(file).empty());
    EXPECT_TRUE(Contains(r.out, "recording ended: 0 bytes, failed\n")) << r.out;
    for (const char* report : {"Sanitizer", "runtime error", "LeakSanitizer"}) {
        EXPECT_FALSE(Contains(r.err, report)) << r.err.substr(0, 3000);
    }
}

const SizeRow kRows[] = {
    {"two_to_the_64_less_50", 193, ~0ull - 49},
    {"two_to_the_64_less_1", 194, ~0ull},
    {"two_to_the_63", 195, 1ull << 63},
    {"two_to_the_32_less_1", 199, 0xFFFFFFFFull},
};

INSTANTIATE_TEST_SUITE_P(Matrix, HostileHeaderSize, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<SizeRow>& i) { return std::string(i.param.name); });

}  // namespace
