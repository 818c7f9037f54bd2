// A running scheduler follows its schedule file: a schedule added from another
// process is recorded without a restart, and a schedule removed while it
// records lets its recording finish. It follows its settings file too: a
// server changed there is used by the next recording.
#include "mms_sim_server.h"
#include "live_radio.h"
#include "radio_sim.h"
#include "reliability_media.h"
#include "schedule_store.h"
#include "support/schedule_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace reliability;

// Gives the HH:MM form passed to --start: hour 6 and minute 5 become "06:05". Five characters and
// the terminator fit in the eight bytes.
std::string Clock(const struct tm& local)
{
    char text[8];
    snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

// The headless scheduler on its own thread, as a user starts it in a shell.
class Headless {
public:
    // The thread starts running the program right here. It holds a reference to dir and a pointer
    // to this object, so dir must outlive the thread and the object must stay in place. start and
    // o are copied.
    Headless(const TempDir& dir, time_t start, const RunOptions& o)
        : m_thread([this, &dir, start, o] { m_result = RunProgram(HeadlessAt(start, dir.Path()), dir.File("headless"), o); })
    {
    }
    // Blocks until the program has ended; only then may the result be read. Call it exactly once:
    // a second join throws, and destroying a thread that was not joined ends the process. The
    // reference is valid as long as this object.
    const RunResult& Wait()
    {
        m_thread.join();
        return m_result;
    }

private:
    // Declared before the thread so that it is constructed first, since the thread writes to it.
    RunResult m_result;
    std::thread m_thread;
};

// Runs one command on the folder while the scheduler may be working there. Its output goes under
// the name "command", apart from the scheduler's "headless".
RunResult Command(const TempDir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> line = {ProgramBinary(), "--dir", dir.Path()};
    line.insert(line.end(), args.begin(), args.end());
    RunOptions o;
    o.bound_s = 20;
    return RunProgram(line, dir.File("command"), o);
}

// The schedule's source, served while the scheduler runs.
struct AddedSource {
    const char* type;  // as `add --type` takes it
    int last_octet;
};

void PrintTo(const AddedSource& s, std::ostream* os) { *os << s.type; }

class FollowFileAdd : public testing::TestWithParam<AddedSource> {};

TEST_P(FollowFileAdd, AScheduleAddedFromAnotherProcessIsRecordedWithoutARestart)
{
    const AddedSource& source = GetParam();
    // Selects which simulator is started, stopped and compared with; the other is constructed but
    // left idle.
    const bool radio = std::string(source.type) == "radio";
    TempDir dir;
    const RadioSimConfig config = LiveRadio(Address(source.last_octet));
    RadioSimulator radio_sim(config);
    MmsSimOptions mo;
    mo.address = Address(source.last_octet);
    mo.file = AsfPath();
    mo.pace_ms = 20;
    mo.repeat = 0;
    MmsSimServer mms_sim;
    std::string why;
    ASSERT_TRUE(radio ? radio_sim.Start(&why) : mms_sim.Start(mo, &why)) << why;
    // Both servers are written whichever source is tested. The %02d pairs reach the file as they
    // stand, because a stream does not interpret them; the program fills them in.
    std::ofstream(dir.File(kSettingsFileName)) << "radio_server_address = " << config.address << "\n"
                                               << "mms_url_template_1 = mms://" << mo.address << "/a_%02d%02d.asf\n";
    // The scheduler begins with an empty schedule, so a recording can only come from the item
    // added later.
    ASSERT_TRUE(test_support::WriteBytes(dir.File(kConfigFileName), test_support::ScheduleFileBytes({})));

    const time_t start = ClockStart();
    const struct tm local = LocalAt(start);
    RunOptions o;
    o.bound_s = 30;
    o.term_after_ms = 8000;
    Headless headless(dir, start, o);
    // Gives the scheduler time to start and read the empty schedule. An item added sooner might be
    // found by the first read and would not show that the file is followed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The start time is the minute at which the scheduler's clock began, so the item is already
    // due when it is added.
    const RunResult add = Command(dir, {"add", "--title", "follow", "--type", source.type, "--days", "daily", "--start",
                                        Clock(local), "--minutes", "1"});
    EXPECT_EQ(add.status, 0) << add.err;
    const RunResult& r = headless.Wait();
    radio ? radio_sim.Stop() : mms_sim.Stop();

    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    // A second line of this kind would mean that the program had started again.
    EXPECT_EQ(CountLines(r.out, "MmsScheduler: the working folder is "), 1) << "the scheduler started once:\n"
                                                                           << r.out;
    // The radio source must be reported as type 0 and mms1 as type 1.
    EXPECT_TRUE(Contains(r.out, std::string("recording started: follow (type ") + (radio ? "0" : "1") + ")")) << r.out;
    EXPECT_TRUE(Contains(r.out, "recording ended: follow: ")) << r.out;
    std::string path;
    // The rest of the file's name depends on the date, so the recording is found by its title.
    // rfind with position 0 tests the prefix.
    for (const std::string& name : ListFiles(dir.Path())) {
        if (name.rfind("follow_", 0) == 0) {
            path = dir.File(name);
        }
    }
    ASSERT_FALSE(path.empty()) << "no recording in the folder";
    const std::vector<uint8_t> got = ReadAll(path);
    ASSERT_FALSE(got.empty());
    // The radio file is compared with what was sent. For MMS only the header is compared byte for
    // byte, and the size must show that something follows it.
    if (radio) {
        std::vector<uint8_t> sent;
        ASSERT_TRUE(ExpectedRecording(config, radio_sim.DataSessions(), &sent, &why)) << why;
        EXPECT_TRUE(StartsWith(sent, got)) << "the file is the start of the stream";
    } else {
        const std::vector<uint8_t> header(mms_sim.FileBytes().begin(),
                                          mms_sim.FileBytes().begin() + static_cast<long>(mms_sim.HeaderSize()));
        EXPECT_TRUE(StartsWith(got, header)) << "the file begins with the header as sent";
        EXPECT_GT(got.size(), header.size()) << "and packets follow it";
    }
}

// The two sources have addresses of their own, and the type doubles as the test's name, so it must
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Matrix, FollowFileAdd, testing::Values(AddedSource{"radio", 128}, AddedSource{"mms1", 173}),
                         [](const auto& i) { return std::string(i.param.type); });

TEST(FollowFile, AScheduleRemovedWhileItRecordsLetsTheRecordingFinish)
{
    MmsSimOptions mo;
    mo.address = Address(129);
    mo.file = AsfPath();
    mo.pace_ms = 150;
    mo.repeat = 4;  // a few seconds of stream, so the removal comes while it records
    MmsSimServer sim;
    std::string why;
    ASSERT_TRUE(sim.Start(mo, &why)) << why;
    TempDir dir;
    std::ofstream(dir.File(kSettingsFileName)) << "mms_url_template_1 = mms://" << mo.address << "/gone_%02d%02d.asf\n";
    const time_t start = ClockStart();
    const struct tm local = LocalAt(start);
    ASSERT_TRUE(test_support::WriteBytes(
        dir.File(kConfigFileName), test_support::ScheduleFileBytes({EveryDay(1, "gone", local.tm_hour, local.tm_min)})));

    RunOptions o;
    o.bound_s = 40;
    // The stop request waits for this text and not for a fixed time, so it cannot itself cut the
    // recording short.
    o.term_when_out_has = {"recording ended: gone"};
    Headless headless(dir, start, o);
    // Remove the schedule once its recording runs (bounded: 15 s).
    const std::string out = dir.File("headless.out");
    // Running out of tries does not fail here; the later checks for a recording do.
    for (int i = 0; i < 1500 && !Contains(ReadText(out), "recording started: gone"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The commands refuse a recording schedule: another editor's file without it.
    ASSERT_TRUE(test_support::WriteBytes(dir.File("other.cfg"), test_support::ScheduleFileBytes({})));
    // rename swaps the file in one step, so the scheduler sees either the old schedule or the new
    // one and not a half-written file.
    ASSERT_EQ(rename(dir.File("other.cfg").c_str(), dir.File(kConfigFileName).c_str()), 0);
    // Guards the order of events: if the recording were already over, the removal would have
    // tested nothing.
    EXPECT_FALSE(Contains(ReadText(out), "recording ended: gone")) << "the stream ended before the schedule was removed";
    const RunResult& r = headless.Wait();
    sim.WaitFinished(1, 10000);
    sim.Stop();

    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_TRUE(Contains(r.out, "recording ended: gone: ")) << r.out;
    EXPECT_FALSE(Contains(r.out, ", failed")) << r.out;
    std::string path;
    for (const std::string& name : ListFiles(dir.Path())) {
        if (name.rfind("gone_", 0) == 0) {
            path = dir.File(name);
        }
    }
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> got = ReadAll(path);
    // The header counts once and the packets four times: with 10 packets the file must hold the
    // header and 40 packets. A recording cut off at the removal would be shorter.
    const size_t whole = sim.HeaderSize() + 4 * sim.PacketCount() * sim.PacketLength();
    EXPECT_EQ(got.size(), whole) << "the header and every packet of the four passes";
    EXPECT_TRUE(StartsWith(got, std::vector<uint8_t>(sim.FileBytes().begin(),
                                                    sim.FileBytes().begin() + static_cast<long>(sim.HeaderSize()))));
}

TEST(FollowFile, AServerChangedInTheSettingsFileIsUsedByTheNextRecordingWithoutARestart)
{
    TempDir dir;
    const RadioSimConfig config = LiveRadio(Address(174));
    RadioSimulator radio_sim(config);
    std::string why;
    ASSERT_TRUE(radio_sim.Start(&why)) << why;
    // Nothing answers at the first address.
    std::ofstream(dir.File(kSettingsFileName)) << "# the servers\nradio_server_address = " << Address(172) << "\n";
    // The new settings are put in place about 1.5 seconds after the start, which leaves some 2.5
    // seconds for the scheduler to notice them before the item is due.
    const time_t start = ClockStart(-4);  // 05:59:56; the schedule is due at 06:00
    ASSERT_TRUE(test_support::WriteBytes(dir.File(kConfigFileName),
                                         test_support::ScheduleFileBytes({EveryDay(0, "moved", 6, 0)})));
    RunOptions o;
    o.bound_s = 30;
    // Counted from the program's start, so about 5 seconds remain for the recording once the item
    // is due.
    o.term_after_ms = 9000;
    Headless headless(dir, start, o);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
        // The braces end the stream's life, which flushes and closes the file before it is
        // renamed.
        std::ofstream(dir.File("conf.new")) << "# the servers\nradio_server_address = " << config.address << "\n";
    }
    ASSERT_EQ(rename(dir.File("conf.new").c_str(), dir.File(kSettingsFileName).c_str()), 0);
    const RunResult& r = headless.Wait();
    radio_sim.Stop();

    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_TRUE(Contains(r.out, "recording started: moved (type 0)")) << r.out;
    // The old address must not turn up in an error, as it would if the recording had first tried
    // the old server.
    EXPECT_FALSE(Contains(r.err, Address(172))) << r.err;
    // The tabs on both sides make this match a whole column, not part of a longer text.
    EXPECT_TRUE(Contains(ReadText(dir.File("MmsScheduler.history")), "\t" + config.address + "\t"))
        << "the history names the new server";
    std::string path;
    for (const std::string& name : ListFiles(dir.Path())) {
        if (name.rfind("moved_", 0) == 0) {
            path = dir.File(name);
        }
    }
    ASSERT_FALSE(path.empty()) << "no recording in the folder";
    const std::vector<uint8_t> got = ReadAll(path);
    std::vector<uint8_t> sent;
    ASSERT_TRUE(ExpectedRecording(config, radio_sim.DataSessions(), &sent, &why)) << why;
    EXPECT_FALSE(got.empty());
    // The stop request cuts the recording off, so the file need only be the start of what was
    // sent; the check before this one rules out an empty file.
    EXPECT_TRUE(StartsWith(sent, got)) << "the file is the start of the stream";
}

}  // namespace
