// The radio server given by name: looked up through the resolver for both
// sessions, and within the recording's waits when the lookup never answers.
#include "platform/never_answering_lookup.h"
#include "radio/radio_test_support.h"
#include "radio_recorder.h"
#include "radio_sim.h"
#include "reliability/reliability_media.h"
#include "test_addresses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <utility>

namespace {

using reliability::BuiltInIdentification;
using reliability::Mp3;
using test_support::ReadAll;
using test_support::TempDir;

// Keeps the base address up to its last dot and puts 244 after it, the number set aside for this
// test so that it shares no address with the other simulators.
std::string SimulatorAddress()
{
    const std::string first = test_addresses::kRecordNowFirst;
    return first.substr(0, first.rfind('.') + 1) + "244";
}

// Knows one name, the simulator's, and notes every name and port it is asked for.
class OneNameLookup {
public:
    // The returned function holds a pointer to this object, so the object must outlive the
    // resolver that calls it.
    BlockingLookup Function()
    {
        return [this](const std::string& host, uint16_t port) {
            {
                // Held only for the insert, so a slow lookup never blocks Asked().
                const std::lock_guard<std::mutex> hold(m_lock);
                m_asked.insert({host, port});
            }
            // Names under .invalid are reserved never to resolve, so any host but radio.test
            // fails.
            return SystemLookup(host == "radio.test" ? SimulatorAddress() : "0.0.0.0.invalid", port);
        };
    }
    // Gives a copy made under the lock; being a set, it shows which pairs were asked for, not how
    // often.
    std::set<std::pair<std::string, uint16_t>> Asked()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_asked;
    }

private:
    std::mutex m_lock;
    std::set<std::pair<std::string, uint16_t>> m_asked;
};

TEST(RadioHostName, BothSessionsReachTheServerTheNameStandsFor)
{
    ASSERT_FALSE(Mp3().empty()) << "ffmpeg could not make the test media";
    RadioSimConfig config;
    config.address = SimulatorAddress();
    config.identification = BuiltInIdentification();
    config.stream = Mp3();
    config.bytes_per_second = 32000;
    RadioSimulator sim(config);
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;
    TempDir dir;
    OneNameLookup names;
    ThreadedResolver resolver(names.Function());
    radio_test::LineSink sink;
    StopSignal stop;
    CRadioRecorder recorder(config.identification.data(), RecorderContext{nullptr, &sink, &stop},
                            RadioTimeouts{1000, 2000, 200}, &resolver);
    const RecordingOutcome o = recorder.RecordFor("radio.test", 2, dir.File("named.mp3").c_str());
    sim.Stop();
    EXPECT_EQ(o.status, RecordingOutcome::Status::kComplete) << o.reason << sink.Err();
    std::vector<uint8_t> sent;
    // The expected bytes are worked out from the data sessions the simulator served, so it is
    // stopped first and its sessions are final.
    ASSERT_TRUE(ExpectedRecording(config, sim.DataSessions(), &sent, &why)) << why;
    // Keeps two empty results from passing as equal.
    EXPECT_GT(sent.size(), 1000u);
    EXPECT_TRUE(ReadAll(dir.File("named.mp3")) == sent);
    EXPECT_TRUE(sim.Violations().empty());
    // Both ports must appear with the name: a recorder that reused the first session's address for
    // the second would fail here.
    const std::set<std::pair<std::string, uint16_t>> want = {{"radio.test", 5056}, {"radio.test", 5057}};
    EXPECT_EQ(names.Asked(), want);
}

TEST(RadioHostName, ALookupThatNeverAnswersEndsByTheLengthPlusTheGrace)
{
    constexpr int kGraceMs = 1000;
    TempDir dir;
    // Counted before the block starts anything, and again once its destructors have run, so a
    // thread or descriptor left behind shows as a difference.
    const test_lookup::ProcessCounts before = test_lookup::CountsBefore();
    {
        // Declared before the resolver and so destroyed after it, as the resolver uses its
        // function.
        test_lookup::NeverAnsweringLookup never;
        ThreadedResolver resolver(never.Function());
        radio_test::LineSink sink;
        StopSignal stop;
        // The 60 s wait is far past the bound checked below, so it cannot be what ends the
        // recording.
        CRadioRecorder recorder(BuiltInIdentification().data(), RecorderContext{nullptr, &sink, &stop},
                                RadioTimeouts{kGraceMs, 60000, 200}, &resolver);
        const auto start = std::chrono::steady_clock::now();
        const RecordingOutcome o = recorder.RecordFor("silent.test", 1, dir.File("silent.mp3").c_str());
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // 1 s of recording, 1 s of grace and 1.5 s to spare: 3.5 s in all.
        EXPECT_LT(took, 1.0 + kGraceMs / 1000.0 + 1.5);
        EXPECT_EQ(o.status, RecordingOutcome::Status::kFailed);
        EXPECT_EQ(o.reason, "name lookup timed out (silent.test:5056)");
        EXPECT_EQ(sink.Err(), "name lookup timed out\n");
        // Lets the held lookup return before the resolver is destroyed.
        never.Release();
    }
    const test_lookup::ProcessCounts after = test_lookup::CountsSettledTo(before, 10000);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
}

}  // namespace
