// The server's name is looked up within the recording's waits: a lookup that
// never answers ends the recording by its end plus the grace, or at once on a
// stop request, and leaves no thread or descriptor behind.

#include "mms_recorder.h"
#include "mms_test_support.h"
#include "platform/never_answering_lookup.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace mms_test;
using Steady = std::chrono::steady_clock;
using test_lookup::CountsBefore;
using test_lookup::CountsSettledTo;
using test_lookup::NeverAnsweringLookup;
using test_lookup::ProcessCounts;

constexpr int kGraceMs = 1000;

double SecondsSince(Steady::time_point start)
{
    return std::chrono::duration<double>(Steady::now() - start).count();
}

TEST(MmsNameLookup, ANameThatNeverResolvesEndsByTheEndPlusTheGrace)
{
    const TempDir dir;
    const std::string out = dir.File("silent.asf");
    const ProcessCounts before = CountsBefore();
    {
        NeverAnsweringLookup never;
        ThreadedResolver resolver(never.Function());
        StopSignal stop;
        CMmsRecorder recorder(RecorderContext{nullptr, nullptr, &stop}, MmsTimeouts{60000, kGraceMs}, &resolver);
        const auto start = Steady::now();
        const RecordingOutcome o = recorder.RecordFor("mms://silent.example/clip.asf", 2, out.c_str());
        EXPECT_LT(SecondsSince(start), 2.0 + kGraceMs / 1000.0 + 1.0);
        EXPECT_EQ(o.status, RecordingOutcome::Status::kFailed);
        EXPECT_EQ(o.reason, "name lookup timed out (silent.example:1755)");
        EXPECT_EQ(o.bytes, 0);
        never.Release();
    }
    const ProcessCounts after = CountsSettledTo(before, 10000);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
}

TEST(MmsNameLookup, AStopEndsTheLookupWithinASecond)
{
    const TempDir dir;
    const std::string out = dir.File("stopped.asf");
    const ProcessCounts before = CountsBefore();
    {
        NeverAnsweringLookup never;
        ThreadedResolver resolver(never.Function());
        StopSignal stop;
        CMmsRecorder recorder(RecorderContext{nullptr, nullptr, &stop}, MmsTimeouts{60000, kGraceMs}, &resolver);
        RecordingOutcome o;
        Steady::time_point stopped_at;
        std::thread record([&] { o = recorder.RecordFor("mms://silent.example/clip.asf", 0, out.c_str()); });
        ASSERT_TRUE(never.WaitEntered(10000));
        stopped_at = Steady::now();
        stop.Request();
        record.join();
        EXPECT_LT(SecondsSince(stopped_at), 1.0);
        EXPECT_EQ(o.status, RecordingOutcome::Status::kStopped);
        never.Release();
    }
    const ProcessCounts after = CountsSettledTo(before, 10000);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
}

// Fails every lookup as the system does for a name it does not know.
class UnknownNames : public IResolver {
public:
    LookupResult Lookup(const std::string&, uint16_t, const Wait&) override
    {
        LookupResult r;
        r.error = "Name or service not known";
        return r;
    }
};

TEST(MmsNameLookup, AFailedLookupNamesTheHost)
{
    const TempDir dir;
    const std::string out = dir.File("unknown.asf");
    UnknownNames resolver;
    CMmsRecorder recorder(RecorderContext{}, MmsTimeouts{2000, kGraceMs}, &resolver);
    const RecordingOutcome o = recorder.RecordFor("mms://nowhere.example:8080/clip.asf", 0, out.c_str());
    EXPECT_EQ(o.status, RecordingOutcome::Status::kFailed);
    EXPECT_EQ(o.reason, "cannot look up nowhere.example: Name or service not known (nowhere.example:8080)");
}

}  // namespace
