// The file `record` writes into: it removes only a file it made itself.
#include "reliability/reliability_media.h"
#include "test_addresses.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace reliability;
using test_support::WriteBytes;

// No server listens here: every recording fails at once with an empty file.
const std::string kNobody = test_addresses::kRecordFileFirst;

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(RecordFile, AnEmptyFileOfTheUsersStaysWhenNothingCame)
{
    const struct {
        const char* name;
        bool there;  // the user made the empty file before
        bool kept;
    } rows[] = {
        {"the user's empty file", true, true},
        {"a file the recording made", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string file = dir.File("mine.mp3");
        if (row.there) {
            ASSERT_TRUE(WriteBytes(file, {}));
        }
        RunOptions o;
        o.bound_s = 30;
        const RunResult r = RunProgram(
            {ProgramBinary(), "--dir", dir.Path(), "record", "radio", kNobody, "--seconds", "1", "-o", file},
            dir.File("run"), o);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Contains(r.out, "recording ended: 0 bytes, failed\n")) << r.out;
        EXPECT_EQ(Exists(file), row.kept);
    }
}

}  // namespace
