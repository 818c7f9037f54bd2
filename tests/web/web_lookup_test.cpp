// A web recording looks its host names up within its own waits: a lookup
// that never answers ends the recording by its end plus the grace, or at
// once on a stop, and leaves no thread or descriptor behind; a name that is
// found is recorded from, redirects included.
#include "platform/never_answering_lookup.h"
#include "stop_signal.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Status = RecordingOutcome::Status;
using Steady = std::chrono::steady_clock;
using test_lookup::CountsBefore;
using test_lookup::CountsSettledTo;
using test_lookup::NeverAnsweringLookup;
using test_lookup::ProcessCounts;
using web_test::TestFile;

// This file's address in the folder's range.
constexpr int kNamedServer = 20;
// Used both in the options and in the time limit a test allows, so the two stay in step.
constexpr int kGraceMs = 1000;

double SecondsSince(Steady::time_point start)
{
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// Waits for nothing but the lookup: the connection's own time is long.
WebRecorderOptions LookupOptions(IResolver* resolver)
{
    WebRecorderOptions options = web_test::ShortOptions();
    // With a 2 s recording the lookup has to end after about 3 s. The two 60 s timeouts below lie
    // far beyond the tests' limits, so neither can be what ended a recording that passes.
    options.grace_ms = kGraceMs;
    options.connect_timeout_ms = 60000;
    options.idle_timeout_ms = 60000;
    options.resolver = resolver;
    return options;
}

// A recorder whose lookups never answer, until it goes.
struct SilentNames {
    // Members are built in the order they are declared, not the order written here: never before
    // the resolver that takes its function, and resolver and stop before the recorder that is
    // given their addresses. Keep recorder last, so that it is also destroyed first.
    SilentNames(web_test::LineSink* lines, const std::string& path)
        : resolver(never.Function()), recorder(FilledContext({nullptr, lines, &stop}), LookupOptions(&resolver))
    {
        file.path = path;
    }
    // The body of a destructor runs before the members are destroyed, so the held lookup is let go
    // while the resolver and the recorder still exist.
    ~SilentNames() { never.Release(); }
    NeverAnsweringLookup never;
    ThreadedResolver resolver;
    StopSignal stop;
    TestFile file;
    CWebRecorder recorder;
};

// Call it after the scope holding SilentNames has closed, since the lookup is released there. The
// counts get time to settle because a released thread may need a moment to end; they must then
// match exactly, so a lower count fails too.
void ExpectNothingLeftSince(const ProcessCounts& before)
{
    const ProcessCounts after = CountsSettledTo(before, 10000);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
}

class WebLookupTest : public ::testing::Test {
protected:
    test_support::TempDir m_dir;
    web_test::LineSink m_lines;
};

TEST_F(WebLookupTest, ANameThatNeverResolvesEndsByTheEndPlusTheGrace)
{
    // Taken before SilentNames exists, so whatever the resolver and recorder start counts as left
    // behind if it outlives them.
    const ProcessCounts before = CountsBefore();
    {
        SilentNames silent(&m_lines, m_dir.File("silent"));
        const auto start = Steady::now();
        const RecordingOutcome o =
            silent.recorder.RecordFor("http://silent.example/stream.mp3", 2, silent.file.Recording());
        // The limit is 2 s of recording, 1 s of grace and 2 s of slack for a busy machine: 5 s.
        EXPECT_LT(SecondsSince(start), 2.0 + kGraceMs / 1000.0 + 2.0);
        EXPECT_EQ(o.status, Status::kFailed);
        EXPECT_EQ(o.reason, "name lookup timed out (silent.example)");
        EXPECT_EQ(o.bytes, 0);
    }
    ExpectNothingLeftSince(before);
}

TEST_F(WebLookupTest, AStopEndsTheLookupAtOnce)
{
    const ProcessCounts before = CountsBefore();
    {
        SilentNames silent(&m_lines, m_dir.File("stopped"));
        RecordingOutcome o;
        // RecordFor blocks until the recording ends, so it gets its own thread. That thread writes
        // o, which may be read here only after the join.
        std::thread record([&] {
            o = silent.recorder.RecordFor("http://silent.example/index.m3u8", 60, silent.file.Recording());
        });
        // Waits until the lookup has been entered, so the stop meets a lookup under way and not a
        // recording that has yet to start. An ASSERT would return from the test with the thread
        // still joinable, which ends the whole process.
        EXPECT_TRUE(silent.never.WaitEntered(10000));
        const auto stopped_at = Steady::now();
        silent.stop.Request();
        record.join();
        EXPECT_LT(SecondsSince(stopped_at), 1.0);
        EXPECT_EQ(o.status, Status::kStopped);
    }
    ExpectNothingLeftSince(before);
}

// Knows one name: the simulator's address.
class OneName : public IResolver {
public:
    OneName(std::string name, std::string address) : m_name(std::move(name)), m_address(std::move(address)) {}
    LookupResult Lookup(const std::string& host, uint16_t port, const Wait&) override
    {
        // Counts unknown names too, so a second lookup shows up whether or not it finds anything.
        ++lookups;
        if (host != m_name) {
            LookupResult r;
            r.error = "Name or service not known";
            return r;
        }
        // The address takes the place of the name and the port passes through unchanged, so the
        // result has the form a system lookup gives.
        return SystemLookup(m_address, port);
    }
    int lookups = 0;

private:
    std::string m_name;
    std::string m_address;
};

TEST_F(WebLookupTest, ANameTheResolverFindsIsRecordedFromThroughItsRedirect)
{
    std::string why;
    std::string media;
    ASSERT_TRUE(web_test::SharedMedia(&media, &why)) << why;
    WebSimConfig config;
    config.address = web_test::AddressAt(kNamedServer);
    config.media_folder = media;
    WebSimulator sim(config);
    ASSERT_TRUE(sim.Start(&why)) << why;
    const std::string base = sim.BaseUrl();
    // Keeps the colon: a base ending in ":8123" gives ":8123", ready to be put after the name.
    const std::string port = base.substr(base.rfind(':'));

    // The recorder is given pointers to resolver and stop, so both are declared before it and
    // outlive it.
    OneName resolver("named.example", config.address);
    StopSignal stop;
    TestFile file;
    file.path = m_dir.File("named");
    CWebRecorder recorder(FilledContext({nullptr, &m_lines, &stop}), LookupOptions(&resolver));
    const RecordingOutcome o =
        recorder.RecordFor(("http://named.example" + port + "/redirect.mp3").c_str(), 2, file.Recording());
    // Stopped first, so the request count and the violations read below no longer change.
    sim.Stop();
    EXPECT_EQ(o.status, Status::kComplete) << o.reason;
    EXPECT_GT(o.media_bytes, 0);
    EXPECT_EQ(resolver.lookups, 1) << "the redirect's host was known already";
    // Only /redirect.mp3 was asked for by name, so a request for /stream.mp3 shows that the
    // redirect was followed.
    EXPECT_GE(sim.RequestsOf("/stream.mp3"), 1);
    EXPECT_EQ(sim.Violations(), std::vector<std::string>());
}

}  // namespace
