// No server fills the disk, through the program's record command: a web
// server far faster than real time fills a file only up to the recording's
// length times max_kbit_per_s, and a folder below min_free_mb stops a radio,
// an MMS and a web recording at once.
#include "mms_sim_server.h"
#include "radio_sim.h"
#include "reliability_media.h"
#include "test_addresses.h"
#include "web_sim.h"

#include <gtest/gtest.h>

namespace {

using namespace reliability;
using test_support::WriteBytes;

constexpr int64_t kSeconds = 4;
constexpr uint16_t kWebPort = 8000;

// 127.0.7.1 and on, one for each row.
std::string AddressAt(int offset)
{
    const std::string first = test_addresses::kWriteBoundsFirst;
    return first.substr(0, first.rfind('.') + 1) + std::to_string(1 + offset);
}

enum class Server { kFastWeb, kWeb, kRadio, kMms };

struct Row {
    const char* name;
    Server server;
    const char* path;      // of a web server's address
    const char* settings;  // MmsScheduler.conf
    int64_t most_bytes;    // what the file may hold; -1: nothing, the recording fails
    const char* err;       // a line standard error must hold (the program runs with --verbose)
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

constexpr int64_t kBytesAt(int64_t kbit_per_s) { return kSeconds * kbit_per_s * 1000 / 8; }

const Row kRows[] = {
    {"fast_stream_default_bound", Server::kFastWeb, "/stream.mp3", "", kBytesAt(2000),
     "the rest left out: more than 2000 kbit/s"},
    {"fast_stream_64_kbit", Server::kFastWeb, "/stream.mp3", "max_kbit_per_s = 64\n", kBytesAt(64),
     "the rest left out: more than 64 kbit/s"},
    {"on_demand_playlist_64_kbit", Server::kWeb, "/vod/index.m3u8", "max_kbit_per_s = 64\n", kBytesAt(64),
     "the rest left out: more than 64 kbit/s"},
    {"web_nearly_full_disk", Server::kWeb, "/stream.mp3", "min_free_mb = 1000000000\n", -1,
     "the disk is nearly full ("},
    {"radio_nearly_full_disk", Server::kRadio, "", "min_free_mb = 1000000000\n", -1, "the disk is nearly full ("},
    {"mms_nearly_full_disk", Server::kMms, "", "min_free_mb = 1000000000\n", -1, "the disk is nearly full ("},
};

// The simulator a row records from, running until the end of the row.
class Servers {
public:
    bool Start(Server server, const std::string& address, const std::string& media, std::string* why)
    {
        switch (server) {
        case Server::kFastWeb:
        case Server::kWeb: {
            WebSimConfig config;
            config.address = address;
            config.port = kWebPort;
            config.media_folder = media;
            config.hls_seconds = 8;
            if (server == Server::kFastWeb) {
                config.stream_bytes_per_second = 2000000000;
            }
            m_web = std::make_unique<WebSimulator>(config);
            return m_web->Start(why);
        }
        case Server::kRadio: {
            RadioSimConfig config;
            config.address = address;
            config.identification = BuiltInIdentification();
            config.stream = Mp3();
            m_radio = std::make_unique<RadioSimulator>(config);
            return m_radio->Start(why);
        }
        case Server::kMms:
            break;
        }
        MmsSimOptions options;
        options.address = address;
        options.file = AsfPath();
        m_mms = std::make_unique<MmsSimServer>();
        return m_mms->Start(options, why);
    }
    ~Servers()
    {
        if (m_web) {
            m_web->Stop();
        }
        if (m_radio) {
            m_radio->Stop();
        }
        if (m_mms) {
            m_mms->Stop();
        }
    }

private:
    std::unique_ptr<WebSimulator> m_web;
    std::unique_ptr<RadioSimulator> m_radio;
    std::unique_ptr<MmsSimServer> m_mms;
};

std::vector<std::string> RecordArgs(const Row& row, const std::string& address)
{
    switch (row.server) {
    case Server::kFastWeb:
    case Server::kWeb:
        return {"url", "http://" + address + ":" + std::to_string(kWebPort) + row.path};
    case Server::kRadio:
        return {"radio", address};
    case Server::kMms:
        break;
    }
    return {"mms", "mms://" + address + "/a.asf"};
}

class WriteBounds : public testing::TestWithParam<std::pair<int, Row>> {};

TEST_P(WriteBounds, TheFileStaysWithinItsBoundsAndTheRecordingEndsBeforeItsTime)
{
    const Row& row = GetParam().second;
    const std::string address = AddressAt(GetParam().first);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("media").c_str(), 0700), 0);
    Servers servers;
    std::string why;
    ASSERT_TRUE(servers.Start(row.server, address, dir.File("media"), &why)) << why;
    ASSERT_EQ(mkdir(dir.File("run").c_str(), 0700), 0);
    const std::string run = dir.File("run");
    WriteBytes(run + "/MmsScheduler.conf", std::vector<uint8_t>(row.settings, row.settings + strlen(row.settings)));
    const std::string file = run + "/out";
    std::vector<std::string> args = {ProgramBinary(), "--dir", run, "--verbose", "record"};
    for (const std::string& a : RecordArgs(row, address)) {
        args.push_back(a);
    }
    for (const char* a : {"--seconds", "4", "-o"}) {
        args.push_back(a);
    }
    args.push_back(file);
    RunOptions o;
    o.bound_s = kSeconds + 2 * (5 + 30) + 10;
    o.file_limit = 64 << 20;  // a bound that fails still leaves the disk alone
    const RunResult r = RunProgram(args, dir.File("program"), o);

    EXPECT_LT(r.seconds, static_cast<double>(kSeconds)) << "ended by its bounds, not by its time";
    EXPECT_TRUE(Contains(r.err, row.err)) << r.err.substr(0, 3000);
    const int64_t bytes = static_cast<int64_t>(ReadAll(file).size());
    if (row.most_bytes < 0) {
        EXPECT_EQ(bytes, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Contains(r.out, "recording ended: 0 bytes, failed\n")) << r.out;
        EXPECT_TRUE(Contains(ReadText(run + "/MmsScheduler.history"), "\tfailed\tthe disk is nearly full ("));
    } else {
        EXPECT_GT(bytes, 0);
        EXPECT_LE(bytes, row.most_bytes);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(Contains(r.out, "recording ended: " + std::to_string(bytes) + " bytes, complete\n")) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, WriteBounds,
                         testing::Values(std::pair{0, kRows[0]}, std::pair{1, kRows[1]}, std::pair{2, kRows[2]},
                                         std::pair{3, kRows[3]}, std::pair{4, kRows[4]}, std::pair{5, kRows[5]}),
                         [](const auto& i) { return std::string(i.param.second.name); });

}  // namespace
