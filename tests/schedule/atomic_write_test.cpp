// The two files the program replaces as a whole, the schedule file and the
// time of the last run: a stale temporary file, the old file's mode, and
// writes that fail part way leave the old file whole.

#include "missed_recordings.h"
#include "schedule_file.h"
#include "schedule_fixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

struct Writer {
    const char* name;
    const char* file;
    std::function<bool(const std::string& dir)> write;
};

const std::vector<Writer>& Writers()
{
    static const std::vector<Writer> writers = {
        {"schedule file", "MmsScheduler.cfg",
         [](const std::string& dir) { return WriteScheduleFile(dir, DefaultScheduleItems()) == 0; }},
        {"last run", "MmsScheduler.lastrun", [](const std::string& dir) { return WriteLastRun(dir, 1235901600); }},
    };
    return writers;
}

std::vector<uint8_t> Expected(const Writer& w)
{
    if (std::string(w.file) == "MmsScheduler.cfg") {
        return EncodeScheduleFile(DefaultScheduleItems());
    }
    const std::string text = "1235901600\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

mode_t Mode(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

TEST(AtomicWrite, AStaleTemporaryFileIsReplacedAndALinkThereIsNotFollowed)
{
    for (const Writer& w : Writers()) {
        TempDir dir;
        const std::string path = dir.File(w.file);
        const std::string temp = path + ".tmp";
        const std::string victim = dir.File("victim");
        WriteBytes(victim, kOld);
        ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
        ASSERT_TRUE(w.write(dir.Path())) << w.name;
        EXPECT_EQ(ReadAll(path), Expected(w)) << w.name;
        EXPECT_EQ(ReadAll(victim), kOld) << w.name << ": written through the link";
        EXPECT_FALSE(Exists(temp)) << w.name;

        WriteBytes(temp, std::vector<uint8_t>(5000, 'x'));  // longer than the new file
        ASSERT_TRUE(w.write(dir.Path())) << w.name;
        EXPECT_EQ(ReadAll(path), Expected(w)) << w.name;
        EXPECT_FALSE(Exists(temp)) << w.name;
    }
}

TEST(AtomicWrite, TheModeOfTheOldFileIsKept)
{
    for (const Writer& w : Writers()) {
        for (mode_t mode : {0600, 0640, 0664}) {
            TempDir dir;
            const std::string path = dir.File(w.file);
            WriteBytes(path, kOld);
            ASSERT_EQ(chmod(path.c_str(), mode), 0);
            ASSERT_TRUE(w.write(dir.Path())) << w.name;
            EXPECT_EQ(Mode(path), mode) << w.name;
            EXPECT_EQ(ReadAll(path), Expected(w)) << w.name;
        }
    }
}

// Failures staged without permissions (which mean nothing to root): a folder
// where the temporary file would go, and a folder where the file is.
TEST(AtomicWrite, AFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    for (const Writer& w : Writers()) {
        {
            TempDir dir;
            const std::string path = dir.File(w.file);
            WriteBytes(path, kOld);
            ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
            WriteBytes(path + ".tmp/inside", kOld);
            EXPECT_FALSE(w.write(dir.Path())) << w.name;
            EXPECT_EQ(ReadAll(path), kOld) << w.name;
            EXPECT_EQ(ReadAll(path + ".tmp/inside"), kOld) << w.name;
        }
        {
            TempDir dir;
            const std::string path = dir.File(w.file);
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            WriteBytes(path + "/inside", kOld);
            EXPECT_FALSE(w.write(dir.Path())) << w.name << ": the rename over a folder must fail";
            EXPECT_EQ(ReadAll(path + "/inside"), kOld) << w.name;
            EXPECT_FALSE(Exists(path + ".tmp")) << w.name;
        }
    }
}

}  // namespace
