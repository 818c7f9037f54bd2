// The write guard every recorder asks before it writes: the free space its
// folder must keep, read cheaply, and the bytes a second a file may hold.
#include "clock.h"
#include "diagnostics.h"
#include "free_space.h"
#include "support/store_rig.h"
#include "support/temp_dir.h"
#include "write_guard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The free space is counted in binary megabytes, and the guard's "MB" texts below are checked in
// the same unit: one byte under 500 * kMiB reads as 499 MB.
constexpr int64_t kMiB = 1 << 20;

using test_support::FakeClock;  // its boot time moves only when the test moves it

// Joins the diagnostic texts with newlines, so that comparing the whole string also catches a line
// written twice.
class Kept : public DiagnosticSink {
public:
    void Line(DiagnosticKind, const std::string& text) override { lines += text + "\n"; }
    std::string lines;
};

// A file whose folder has `free` bytes left, counting how often it is asked.
struct Folder {
    RecordingFile File(int64_t margin_mb)
    {
        RecordingFile file{7, "recording"};
        file.limits.min_free_mb = margin_mb;
        // The lambda holds a pointer to this Folder, so the Folder must outlive the guard and stay
        // in place. A test may change free later, and the next reading returns the new value.
        file.limits.free_space = [this](int fd) {
            EXPECT_EQ(fd, 7);
            ++readings;
            return free;
        };
        return file;
    }
    int64_t free = 0;
    int readings = 0;
};

RecordingOutcome OutcomeWith(const WriteGuard& guard, RecordingFacts facts)
{
    // Tell changes this function's own copy, so the caller can still compare the outcome with the
    // failure it put in.
    guard.Tell(&facts);
    return OutcomeOf(facts);
}

TEST(WriteGuard, StopsWhenTheFolderFallsBelowTheMarginAndGoesOnWhenItsSpaceIsUnknown)
{
    const struct {
        const char* name;
        int64_t margin_mb;
        int64_t free;
        bool goes_on;
        const char* reason;
    } cases[] = {
        {"well above", 500, 40000 * kMiB, true, ""},
        {"at the margin", 500, 500 * kMiB, true, ""},
        {"just below", 500, 500 * kMiB - 1, false, "the disk is nearly full (499 MB left)"},
        {"full", 500, 0, false, "the disk is nearly full (0 MB left)"},
        {"unknown (fstatvfs failed, a pipe)", 500, -1, true, ""},
        {"no margin", 0, 0, true, ""},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        Kept sink;
        Folder folder;
        folder.free = c.free;
        WriteGuard guard(folder.File(c.margin_mb), 60, clock, sink);
        EXPECT_EQ(guard.Allow(4096), c.goes_on) << c.name;
        EXPECT_EQ(guard.Ended(), !c.goes_on) << c.name;
        // Asks again after the first answer: a refusal must stick, and the sink check below shows
        // that it is still reported once only.
        EXPECT_EQ(guard.Allow(0), c.goes_on) << c.name << ": once ended, for good";
        RecordingFacts facts;
        facts.media_bytes = 1;
        facts.failure = "the stream ended with a failure (127.0.0.1)";  // what the recorder made of the refusal
        const RecordingOutcome outcome = OutcomeWith(guard, facts);
        if (c.goes_on) {
            // A guard that did not stop the recording leaves the recorder's own failure as it is.
            // One that did replaces it with its own reason, since the failure was only a result of
            // the refusal.
            EXPECT_EQ(outcome.reason, facts.failure) << c.name;
            EXPECT_EQ(sink.lines, "") << c.name;
        } else {
            EXPECT_EQ(outcome.status, RecordingOutcome::Status::kFailed) << c.name;
            EXPECT_EQ(outcome.reason, c.reason) << c.name;
            EXPECT_EQ(sink.lines, std::string(c.reason) + "\n") << c.name;
        }
    }
}

TEST(WriteGuard, ReadsTheFreeSpaceAtTheFirstWriteThenEveryMiBOrEverySecond)
{
    FakeClock clock;
    Kept sink;
    Folder folder;
    folder.free = 1000 * kMiB;
    WriteGuard guard(folder.File(500), 0, clock, sink);
    EXPECT_TRUE(guard.Allow(1000));
    EXPECT_EQ(folder.readings, 1);
    // With the first write this makes 1,001,000 bytes, still short of the 1,048,576 in a MiB.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(guard.Allow(1000));
    }
    EXPECT_EQ(folder.readings, 1) << "under a MiB within the second";
    // The guard looks at what was written before the call, so this write passes the MiB without a
    // reading and the single byte after it causes one.
    ASSERT_TRUE(guard.Allow(kMiB));
    EXPECT_EQ(folder.readings, 1);
    ASSERT_TRUE(guard.Allow(1));
    EXPECT_EQ(folder.readings, 2) << "a MiB written since";
    ASSERT_TRUE(guard.Allow(1));
    EXPECT_EQ(folder.readings, 2);
    clock.now += 1;
    // Space falls below the 500 MiB margin while the clock moves on, so the refusal proves that a
    // new reading was taken and used.
    folder.free = 10 * kMiB;
    EXPECT_FALSE(guard.Allow(1)) << "a second passed";
    EXPECT_EQ(folder.readings, 3);
    EXPECT_FALSE(guard.Allow(1));
    EXPECT_EQ(folder.readings, 3) << "an ended recording reads nothing more";
}

TEST(WriteGuard, AFileHoldsAtMostItsLengthTimesTheBoundAndIsCompleteWithANote)
{
    FakeClock clock;
    Kept sink;
    RecordingFile file{7, "recording"};
    file.limits.max_kbit_per_s = 8;  // 1000 bytes a second
    // Four seconds at 1000 bytes make a bound of 4000, which 3000 + 1000 meets exactly. A refused
    // write ends the guard even though it is a single byte.
    WriteGuard guard(file, 4, clock, sink);
    EXPECT_TRUE(guard.Allow(3000));
    EXPECT_TRUE(guard.Allow(1000)) << "up to the bound itself";
    EXPECT_FALSE(guard.Allow(1)) << "a write that would pass it is left out whole";
    EXPECT_TRUE(guard.Ended());
    RecordingFacts facts;
    // With media in the file, reaching the bound counts as success: the failure is dropped and the
    // guard's note follows the existing one after a semicolon.
    facts.media_bytes = 4000;
    facts.notes = "segment 3 left out: HTTP 404 from 127.0.0.1";
    facts.failure = "answer refused (127.0.0.1)";
    const RecordingOutcome outcome = OutcomeWith(guard, facts);
    EXPECT_EQ(outcome.status, RecordingOutcome::Status::kComplete);
    EXPECT_EQ(outcome.reason, "");
    EXPECT_EQ(outcome.notes, "segment 3 left out: HTTP 404 from 127.0.0.1; the rest left out: more than 8 kbit/s");
    EXPECT_EQ(sink.lines, "the rest left out: more than 8 kbit/s\n");
}

TEST(WriteGuard, NoBoundWithoutALengthOrALimit)
{
    FakeClock clock;
    Kept sink;
    RecordingFile bounded{7, "recording"};
    bounded.limits.max_kbit_per_s = 8;
    WriteGuard no_length(bounded, 0, clock, sink);
    EXPECT_TRUE(no_length.Allow(100 * kMiB));
    WriteGuard none;
    EXPECT_TRUE(none.Allow(100 * kMiB));
    RecordingFile longest{7, "recording"};
    longest.limits.max_kbit_per_s = 10000000;
    // About 4.6e18 seconds times ten million kbit/s does not fit in 64 bits. A wrapped product
    // could be negative and would refuse the first write.
    WriteGuard huge(longest, INT64_MAX / 2, clock, sink);
    EXPECT_TRUE(huge.Allow(100 * kMiB)) << "a product too large for 64 bits is no bound, not a negative one";
}

TEST(FreeSpace, AFileOnADiskHasSomeAndAPipeOrAClosedDescriptorNone)
{
    test_support::TempDir dir;
    const int fd = open(dir.File("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_GT(FreeSpaceOf(fd), 0);
    close(fd);
    // Asked before pipe() is called, since that takes the lowest free descriptors and could make
    // this number valid again.
    EXPECT_EQ(FreeSpaceOf(fd), -1);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(FreeSpaceOf(ends[1]), -1);
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
