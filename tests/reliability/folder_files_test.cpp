// The program run as a user runs it on a folder whose own files are not what
// they should be: a FIFO as the schedule file, a folder where the backup goes,
// and the lock file removed while a scheduler runs.

#include "support/list_columns.h"
#include "support/process.h"
#include "reliability_media.h"
#include "reliability_support.h"
#include "support/schedule_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using test_support::ChildProcess;
using test_support::WaitUntil;

namespace {

using namespace reliability;

// Upper limit in seconds for a run; the waits on a ChildProcess take milliseconds and multiply it
// by 1000.
constexpr int kBoundS = 20;

}  // namespace

// Opening a FIFO for reading normally blocks until a writer opens it, and here none does. A
// program that simply opened its schedule file would hang until the bound.
TEST(FolderFiles, ListWithAFifoAsTheScheduleFileEndsPromptlyAndSaysWhy)
{
    TempDir dir;
    const std::string cfg = dir.File("MmsScheduler.cfg");
    ASSERT_EQ(mkfifo(cfg.c_str(), 0644), 0);
    RunOptions options;
    options.bound_s = kBoundS;
    const RunResult r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "list"}, dir.File("list"), options);
    // An unreadable schedule file is reported but does not fail the command: it exits with 0 and
    // still prints a list.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("MmsScheduler: cannot read " + cfg + ": it is not a regular file;"), std::string::npos)
        << r.err;
    // The leading newline and the tabs pin both columns, so a row numbered 14 or a longer title
    // would not match.
    EXPECT_NE(list_columns::Tabbed(r.out).find("\n4\tPelurin\t"), std::string::npos) << r.out;
    // Well under the 20 second bound, so a run that ended only because the bound was reached still
    // fails.
    EXPECT_LT(r.seconds, 5.0);
    printf("list with a FIFO as the schedule file ended in %.3f s\n", r.seconds);
}

TEST(FolderFiles, HeadlessKeepsAnUnknownFileWhenItsBackupCannotBeMade)
{
    TempDir dir;
    const std::string cfg = dir.File("MmsScheduler.cfg");
    std::vector<uint8_t> unknown = test_support::ScheduleFileBytes({}, {0xBA, 0xBE, 0xBE, 0xAE, 9, 0, 0, 0});
    // Adds 1000 filler bytes after the generated content, so the comparison at the end also covers
    // the tail of the file.
    unknown.resize(unknown.size() + 1000, 0x5A);
    test_support::WriteBytes(cfg, unknown);
    // A regular file cannot be renamed over a directory, so a directory makes the backup name
    // unusable.
    ASSERT_EQ(mkdir((cfg + ".bak").c_str(), 0755), 0);
    // With the plain .bak this blocks 100 names. The message expected below names .bak.99, the
    // last of them.
    for (int n = 1; n <= 99; ++n) {  // every backup name taken
        ASSERT_EQ(mkdir((cfg + ".bak." + std::to_string(n)).c_str(), 0755), 0);
    }

    RunOptions options;
    options.bound_s = kBoundS;
    options.term_after_ms = 2500;
    const RunResult r = RunProgram({ProgramBinary(), "--headless", "--dir", dir.Path()}, dir.File("run"), options);
    EXPECT_EQ(r.status, 0) << r.err;
    // Ends after the colon and space, leaving the system's reason for the failure unchecked.
    EXPECT_NE(r.err.find("MmsScheduler: cannot keep " + cfg + " as " + cfg + ".bak.99: "), std::string::npos) << r.err;
    // The scheduler goes on with four schedules although the file on disk is not one it can use.
    EXPECT_NE(r.out.find("4 schedules"), std::string::npos) << r.out;
    // With no backup made, the original is the only copy, so it must stay as it was, byte for
    // byte.
    EXPECT_EQ(ReadAll(cfg), unknown);
    // Also rules out that the file was put inside the directory that bears the backup's name.
    EXPECT_EQ(ListFiles(cfg + ".bak"), std::vector<std::string>{});
}

TEST(FolderFiles, ASecondSchedulerIsRefusedAfterTheLockFileWasRemoved)
{
    TempDir dir;
    // Keeps the captured output of both processes out of the folder they compete for.
    TempDir logs;
    ChildProcess first = ChildProcess::Exec(logs.File("first"), {ProgramBinary(), "--headless", "--dir", dir.Path()});
    // Waits for the first scheduler to announce that it runs. Removing the lock file earlier could
    // come before it was made.
    ASSERT_TRUE(WaitUntil([&] { return first.Out().find("recording until stopped") != std::string::npos; },
                          kBoundS * 1000))
        << first.Err();
    // On POSIX this removes only the name; the running process keeps its open file. A second
    // process would make a new file under that name and could lock it, so a lock resting on this
    // file alone would let it in.
    unlink(dir.File("MmsScheduler.lock").c_str());

    RunOptions options;
    options.bound_s = kBoundS;
    const RunResult second =
        RunProgram({ProgramBinary(), "--headless", "--dir", dir.Path()}, logs.File("second"), options);
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_EQ(second.err, "MmsScheduler: the folder " + dir.Path() + " is in use by another MmsScheduler\n");
    // The refusal must leave the first scheduler running, and it must still end with 0 when asked
    // to stop.
    EXPECT_TRUE(first.Running());

    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(kBoundS * 1000), 0) << first.Err();
}

// Links planted by a neighbour at the names of the folder's own temporary and
// lock files: the program makes its files fresh beside them and never writes
// or makes anything outside the folder.
TEST(FolderFiles, LinksPlantedAtTheFolderFilesAreNeverWrittenThrough)
{
    TempDir dir;
    TempDir outside;
    // Not empty, so that truncating a victim is noticed as well as overwriting it.
    const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
    ASSERT_TRUE(test_support::WriteBytes(outside.File("cfg-victim"), keep));
    ASSERT_TRUE(test_support::WriteBytes(outside.File("lastrun-victim"), keep));
    ASSERT_EQ(symlink(outside.File("cfg-victim").c_str(), dir.File("MmsScheduler.cfg.tmp").c_str()), 0);
    ASSERT_EQ(symlink(outside.File("lastrun-victim").c_str(), dir.File("MmsScheduler.lastrun.tmp").c_str()), 0);
    // The target does not exist. Creating a file through this link would make lock-made in the
    // outside folder, which the listing below would show.
    ASSERT_EQ(symlink(outside.File("lock-made").c_str(), dir.File("MmsScheduler.lock").c_str()), 0);

    RunOptions options;
    options.bound_s = kBoundS;
    options.term_after_ms = 2500;
    const RunResult r = RunProgram({ProgramBinary(), "--headless", "--dir", dir.Path()}, dir.File("run"), options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(outside.File("cfg-victim")), keep) << "written through MmsScheduler.cfg.tmp";
    EXPECT_EQ(ReadAll(outside.File("lastrun-victim")), keep) << "written through MmsScheduler.lastrun.tmp";
    std::vector<std::string> made = ListFiles(outside.Path());
    // Sorted so that the comparison does not depend on the order in which the folder is listed.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"cfg-victim", "lastrun-victim"})) << "a file was made outside the folder";
    struct stat st {};
    // lstat, so that a link left at this name is seen as a link and not as the file it leads to.
    ASSERT_EQ(lstat(dir.File("MmsScheduler.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // 88 + 4 * 584 is 2424 bytes.
    EXPECT_EQ(st.st_size, 88 + 4 * 584) << "the built-in schedules, written fresh";
    ASSERT_EQ(lstat(dir.File("MmsScheduler.lastrun").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}
