// Hostile and absent web and MMS servers against the program as a user runs
// it: a programme's file that ends is fetched once, a server that sends one
// byte and closes draws few connections, and a live mount that is away, or an
// MMS server that refuses in the start minute, is waited for inside one
// recording with one history entry.
#include "mms_sim_server.h"
#include "reliability_media.h"
#include "history.h"
#include "schedule_file.h"
#include "schedule_item.h"
#include "settings.h"
#include "source_types.h"
#include "support/schedule_file.h"
#include "test_addresses.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace reliability;

// The file's addresses: 127.0.5.20 and on.
std::string AddressAt(int offset)
{
    const std::string first = test_addresses::kLiveRetryFirst;
    return first.substr(0, first.rfind('.') + 1) + std::to_string(20 + offset);
}

std::unique_ptr<WebSimulator> StartWebSim(int offset, int away_ms)
{
    std::string media;
    std::string why;
    if (!web_test::SharedMedia(&media, &why)) {
        ADD_FAILURE() << why;
        return nullptr;
    }
    WebSimConfig config;
    config.address = AddressAt(offset);
    config.media_folder = media;
    config.away_ms = away_ms;
    auto sim = std::make_unique<WebSimulator>(config);
    if (!sim->Start(&why)) {
        ADD_FAILURE() << why;
        return nullptr;
    }
    return sim;
}

// The bytes as received, not tidied.
RunResult RecordUrl(const TempDir& dir, const std::string& url, int seconds)
{
    std::ofstream(dir.File("MmsScheduler.conf")) << "tidy_files = no\n";
    RunOptions o;
    o.bound_s = seconds + 30;
    return RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", "url", url, "--seconds",
                       std::to_string(seconds), "-o", dir.File("out.mp3")},
                      dir.File("run"), o);
}

// A programme's file of 64,512 bytes with its length announced, and a server
// that sends one byte and closes, each for a recording of a few seconds.
TEST(LiveRetry, AnEndingBodyIsFetchedOnceAndAOneByteServerDrawsFewConnections)
{
    const std::unique_ptr<WebSimulator> sim = StartWebSim(0, 0);
    ASSERT_NE(sim, nullptr);
    std::string media;
    std::string why;
    ASSERT_TRUE(web_test::SharedMedia(&media, &why)) << why;
    const std::vector<uint8_t> source = ReadAll(media + "/stream.mp3");
    TempDir file_dir;
    const RunResult file = RecordUrl(file_dir, sim->BaseUrl() + "/file.mp3", 6);
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_TRUE(Contains(file.out, "recording ended: " + std::to_string(source.size()) + " bytes, complete\n"))
        << file.out;
    EXPECT_EQ(ReadAll(file_dir.File("out.mp3")), source) << "the file once";
    EXPECT_EQ(sim->RequestsOf("/file.mp3"), 1);
    EXPECT_LT(file.seconds, 5.0) << "the recording ends with its programme";

    TempDir one_dir;
    const RunResult one = RecordUrl(one_dir, sim->BaseUrl() + "/onebyte.mp3", 3);
    EXPECT_EQ(one.died_of, 0);
    EXPECT_LE(sim->RequestsOf("/onebyte.mp3"), 3) << "opened at 0, 1 and 3 s at most";
    EXPECT_LT(one.seconds, 3 + 10.0);
    printf("requests: /file.mp3 %d in 6 s, /onebyte.mp3 %d in 3 s\n", sim->RequestsOf("/file.mp3"),
           sim->RequestsOf("/onebyte.mp3"));
    sim->Stop();
    EXPECT_EQ(sim->Violations(), std::vector<std::string>());
}

// The history's lines: two per recording.
int HistoryLines(const TempDir& dir)
{
    return CountLines(ReadText(dir.File(kHistoryFileName)), "");
}

// The headless mode on a clock that starts at `start`, stopped after term_after_ms.
RunResult Headless(const TempDir& dir, time_t start, int term_after_ms)
{
    RunOptions o;
    o.bound_s = 40;
    o.term_after_ms = term_after_ms;
    return RunProgram(HeadlessAt(start, dir.Path()), dir.File("run"), o);
}

std::string OnlyRecording(const TempDir& dir, const std::string& title)
{
    for (const std::string& name : ListFiles(dir.Path())) {
        if (name.rfind(title + "_", 0) == 0) {
            return dir.File(name);
        }
    }
    return "";
}

// A live mount that answers 404 for its first 5 s, scheduled now: one
// recording that waits for it and records the rest.
TEST(LiveRetry, AScheduledLiveMountThatIsAwayIsOneRecordingWithTheRest)
{
    const std::unique_ptr<WebSimulator> sim = StartWebSim(1, 5000);
    ASSERT_NE(sim, nullptr);
    TempDir dir;
    ASSERT_TRUE(test_support::WriteBytes(dir.File(kSettingsFileName), {}));
    const time_t start = ClockStart();
    const struct tm local = LocalAt(start);
    ScheduleItem item = EveryDay(kWebRadioType, "away", local.tm_hour, local.tm_min);
    SetScheduleUrl(sim->BaseUrl() + "/away.mp3", &item);
    ASSERT_TRUE(test_support::WriteBytes(dir.File(kConfigFileName), test_support::ScheduleFileBytes({item})));

    const RunResult r = Headless(dir, start, 12000);
    sim->Stop();
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(CountLines(r.out, "recording started: away"), 1) << r.out;
    EXPECT_EQ(HistoryLines(dir), 2) << ReadText(dir.File(kHistoryFileName));
    const std::string path = OnlyRecording(dir, "away");
    ASSERT_FALSE(path.empty()) << "no recording in the folder";
    // Asked at 0, 1, 3 and 7 s: from then on to the stop at 12 s, at 16,000 bytes a second.
    EXPECT_GT(ReadAll(path).size(), 3u * 16000) << path;
    EXPECT_EQ(sim->RequestsOf("/away.mp3"), 4);
    printf("404 for 5 s: %d recording(s) started, %d history lines, %zu bytes kept\n",
           CountLines(r.out, "recording started: away"), HistoryLines(dir), ReadAll(path).size());
}

// An MMS server that is down for the first 3 s of its schedule's minute: one
// recording, tried again inside it, that holds the header and packets.
TEST(LiveRetry, AnMmsServerThatRefusesInItsStartMinuteIsOneRecording)
{
    const std::string asf = AsfPath();
    ASSERT_FALSE(asf.empty()) << "ffmpeg could not make the test ASF file";
    MmsSimOptions mo;
    mo.address = AddressAt(2);
    mo.file = asf;
    mo.pace_ms = 20;
    mo.repeat = 0;
    TempDir dir;
    std::ofstream(dir.File(kSettingsFileName)) << "mms_url_template_1 = mms://" << mo.address << "/a_%02d%02d.asf\n";
    const time_t start = ClockStart();
    const struct tm local = LocalAt(start);
    ASSERT_TRUE(test_support::WriteBytes(dir.File(kConfigFileName),
                                         test_support::ScheduleFileBytes({EveryDay(1, "down", local.tm_hour, local.tm_min)})));
    MmsSimServer mms;
    std::string why;
    bool started = false;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        started = mms.Start(mo, &why);
    });
    const RunResult r = Headless(dir, start, 10000);
    late.join();
    mms.Stop();
    ASSERT_TRUE(started) << why;
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(CountLines(r.out, "recording started: down"), 1) << r.out;
    EXPECT_EQ(HistoryLines(dir), 2) << ReadText(dir.File(kHistoryFileName));
    const std::string path = OnlyRecording(dir, "down");
    ASSERT_FALSE(path.empty()) << "no recording in the folder";
    const std::vector<uint8_t> got = ReadAll(path);
    EXPECT_GT(got.size(), mms.HeaderSize()) << "the header and packets after the wait";
    printf("MMS down 3 s: %d recording(s) started, %d history lines\n", CountLines(r.out, "recording started: down"),
           HistoryLines(dir));
}

}  // namespace
