// The whole road of a type-0 recording: the program's command line, and the
// store's scheduler with the real factory, both against the simulator.
#include "radio_sim.h"
#include "radio_test_support.h"
#include "recorder_factory.h"
#include "schedule_item.h"
#include "schedule_store.h"
#include "settings.h"
#include "stop_signal.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace radio_test;

std::array<uint8_t, 32> BuiltInIdentification()
{
    Settings settings;
    std::array<uint8_t, 32> id{};
    memcpy(id.data(), settings.radio_client_identification, id.size());
    return id;
}

class RadioEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.Path().empty());
        std::string why;
        ASSERT_TRUE(MakeMp3(m_dir.File("source.mp3"), 2, &m_mp3, &why)) << why;
    }
    void TearDown() override
    {
        if (m_sim) {
            m_sim->Stop();
            for (const std::string& v : m_sim->Violations()) {
                ADD_FAILURE() << "simulator: " << v;
            }
        }
    }
    void StartSim(const std::string& address)
    {
        m_config.address = address;
        m_config.identification = BuiltInIdentification();
        m_config.stream = m_mp3;
        m_sim = std::make_unique<RadioSimulator>(m_config);
        std::string why;
        ASSERT_TRUE(m_sim->Start(&why)) << why;
    }
    std::vector<uint8_t> Expected()
    {
        std::vector<uint8_t> want;
        std::string why;
        EXPECT_TRUE(ExpectedRecording(m_config, m_sim->DataSessions(), &want, &why)) << why;
        return want;
    }

    TempDir m_dir;
    std::vector<uint8_t> m_mp3;
    RadioSimConfig m_config;
    std::unique_ptr<RadioSimulator> m_sim;
};

struct CommandCase {
    const char* name;
    bool with_server;
    bool with_output;  // -o given; else the file is named as a job names it
    int exit_status;
};

class RecordCommand : public RadioEndToEnd, public ::testing::WithParamInterface<std::pair<int, CommandCase>> {};

TEST_P(RecordCommand, WritesTheStreamAndSaysWhetherTheFileHoldsData)
{
    const CommandCase& c = GetParam().second;
    const std::string address = AddressText(Address::kCommandLine, GetParam().first);
    if (c.with_server) {
        StartSim(address);
    }
    const std::string run_dir = m_dir.File("run");
    ASSERT_EQ(mkdir(run_dir.c_str(), 0755), 0);
    std::vector<std::string> args = {MMS_SCHEDULER_BINARY, "--dir", run_dir, "record", "radio", address, "--seconds", "3"};
    const std::string named = run_dir + "/f.mp3";
    if (c.with_output) {
        args.push_back("-o");
        args.push_back(named);
    }
    // Built-in time-outs: a 5 s grace after the deadline at most.
    test_support::RunOptions o;
    o.bound_s = 3 + 2 * 5 + 10;
    const test_support::RunResult r = test_support::RunProgram(args, m_dir.File("std"), o);
    EXPECT_EQ(r.status, c.exit_status) << r.err.substr(0, 2000);
    const std::string& out = r.out;
    const std::string lead = "recording into ";
    const size_t at = out.find(lead);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string file = out.substr(at + lead.size(), out.find('\n', at) - at - lead.size());
    if (c.with_output) {
        EXPECT_EQ(file, named);
    } else {
        EXPECT_NE(file.find("/record_"), std::string::npos) << file;
        EXPECT_EQ(file.substr(file.size() - 4), ".mp3");
    }
    if (c.with_server) {
        EXPECT_TRUE(ReadAll(file) == Expected());
        EXPECT_EQ(ProbeAudio(file), "codec_name=mp3 sample_rate=48000");
    } else {
        EXPECT_TRUE(ReadAll(file).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RecordCommand,
                         ::testing::Values(std::pair{0, CommandCase{"AgainstTheSimulator", true, true, 0}},
                                           std::pair{1, CommandCase{"NoServer", false, true, 1}},
                                           std::pair{3, CommandCase{"NamedLikeAJob", true, false, 0}}),
                         [](const auto& info) { return std::string(info.param.second.name); });

// Due at its one fixed moment, whatever the wall clock says.
class FixedClock : public IClock {
public:
    explicit FixedClock(time_t at) : m_at(at) {}
    time_t Now() override { return m_at; }
    int64_t BootTimeMs() override { return static_cast<int64_t>(Now()) * 1000; }
    bool LocalTime(time_t t, struct tm* out) override { return localtime_r(&t, out) != nullptr; }
    void SleepMs(int ms) override { usleep(static_cast<useconds_t>(ms) * 1000); }

private:
    time_t m_at;
};

std::vector<std::string> Mp3Files(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".mp3" && n != "source.mp3") {
                names.push_back(n);
            }
        }
        closedir(d);
    }
    return names;
}

TEST_F(RadioEndToEnd, DueEntryIsRecordedByteForByteThroughTheStore)
{
    const std::string address = AddressText(Address::kStoreEndToEnd);
    StartSim(address);
    const std::string rec_dir = m_dir.File("rec");
    ASSERT_EQ(mkdir(rec_dir.c_str(), 0755), 0);

    const time_t due = time(nullptr);
    struct tm local {};
    ASSERT_NE(localtime_r(&due, &local), nullptr);
    FixedClock clock(due);
    StopSignal stop;
    Settings settings;
    settings.radio_server_address = address;
    StoreConfig config;
    config.dir = rec_dir;
    config.clock = &clock;
    config.stop = &stop;
    config.settings = settings;
    config.factory = MakeRecorderFactory(&stop);
    config.start_scheduler = false;
    CScheduleStore store(config);
    store.Load();
    while (store.Count() > 0) {
        ASSERT_EQ(store.Remove(0), 1);
    }
    ScheduleItem item{};
    item.type = 0;
    item.enabled = 1;
    for (int& d : item.weekday) {
        d = 1;
    }
    snprintf(item.title, sizeof item.title, "radio_e2e");
    item.hour = local.tm_hour;
    item.minute = local.tm_min;
    item.duration_min = 1;
    ASSERT_EQ(store.Append(&item), 1);

    store.RunPass();
    EXPECT_EQ(store.RunningJobs(), 1);
    // The simulator sends its stream once and then keeps still: wait for all of it.
    std::vector<uint8_t> want;
    std::vector<std::string> files;
    for (int i = 0; i < 600; ++i) {
        files = Mp3Files(rec_dir);
        if (m_sim->DataSessions().size() == 1 && m_sim->DataSessions()[0].end == m_mp3.size() && files.size() == 1) {
            want = Expected();
            if (ReadAll(rec_dir + "/" + files[0]).size() >= want.size()) {
                break;
            }
        }
        usleep(50000);
    }
    stop.Request();
    for (int i = 0; i < 600 && store.RunningJobs() != 0; ++i) {
        usleep(50000);
    }
    ASSERT_EQ(store.RunningJobs(), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("radio_e2e_", 0), 0u) << files[0];
    const std::vector<uint8_t> got = ReadAll(rec_dir + "/" + files[0]);
    EXPECT_FALSE(want.empty());
    EXPECT_TRUE(got == want) << got.size() << " bytes, wanted " << want.size();
    EXPECT_EQ(ProbeAudio(rec_dir + "/" + files[0]), "codec_name=mp3 sample_rate=48000");
    EXPECT_EQ(store.At(0).recording, 0);
}

}  // namespace
