#include "mms_sim_server.h"
#include "mms_test_support.h"
#include "recorder_factory.h"
#include "schedule_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <thread>

namespace {

using namespace mms_test;

// A clock that stands still at a chosen local time.
class FixedClock : public IClock {
public:
    explicit FixedClock(time_t now) : m_now(now) {}
    time_t Now() override { return m_now; }
    int64_t BootTimeMs() override { return static_cast<int64_t>(Now()) * 1000; }
    bool LocalTime(time_t t, struct tm* out) override { return localtime_r(&t, out) != nullptr; }
    void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    time_t m_now;
};

std::vector<std::string> FilesIn(const std::string& dir, const std::string& suffix)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
                names.push_back(n);
            }
        }
        closedir(d);
    }
    return names;
}

bool SameAsSource(const MmsSimServer& sim, const std::vector<uint8_t>& got)
{
    const auto& f = sim.FileBytes();
    const size_t size = sim.HeaderSize() + sim.PacketCount() * sim.PacketLength();
    return got.size() == size && std::equal(got.begin(), got.end(), f.begin());
}

TEST(MmsEndToEnd, ADueTypeOneEntryRecordsThatDaysUrlIntoThatDaysFile)
{
    MmsSimOptions o;
    o.address = AddressOf(kStore);
    o.file = Media("one");
    ASSERT_FALSE(o.file.empty());
    MmsSimServer sim;
    std::string why;
    ASSERT_TRUE(sim.Start(o, &why)) << why;

    // 2026-03-09 06:30 local time, a Monday.
    struct tm when {};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 9;
    when.tm_hour = 6;
    when.tm_min = 30;
    when.tm_isdst = -1;
    FixedClock clock(mktime(&when));

    const TempDir scratch;
    const std::string dir = scratch.Path();
    Settings settings;
    settings.mms_url_template_1 = "mms://" + o.address + "/first_%02d%02d_daily.asf";
    settings.mms_url_template_2 = "mms://" + o.address + "/second_%02d%02d_daily.asf";
    StopSignal stop;
    StoreConfig config;
    config.dir = dir;
    config.clock = &clock;
    config.stop = &stop;
    config.factory = MakeRecorderFactory(&stop);
    config.settings = settings;
    config.start_scheduler = false;
    CScheduleStore store(config);
    ScheduleItem item{};
    item.type = 1;
    item.enabled = 1;
    for (int& d : item.weekday) {
        d = 1;
    }
    snprintf(item.title, sizeof item.title, "Daily");
    item.hour = 6;
    item.minute = 30;
    item.duration_min = 1;
    ASSERT_EQ(store.Append(&item), 1);
    store.RunPass();
    for (int i = 0; i < 900 && store.RunningJobs() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(store.RunningJobs(), 0);

    ASSERT_TRUE(sim.WaitFinished(1, 30000));
    sim.Stop();
    const auto r = sim.Reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].violations.empty()) << testing::PrintToString(r[0].violations);
    EXPECT_EQ(r[0].path, "first_0309_daily.asf");
    const std::string name = "Daily_2026\xEB\x85\x84_03\xEC\x9B\x94_09\xEC\x9D\xBC.asf";
    EXPECT_EQ(FilesIn(dir, ".asf"), std::vector<std::string>{name});
    EXPECT_TRUE(SameAsSource(sim, ReadAll(dir + "/" + name)));
}

TEST(MmsEndToEnd, RecordCommandWritesAFileThatFfprobeReads)
{
    MmsSimOptions o;
    o.address = AddressOf(kCommandLine);
    o.file = Media("one");
    ASSERT_FALSE(o.file.empty());
    MmsSimServer sim;
    std::string why;
    ASSERT_TRUE(sim.Start(o, &why)) << why;
    const TempDir scratch;
    const std::string dir = scratch.Path();
    const std::string out = dir + "/f.asf";
    const std::string command = std::string("timeout 120 '") + MMS_SCHEDULER_BINARY + "' --dir '" + dir +
                                "' record mms mms://" + o.address + "/clip.asf --seconds 5 -o '" + out +
                                "' >/dev/null 2>&1; echo $?";
    EXPECT_EQ(RunAndRead(command), "0\n");
    ASSERT_TRUE(sim.WaitFinished(1, 30000));
    sim.Stop();
    const auto r = sim.Reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].violations.empty()) << testing::PrintToString(r[0].violations);
    EXPECT_TRUE(SameAsSource(sim, ReadAll(out)));

    const std::string probe = RunAndRead("ffprobe -v error -show_entries stream=codec_name:format=duration "
                                         "-of default=nw=1 '" + out + "'");
    const std::string source = RunAndRead("ffprobe -v error -show_entries stream=codec_name:format=duration "
                                          "-of default=nw=1 '" + o.file + "'");
    EXPECT_NE(probe.find("codec_name=wmav2"), std::string::npos) << probe;
    const size_t at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    const double duration = atof(probe.c_str() + at + 9);
    EXPECT_NEAR(duration, 3.0, 0.3);
    EXPECT_EQ(probe, source);
}

}  // namespace
