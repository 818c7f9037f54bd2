// What ends a web recording and what opens it again: a programme's body that
// ends is fetched once, a live stream that breaks or refuses is waited for
// with a growing pause inside the recording, and an HLS key that fails is
// asked for again.
#include "support/file_bytes.h"
#include "test_addresses.h"
#include "web_test_support.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using web_test::ProbeSeconds;
using web_test::TestFile;
using Status = RecordingOutcome::Status;

// Each test's own address: 127.0.5.1 and on.
enum Address { kProgrammes = 1, kAway, kOneByte, kSteady, kKeys, kStop };

std::string AddressOf(Address a)
{
    const std::string first = test_addresses::kLiveRetryFirst;
    return first.substr(0, first.rfind('.') + 1) + std::to_string(static_cast<int>(a));
}

class WebLiveRetryTest : public web_test::SimulatorTest {
protected:
    void StartSimulator(Address address, int away_ms = 2000)
    {
        WebSimConfig config;
        config.address = AddressOf(address);
        config.drop_after_ms = 1500;
        config.away_ms = away_ms;
        config.hold_ms = 8000;
        StartWith(config);
    }
    RecordingOutcome Record(const std::string& path, int64_t seconds, bool on_demand, TestFile* file,
                            WebRecorderOptions options = web_test::ShortOptions())
    {
        return RecordInto(m_sim->BaseUrl() + path, seconds, file, on_demand, options);
    }
};

TEST_F(WebLiveRetryTest, AProgrammesBodyThatEndsIsFetchedOnceAndComplete)
{
    StartSimulator(kProgrammes);
    const std::vector<uint8_t> source = test_support::ReadAll(m_media + "/stream.mp3");
    ASSERT_FALSE(source.empty());
    struct Case {
        const char* path;
        bool on_demand;
        int requests;
        double plays;  // seconds; -1: the file is the source's bytes, once
    };
    const Case cases[] = {
        {"/file.mp3", false, 1, -1},     // its length announced: the whole programme
        {"/drop.mp3", true, 1, 1.5},     // no length, but the schedule is on demand
        {"/cutfile.mp3", false, 2, -1},  // cut at half: the rest asked for by a byte range
    };
    for (const Case& c : cases) {
        TestFile file;
        const RecordingOutcome outcome = Record(c.path, 8, c.on_demand, &file);
        EXPECT_EQ(outcome.status, Status::kComplete) << c.path << ": " << outcome.reason;
        EXPECT_EQ(m_sim->RequestsOf(c.path), c.requests) << c.path;
        EXPECT_LT(m_elapsed_s, 5.0) << c.path << ": it ends with the programme, not at the deadline";
        if (c.plays < 0) {
            EXPECT_EQ(test_support::ReadAll(file.path), source) << c.path;
        } else {
            EXPECT_NEAR(ProbeSeconds(file.path), c.plays, 1.0) << c.path;
        }
    }
}

TEST_F(WebLiveRetryTest, ALiveMountThatIsAwayIsWaitedForInsideTheRecording)
{
    StartSimulator(kAway, 2000);
    TestFile file;
    // Asked at 0, 0.3, 0.9 and 2.1 s: the fourth answer is the stream.
    const RecordingOutcome outcome = Record("/away.mp3", 6, false, &file);
    EXPECT_EQ(outcome.status, Status::kComplete) << outcome.reason;
    EXPECT_EQ(m_sim->RequestsOf("/away.mp3"), 4);
    const std::string host = AddressOf(kAway);
    EXPECT_NE((outcome.reason + outcome.notes).find("no media "), std::string::npos) << outcome.reason;
    EXPECT_NE((outcome.reason + outcome.notes).find(" (3 s): HTTP 404 from " + host + ", 4 attempts"), std::string::npos)
        << outcome.reason;
    EXPECT_NEAR(ProbeSeconds(file.path), 3.9, 1.0);

    // An on-demand programme that is not there is not asked for again.
    TestFile missing;
    const RecordingOutcome refused = Record("/nothing-here.mp3", 6, true, &missing);
    EXPECT_EQ(refused.status, Status::kFailed);
    EXPECT_EQ(refused.reason, "HTTP 404 from " + host);
    EXPECT_EQ(m_sim->RequestsOf("/nothing-here.mp3"), 1);
}

TEST_F(WebLiveRetryTest, AServerThatSendsOneByteAndClosesDrawsFewConnections)
{
    StartSimulator(kOneByte);
    WebRecorderOptions options = web_test::ShortOptions();
    options.retry_ms = 1000;
    TestFile file;
    Record("/onebyte.mp3", 3, false, &file, options);
    // At 0, 1 and 3 s at most: the pause doubles.
    EXPECT_GE(m_sim->RequestsOf("/onebyte.mp3"), 2);
    EXPECT_LE(m_sim->RequestsOf("/onebyte.mp3"), 3);
    EXPECT_LT(m_elapsed_s, 3 + 2.0);
}

TEST_F(WebLiveRetryTest, AMinuteOfMediaBringsThePauseBackToItsStart)
{
    StartSimulator(kSteady);
    WebRecorderOptions options = web_test::ShortOptions();
    options.steady_ms = 1000;  // each 1.5 s connection counts as steady
    TestFile file;
    const RecordingOutcome outcome = Record("/drop.mp3", 6, false, &file, options);
    EXPECT_EQ(outcome.status, Status::kComplete) << outcome.reason;
    // 0.3 s between connections each time (a growing pause allows three in 6 s).
    EXPECT_GE(m_sim->RequestsOf("/drop.mp3"), 4);
    EXPECT_NE((outcome.reason + outcome.notes).find("the server ended the stream (" + AddressOf(kSteady) + "), 1 attempt"),
              std::string::npos)
        << outcome.reason;
}

TEST_F(WebLiveRetryTest, AKeyThatFailsIsAskedForAgainAndADeadKeysSegmentsAreLeftOut)
{
    StartSimulator(kKeys);
    TestFile file;
    const RecordingOutcome outcome = Record("/keyfail/index.m3u8", 30, true, &file);
    EXPECT_EQ(outcome.status, Status::kComplete) << outcome.reason;
    // The first key's 503 is passed by asking again; the dead key is asked three
    // times for segment 10, then once for each segment it covers.
    EXPECT_EQ(m_sim->RequestsOf("/keyfail/key"), 2);
    EXPECT_EQ(m_sim->RequestsOf("/keyfail/dead"), 5);
    const std::string host = AddressOf(kKeys);
    for (const char* segment : {"10", "11", "12"}) {
        EXPECT_NE((outcome.reason + outcome.notes).find(std::string("segment ") + segment + " left out: key: HTTP 503 from " + host),
                  std::string::npos)
            << outcome.reason;
    }
    EXPECT_NE((outcome.reason + outcome.notes).find("no media "), std::string::npos) << outcome.reason;
    EXPECT_NEAR(ProbeSeconds(file.path), 3, 1.0);
}

TEST_F(WebLiveRetryTest, AStopEndsThePauseAtOnce)
{
    StartSimulator(kStop, 60000);
    WebRecorderOptions options = web_test::ShortOptions();
    options.retry_ms = 20000;
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        m_stop.Request();
    });
    TestFile file;
    const RecordingOutcome outcome = Record("/away.mp3", 60, false, &file, options);
    stopper.join();
    EXPECT_EQ(outcome.status, Status::kStopped);
    EXPECT_EQ(m_sim->RequestsOf("/away.mp3"), 1);
    EXPECT_LT(m_elapsed_s, 1.0 + 0.5);
}

}  // namespace
