// Reading and replacing whole files: a link at the file's name is never
// followed, and a replaced file never gains a mode it should not have.

#include "files.h"

#include "support/file_bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using test_support::ReadAll;
using test_support::TempDir;
using test_support::WriteBytes;

namespace {

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
const std::vector<uint8_t> kNew = {'n', 'e', 'w'};
constexpr mode_t kNewFileMode = 0640;

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(WriteFileAtomically, TakesOnlyThePermissionsOfARegularFileAtTheName)
{
    const struct {
        const char* name;
        mode_t before;    // of the file at the name, or of the link's target
        bool link;        // the name is a link to a file in another folder
        mode_t expected;  // of the file written
    } cases[] = {
        {"a private file", 0600, false, 0600},
        {"a shared file", 0664, false, 0664},
        {"setuid", 04755, false, 0755},
        {"setgid and sticky", 03770, false, 0770},
        {"a link to a setuid file", 04777, true, kNewFileMode},
        {"a link to a private file", 0600, true, kNewFileMode},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TempDir outside;
        const std::string path = dir.File("file");
        const std::string target = outside.File("target");
        ASSERT_TRUE(WriteBytes(c.link ? target : path, kOld)) << c.name;
        ASSERT_EQ(chmod((c.link ? target : path).c_str(), c.before), 0) << c.name;
        if (c.link) {
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << c.name;
        }

        ASSERT_EQ(WriteFileAtomically(path, path + ".tmp", kNew, kNewFileMode), 0) << c.name;
        const mode_t mode = ModeOf(path);
        EXPECT_TRUE(S_ISREG(mode)) << c.name;
        EXPECT_EQ(mode & 07777, c.expected) << c.name << std::oct << ": " << (mode & 07777);
        EXPECT_EQ(ReadAll(path), kNew) << c.name;
        if (c.link) {
            EXPECT_EQ(ReadAll(target), kOld) << c.name;
            EXPECT_EQ(ModeOf(target) & 07777, c.before) << c.name;
        }
    }
}

TEST(WriteFileAtomically, ANewFileGetsTheModeAskedFor)
{
    TempDir dir;
    const std::string path = dir.File("file");
    ASSERT_EQ(WriteFileAtomically(path, path + ".tmp", kNew, kNewFileMode), 0);
    EXPECT_EQ(ModeOf(path) & 07777, kNewFileMode);
}

TEST(ReadRegularFile, ALinkAtTheNameIsNotFollowed)
{
    TempDir dir;
    TempDir outside;
    const std::string target = outside.File("secret");
    ASSERT_TRUE(WriteBytes(target, kOld));
    const std::string path = dir.File("MmsScheduler.history");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);

    std::vector<uint8_t> bytes;
    int error = 0;
    const FileRead read = ReadRegularFile(path, 1024, &bytes, &error);
    EXPECT_EQ(read, FileRead::kNotRegular);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(FileReadProblem(read, error, 1024), "it is not a regular file");

    // The same file by its own name is read.
    EXPECT_EQ(ReadRegularFile(target, 1024, &bytes, &error), FileRead::kRead);
    EXPECT_EQ(bytes, kOld);
}

}  // namespace
