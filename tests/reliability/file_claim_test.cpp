// A recording's file through the program: a link planted at the scheduler's
// next name is passed over, and two record commands on one file never share it.
#include "output_names.h"
#include "radio_sim.h"
#include "reliability_media.h"
#include "schedule_store.h"
#include "stop_signal.h"
#include "support/schedule_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using namespace reliability;
using test_support::WriteBytes;

// Comes to 83 seconds.
constexpr int kBoundS = 3 + 2 * (5 + 30) + 10;  // as the radio rows of the matrix

// One config serves both the simulator and ExpectedRecording, so the expected bytes are worked out
// from the same stream that was served.
RadioSimConfig StreamConfig(int last_octet)
{
    RadioSimConfig config;
    config.address = Address(last_octet);
    config.identification = BuiltInIdentification();
    config.stream = Mp3();
    return config;
}

// Fills a folder with a settings file and a schedule file holding the one item, before the program
// starts there. It returns void because ASSERT_TRUE can only be used in a function that does.
void WriteFolder(const std::string& dir, const std::string& radio_address, const ScheduleItem& item)
{
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    std::ofstream(dir + "/" + kSettingsFileName) << "radio_server_address = " << radio_address << "\n";
    ASSERT_TRUE(WriteBytes(dir + "/" + kConfigFileName, test_support::ScheduleFileBytes({item})));
}

TEST(FileClaim, TheSchedulerPassesOverALinkPlantedAtItsNextName)
{
    const RadioSimConfig config = StreamConfig(183);
    RadioSimulator sim(config);
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;
    TempDir dir;
    TempDir elsewhere;
    // Lies in a second folder, so bytes written through the link would show up here and not among
    // the scheduler's own files.
    const std::string outside = elsewhere.File("outside.mp3");
    // The target exists and is empty: the link is not a dangling one, and a single byte written
    // through it can be seen.
    ASSERT_TRUE(WriteBytes(outside, {}));
    const time_t start = ClockStart();
    const struct tm local = LocalAt(start);
    // Due in the very minute at which the program's clock starts, so the recording begins at once
    // and the test need not wait for it.
    const ScheduleItem item = EveryDay(0, "claim", local.tm_hour, local.tm_min);
    WriteFolder(dir.Path(), Address(183), item);
    // Works out the name the scheduler will try first. struct tm counts years from 1900 and months
    // from 0, so 124 and 0 become 2024 and 1.
    const std::string name =
        FileSystemName(OutputNameCp949(item, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
    ASSERT_EQ(symlink(outside.c_str(), dir.File(name).c_str()), 0);
    // Takes off the four characters of ".mp3" and adds the suffix, so "a.mp3" becomes "a_2.mp3".
    const std::string second = name.substr(0, name.size() - 4) + "_2.mp3";

    RunOptions o;
    o.bound_s = kBoundS;
    // Stops the scheduler while the item is still recording, which is why the file is compared
    // below as the start of the stream and not as the whole.
    o.term_after_ms = 4000;
    const RunResult r = RunProgram(HeadlessAt(start, dir.Path()), elsewhere.File("run"), o);
    sim.Stop();

    EXPECT_EQ(r.status, 0) << r.err.substr(0, 3000);
    EXPECT_TRUE(Contains(r.out, "recording started: claim (type 0) -> " + dir.File(second) + "\n")) << r.out;
    EXPECT_EQ(ReadAll(outside).size(), 0u) << "the recording went through the link";
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report the target's type.
    ASSERT_EQ(lstat(dir.File(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left as it was";
    std::vector<uint8_t> source;
    ASSERT_TRUE(ExpectedRecording(config, sim.DataSessions(), &source, &why)) << why;
    const std::vector<uint8_t> got = ReadAll(dir.File(second));
    // An empty file is a prefix of any stream, so the check below would prove nothing without this
    // one.
    EXPECT_FALSE(got.empty());
    EXPECT_TRUE(StartsWith(source, got)) << "the file is the start of the stream";
}

TEST(FileClaim, TwoRecordCommandsOnOneFileNeverShareIt)
{
    const RadioSimConfig config = StreamConfig(181);
    RadioSimulator sim(config);
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;
    TempDir dir;
    const std::string file = dir.File("same.mp3");
    RunOptions o;
    o.bound_s = kBoundS;
    // Each thread writes only its own element, so no lock is needed. runs[1] may be read only
    // after the join.
    RunResult runs[2];
    // Starts the second command alongside the first. Either may claim the file first, so the test
    // must not assume which one wins.
    std::thread other([&] {
        runs[1] = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", "radio", Address(181), "--seconds", "3",
                              "-o", file},
                             dir.File("run1"), o);
    });
    runs[0] = RunProgram(
        {ProgramBinary(), "--dir", dir.Path(), "record", "radio", Address(181), "--seconds", "3", "-o", file},
        dir.File("run0"), o);
    other.join();
    sim.Stop();

    // If runs[0] ended with 0 it is taken as the recorder and runs[1] as the refused one,
    // otherwise the other way round. Should both succeed, the refused one's status is 0 and the
    // check for 1 fails.
    const int recorded = runs[0].status == 0 ? 0 : 1;
    const RunResult& refused = runs[1 - recorded];
    EXPECT_EQ(runs[recorded].status, 0) << runs[recorded].err.substr(0, 3000);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "MmsScheduler: " + file + " is being recorded by another MmsScheduler\n");
    EXPECT_EQ(refused.out, "");
    // A refused command must give up before it connects, so the simulator sees one data session
    // and not two.
    EXPECT_EQ(sim.DataSessions().size(), 1u) << "the refused command connected";
    std::vector<uint8_t> source;
    ASSERT_TRUE(ExpectedRecording(config, sim.DataSessions(), &source, &why)) << why;
    // Full equality, as no stop request cuts this recording short. Bytes from a second writer
    // would break it.
    EXPECT_TRUE(ReadAll(file) == source) << "the file is not one stream, byte for byte";
}

TEST(FileClaim, RecordRefusesALinkOrAFileWithDataAtItsPath)
{
    TempDir dir;
    TempDir elsewhere;
    const std::string outside = elsewhere.File("outside.mp3");
    ASSERT_TRUE(WriteBytes(outside, {}));
    ASSERT_EQ(symlink(outside.c_str(), dir.File("link.mp3").c_str()), 0);
    ASSERT_TRUE(WriteBytes(dir.File("data.mp3"), {'o', 'l', 'd'}));
    const struct {
        const char* name;
        // Begins with a space because it is appended directly to the path in the expected message.
        const char* why;
    } cases[] = {
        {"link.mp3", " is a link, and a recording is never written through one; nothing is recorded\n"},
        {"data.mp3", " holds data; nothing is recorded\n"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        // Nothing listens at the address: a refused path never gets as far as connecting.
        const RunResult r = RunProgram(
            {ProgramBinary(), "--dir", dir.Path(), "record", "radio", Address(182), "--seconds", "1", "-o", path},
            elsewhere.File("run"), RunOptions{});
        EXPECT_EQ(r.status, 1) << c.name;
        // Compared as a whole, so a further line, such as a connection error, would fail the case.
        EXPECT_EQ(r.err, "MmsScheduler: " + path + c.why) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
    // Checked after both cases: neither the link's target nor the old data may have changed.
    EXPECT_EQ(ReadAll(outside).size(), 0u);
    EXPECT_EQ(ReadText(dir.File("data.mp3")), "old");
}

}  // namespace
