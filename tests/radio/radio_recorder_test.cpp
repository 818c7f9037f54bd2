// The recorder end to end against the simulator, with real MP3 data.
#include "radio_recorder.h"
#include "radio_sim.h"
#include "radio_test_support.h"
#include "clock.h"
#include "settings.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace radio_test;
using SteadyClock = std::chrono::steady_clock;

// Goes into the recorder's time-outs and also into the upper limits on elapsed time, so both move
// together when it changes.
constexpr int kGraceMs = 1000;
// Deadlines count whole milliseconds of the boot-time clock, the test times on
// the steady clock: a recording may end up to a millisecond before its length
// as the test measures it.
constexpr double kDeadlineResolutionS = 0.002;

// Values climb by 3 from 0x30 to 0x8D, all different. The simulator's configuration and the
// recorder both get this block, so the two sides agree on who is calling.
std::array<uint8_t, 32> TestIdentification()
{
    std::array<uint8_t, 32> id{};
    for (size_t i = 0; i < id.size(); ++i) {
        id[i] = static_cast<uint8_t>(0x30 + 3 * i);
    }
    return id;
}

// What a single recording left behind: its result, the time it took, the bytes in the file and the
// diagnostics, both as joined text and as separate lines with their kinds. The 99 shows that no
// recording has filled it in.
struct Outcome {
    int result = 99;
    RecordingOutcome outcome;
    double seconds = 0;
    std::vector<uint8_t> file;
    std::string err;
    std::string out;
    std::vector<std::pair<DiagnosticKind, std::string>> lines;
};

// Shared setting for the end-to-end tests. SetUp makes the MP3 source, a test builds a
// configuration with Config, starts the simulator with it and calls Record, and Expected then
// works out the right file from the sessions the simulator saw. TearDown turns protocol violations
// into failures, so tests need not look for them.
class RadioRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.Path().empty());
        std::string why;
        // Fills m_mp3 with the bytes of the generated file. The simulator streams from this copy,
        // and expected recordings are cut from it.
        ASSERT_TRUE(MakeMp3(m_dir.File("source.mp3"), 3, &m_mp3, &why)) << why;
        m_path = m_dir.File("recording.mp3");
    }

    void TearDown() override
    {
        // Null when a test never starts a simulator, such as the refused-server test, or when
        // SetUp failed: TearDown runs in that case too.
        if (m_sim) {
            m_sim->Stop();
            // Any protocol violation the simulator saw fails the test.
            for (const std::string& v : m_sim->Violations()) {
                ADD_FAILURE() << "simulator: " << v;
            }
        }
    }

    // The ports are the same in all tests, so the address is what keeps simulators apart. The
    // offset gives rows of a parameterised test their own addresses.
    RadioSimConfig Config(Address a, int offset = 0)
    {
        RadioSimConfig c;
        c.address = AddressText(a, offset);
        c.identification = TestIdentification();
        c.stream = m_mp3;
        return c;
    }

    // Keeps the configuration because Expected and the tests read it later. A failed start leaves
    // only this helper, as ASSERT returns from the function it stands in.
    void StartSim(const RadioSimConfig& c)
    {
        m_config = c;
        m_sim = std::make_unique<RadioSimulator>(c);
        std::string why;
        ASSERT_TRUE(m_sim->Start(&why)) << why;
    }

    // Runs one recording on the calling thread and returns when it is over. Sink, recorder and
    // result are local, so two threads may call it at once provided that their paths and stop
    // signals differ.
    Outcome Record(const std::string& address, int64_t seconds, RadioTimeouts t, const std::string& path,
                   const StopSignal* stop)
    {
        LineSink sink;
        const std::array<uint8_t, 32> id = TestIdentification();
        CRadioRecorder recorder(id.data(), RecorderContext{nullptr, &sink, stop}, t);
        Outcome o;
        const auto t0 = SteadyClock::now();
        if (path == "/dev/full") {  // not a file a recording would claim: given as a descriptor
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            // The descriptor stays with the test, which closes it after the call. This way the
            // output is handed over already open instead of by path.
            o.outcome = recorder.RecordFor(address.c_str(), seconds, RecordingFile{fd, path.c_str()});
            close(fd);
        } else {
            o.outcome = recorder.RecordFor(address.c_str(), seconds, path.c_str());
        }
        o.result = o.outcome.Result();
        // Taken before the file is read back, so the reading does not count as recording time.
        o.seconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
        if (path != "/dev/full") {  // reads as endless zeros
            o.file = ReadAll(path);
        }
        o.err = sink.Err();
        o.out = sink.Out();
        o.lines = sink.Lines();
        return o;
    }

    // The usual form: writes to m_path and listens to the fixture's stop signal, which is how a
    // test on another thread can end it.
    Outcome Record(const std::string& address, int64_t seconds, RadioTimeouts t)
    {
        return Record(address, seconds, t, m_path, &m_stop);
    }

    // The default idle limit of 20 seconds is longer than the recordings of 2 or 3 seconds, so it
    // does not end their waits; a test about silence passes a shorter one. The restart pause of
    // one second is what the limits on the number of attempts are based on.
    static RadioTimeouts Timeouts(int idle_ms = 20000)
    {
        RadioTimeouts t;
        t.grace_ms = kGraceMs;
        t.idle_ms = idle_ms;
        t.restart_pause_ms = 1000;
        return t;
    }

    // Needs a started simulator and a finished recording, because the answer depends on the data
    // sessions that took place. It uses EXPECT since ASSERT cannot stand in a function that
    // returns a value.
    std::vector<uint8_t> Expected()
    {
        std::vector<uint8_t> want;
        std::string why;
        EXPECT_TRUE(ExpectedRecording(m_config, m_sim->DataSessions(), &want, &why)) << why;
        return want;
    }

    TempDir m_dir;
    std::vector<uint8_t> m_mp3;
    std::string m_path;
    StopSignal m_stop;
    RadioSimConfig m_config;
    std::unique_ptr<RadioSimulator> m_sim;
};

TEST_F(RadioRecording, FileIsTheStreamFromTheFirstPreambleOn)
{
    StartSim(Config(Address::kPlainStream));
    const Outcome o = Record(m_config.address, 2, Timeouts());
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.outcome.status, RecordingOutcome::Status::kComplete);
    EXPECT_EQ(o.outcome.bytes, static_cast<int64_t>(o.file.size()));
    EXPECT_EQ(o.outcome.reason, "");
    // ASSERT, because the session is indexed further down and a missing one would be read out of
    // range.
    ASSERT_EQ(m_sim->DataSessions().size(), 1u);
    // The stream began 100 bytes into the file: the next frame, at 384, starts the recording.
    const std::vector<uint8_t> want(m_mp3.begin() + 384, m_mp3.end());
    EXPECT_TRUE(o.file == want) << o.file.size() << " bytes, wanted " << want.size();
    EXPECT_EQ(ProbeAudio(m_path), "codec_name=mp3 sample_rate=48000");
    EXPECT_EQ(CountOf(o.out, "restart["), 0) << o.out;
    // The handshake runs on one thread alone; later the two threads' lines mix.
    EXPECT_EQ(o.err.find("[CTRL] Start\n[ON AIR]\n[CTRL] Get Token\nREQUEST TOKEN : 0x"), 0u) << o.err.substr(0, 600);
    // One occurrence apiece shows that nothing was repeated by a second connection. The offset 284
    // counts within the first payload, which begins at byte 100 of the source: 384 - 100 = 284.
    for (const char* line : {"[CTRL] Dummy\n", "[DATA] Make socket\n", "[DATA] Write packet_r\n",
                             "[DATA] Get MP3 Preamble\n", "DATA : 1500\n", "MP3 preamble : @284\n"}) {
        EXPECT_EQ(CountOf(o.err, line), 1) << line;
    }
    // Its own token went back in packet_r.
    ASSERT_EQ(m_sim->TokensIssued().size(), 1u);
    EXPECT_EQ(m_sim->DataSessions()[0].token, m_sim->TokensIssued()[0]);
}

// A row changes the configuration through apply and states what follows. A negative line_count
// leaves the number of diagnostic lines unchecked.
struct FaultCase {
    const char* name;
    void (*apply)(RadioSimConfig*);
    const char* line;  // a diagnostic line the fault must produce
    int line_count;
    int data_sessions;  // exactly, or at least when `silence` is set
    bool restart;
    bool silence = false;  // the fault is a silence: short idle time-out, sessions go on restarting
};

// The number in the parameter is the address offset. The parameter interface is added on its own
// because the fixture already derives from Test, and TestWithParam would bring in that base a
// second time.
class RadioFaults : public RadioRecording, public ::testing::WithParamInterface<std::pair<int, FaultCase>> {};

TEST_P(RadioFaults, RecoversAndKeepsEveryPart)
{
    const FaultCase& c = GetParam().second;
    RadioSimConfig config = Config(Address::kFaultFirst, GetParam().first);
    config.fault_sessions = 1;
    c.apply(&config);
    StartSim(config);
    // For a silence the idle limit drops to 700 ms, so that it can expire and lead to a new
    // session well within the 3 seconds.
    const Outcome o = Record(m_config.address, 3, Timeouts(c.silence ? 700 : 20000));
    EXPECT_EQ(o.result, 0);
    if (c.line_count >= 0) {
        EXPECT_EQ(CountOf(o.err, c.line), c.line_count) << o.err.substr(0, 2000);
    }
    const std::vector<RadioSimDataSession> sessions = m_sim->DataSessions();
    EXPECT_EQ(o.out.find("restart[1]\n") != std::string::npos, c.restart) << o.out;
    if (c.silence) {
        ASSERT_GE(static_cast<int>(sessions.size()), c.data_sessions);
    } else {
        ASSERT_EQ(static_cast<int>(sessions.size()), c.data_sessions);
        EXPECT_EQ(CountOf(o.out, "restart["), c.restart ? 1 : 0) << o.out;
    }
    // The row without a preamble stays in a single session, so there is no second token to
    // compare.
    if (sessions.size() >= 2) {
        EXPECT_NE(sessions[0].token, sessions[1].token);  // a new handshake, a new token
    }
    // The second session's data follows the first's in the same file.
    const std::vector<uint8_t> want = Expected();
    if (c.silence) {
        // Sessions go on restarting; the one the deadline ends may be cut short.
        std::vector<uint8_t> first_two;
        std::string why;
        ASSERT_TRUE(ExpectedRecording(m_config, {sessions[0], sessions[1]}, &first_two, &why)) << why;
        EXPECT_GE(o.file.size(), first_two.size());
        // Has to hold before the comparison below, which walks through want for the length of the
        // file and would otherwise read past its end.
        ASSERT_LE(o.file.size(), want.size());
        EXPECT_TRUE(std::equal(o.file.begin(), o.file.end(), want.begin()));
    } else {
        EXPECT_TRUE(o.file == want) << o.file.size() << " bytes, wanted " << want.size();
    }
    EXPECT_EQ(ProbeAudio(m_path), "codec_name=mp3 sample_rate=48000");
}

// The faults that break a session lead to a restart and a second session. Payloads without a
// preamble do not: both are reported and skipped, and the same session goes on. In the first row
// the line appears twice because both sessions print it. The silent row uses -1 since its number
// of sessions is open.
const FaultCase kFaults[] = {
    {"DataClosedMidStream", [](RadioSimConfig* c) { c->close_after_frames = 4; }, "DATA : 999\n", 2, 2, true},
    {"WrongMagic", [](RadioSimConfig* c) { c->wrong_magic_at = 3; }, "QXR Header is invalid\n", 1, 2, true},
    {"PayloadLengthZero", [](RadioSimConfig* c) { c->zero_length_at = 2; }, "DATA : 0\n", 1, 2, true},
    {"WrongMagicFirstFrame", [](RadioSimConfig* c) { c->wrong_magic_at = 0; }, "QXR Header is invalid\n", 1, 2, true},
    {"NoPreambleInFirstPayloads", [](RadioSimConfig* c) { c->junk_frames = 2; },
     "MP3 preamble is not found\n", 2, 1, false},
    {"DataGoesSilent", [](RadioSimConfig* c) { c->silent_after_frames = 3; }, "[DATA] Make socket\n", -1, 2, true, true},
};

INSTANTIATE_TEST_SUITE_P(Table, RadioFaults,
                         ::testing::Values(std::pair{0, kFaults[0]}, std::pair{1, kFaults[1]},
                                           std::pair{2, kFaults[2]}, std::pair{3, kFaults[3]},
                                           std::pair{4, kFaults[4]}, std::pair{5, kFaults[5]}),
                         [](const auto& info) { return std::string(info.param.second.name); });

TEST_F(RadioRecording, ShortTokenReplySendsTokenZero)
{
    // Offset 8 lies beyond the offsets 0 to 5 that the fault table uses.
    RadioSimConfig c = Config(Address::kFaultFirst, 8);
    c.short_token_reply = true;
    StartSim(c);
    const Outcome o = Record(m_config.address, 2, Timeouts());
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(o.err.find("REQUEST TOKEN : 0x00 0x00 0x00 0x00\n"), std::string::npos);
    ASSERT_EQ(m_sim->DataSessions().size(), 1u);
    // The server handed out no token, yet the recording goes on with zero and succeeds. A short
    // reply at this step is not treated as a failure.
    EXPECT_EQ(m_sim->DataSessions()[0].token, 0u);
    EXPECT_TRUE(o.file == Expected());
}

TEST_F(RadioRecording, RefusedServerPausesBetweenAttemptsAndEndsAtDeadline)
{
    // Nothing listens on this address.
    const Outcome o = Record(AddressText(Address::kRefusedServer), 3, Timeouts());
    EXPECT_EQ(o.result, -1);
    EXPECT_TRUE(o.file.empty());
    // A connection that never came up is a failure; the reason names the cause and the server.
    EXPECT_EQ(o.outcome.status, RecordingOutcome::Status::kFailed);
    EXPECT_EQ(o.outcome.bytes, 0);
    EXPECT_EQ(o.outcome.reason, "connect(): Connection refused (" + AddressText(Address::kRefusedServer) + ":5056)");
    // Counting the refused connects gives the number of attempts. With a one-second pause they
    // fall at about 0, 1 and 2 seconds, perhaps also at 3, so the limits below leave room for a
    // slow machine.
    const int attempts = CountOf(o.err, "connect(): Connection refused\n");
    const int restarts = CountOf(o.out, "restart[");
    EXPECT_GE(attempts, 2) << o.err;
    // The last attempt's restart line may come just before the pause reaches the deadline.
    EXPECT_TRUE(restarts == attempts - 1 || restarts == attempts) << o.err << o.out;
    // About one attempt a second over 3 to 4 seconds, never a hot loop.
    EXPECT_LE(attempts, 6) << o.err;
    EXPECT_NE(o.out.find("restart[1]\nrestart[2]\n"), std::string::npos) << o.out;
    EXPECT_GE(o.seconds, 3.0 - kDeadlineResolutionS);
    // The limit comes to 3 + 2 + 10 = 15 seconds. The 1000.0 keeps the division in floating point.
    EXPECT_LT(o.seconds, 3 + 2 * kGraceMs / 1000.0 + 10);
}

TEST_F(RadioRecording, RefusedDataConnectionDoesNotSpin)
{
    RadioSimConfig c = Config(Address::kRefusedData);
    // The control side works and the data side does not, so each attempt gets through a handshake
    // first. The restart pause must apply here as well, or the recorder would repeat handshakes
    // without rest.
    c.refuse_data = true;
    StartSim(c);
    const Outcome o = Record(m_config.address, 3, Timeouts());
    EXPECT_EQ(o.result, -1);
    EXPECT_TRUE(o.file.empty());
    const int sessions = m_sim->ControlSessions();
    EXPECT_GE(sessions, 2);
    EXPECT_LE(sessions, 6);
    // Both messages appear once per control session: a refused data connection ends that session
    // and is not tried again within it.
    EXPECT_EQ(CountOf(o.err, "Error openning data session\n"), sessions);
    EXPECT_EQ(CountOf(o.err, "connect(): Connection refused\n"), sessions);
    // Port 5057 is the data connection; a refused control connection names 5056 instead.
    EXPECT_EQ(o.outcome.reason, "connect(): Connection refused (" + m_config.address + ":5057)");
}

TEST_F(RadioRecording, EachLineReachesTheSinkWithItsKind)
{
    RadioSimConfig c = Config(Address::kLineKinds);
    c.refuse_data = true;
    StartSim(c);
    const Outcome o = Record(m_config.address, 2, Timeouts());
    // Refusing the data connection brings progress, error and restart lines into one short
    // recording. The texts are prefixes because a line such as the token's ends differently on
    // each run.
    const std::pair<std::string, DiagnosticKind> cases[] = {
        {"[CTRL] Start", DiagnosticKind::kProgress},
        {"[ON AIR]", DiagnosticKind::kProgress},
        {"[CTRL] Get Token", DiagnosticKind::kProgress},
        {"REQUEST TOKEN : 0x", DiagnosticKind::kProgress},
        {"[CTRL] Dummy", DiagnosticKind::kProgress},
        {"[DATA] Make socket", DiagnosticKind::kProgress},
        {"connect(): Connection refused", DiagnosticKind::kError},
        {"Error openning data session", DiagnosticKind::kError},
        {"restart[1]", DiagnosticKind::kRestart},
    };
    for (const auto& [text, kind] : cases) {
        int seen = 0;
        for (const auto& [got_kind, line] : o.lines) {
            // A search backwards from position 0 can match only at the start of the line, so text
            // that appears further in does not count.
            if (line.rfind(text, 0) == 0) {
                ++seen;
                EXPECT_EQ(got_kind, kind) << line;
            }
        }
        // At least once, not exactly once: after a restart the same lines come again.
        EXPECT_GE(seen, 1) << text;
    }
    // Lines come without their newline; the sink adds it.
    for (const auto& line : o.lines) {
        EXPECT_EQ(line.second.find('\n'), std::string::npos) << line.second;
    }
}

TEST_F(RadioRecording, SilentServerCannotHoldTheRecordingOpen)
{
    RadioSimConfig c = Config(Address::kSilentServer);
    c.silent_control = true;
    c.silent_after_frames = 0;
    StartSim(c);
    // Time-outs far beyond the recording: only the deadline can end the waits.
    const Outcome o = Record(m_config.address, 2, Timeouts(600000));
    EXPECT_EQ(o.result, -1);
    EXPECT_TRUE(o.file.empty());
    // Both connections go silent; whichever wait ends last gives the reason.
    EXPECT_NE(o.outcome.reason.find(": Connection timed out (" + m_config.address + ":505"), std::string::npos)
        << o.outcome.reason;
    EXPECT_GE(o.seconds, 2.0 - kDeadlineResolutionS);
    // 2 + 2 + 10 = 14 seconds, far below the idle limit of 600 seconds. A wait that ignored the
    // deadline would fail here.
    EXPECT_LT(o.seconds, 2 + 2 * kGraceMs / 1000.0 + 10);
}

TEST_F(RadioRecording, StopEndsWaitsForASilentServerAtOnce)
{
    RadioSimConfig c = Config(Address::kStopWhileSilent);
    c.silent_control = true;
    c.silent_after_frames = 0;
    StartSim(c);
    Outcome o;
    // Time-outs and a deadline well beyond the bound below: only the stop can end the waits.
    std::thread recording([&] { o = Record(m_config.address, 30, Timeouts(30000)); });
    // The handshake and the first Start of the loop: its reply never comes.
    for (int i = 0; i < 500 && m_sim->ControlRequests() < 4; ++i) {
        usleep(10000);
    }
    // The request has been seen by the server, but the recorder may not be waiting for the reply
    // yet. The pause gives it time to get there, so that the stop meets a wait in progress.
    usleep(100000);
    const auto stopped_at = SteadyClock::now();
    m_stop.Request();
    recording.join();
    const double after_stop = std::chrono::duration<double>(SteadyClock::now() - stopped_at).count();
    // Still four: after the stop no further request went out.
    EXPECT_EQ(m_sim->ControlRequests(), 4);
    EXPECT_EQ(o.outcome.status, RecordingOutcome::Status::kStopped);
    EXPECT_LT(after_stop, 5.0);
    EXPECT_EQ(CountOf(o.out, "restart["), 0);
}

TEST_F(RadioRecording, TwoRecordingsAtOnceEachUseTheirOwnToken)
{
    StartSim(Config(Address::kTwoAtOnce));
    Outcome a;
    Outcome b;
    // Separate signals, files and recorders; the simulator is the one thing the two recordings
    // have in common.
    StopSignal stop_a;
    StopSignal stop_b;
    std::thread other([&] { b = Record(m_config.address, 2, Timeouts(), m_dir.File("b.mp3"), &stop_b); });
    a = Record(m_config.address, 2, Timeouts(), m_dir.File("a.mp3"), &stop_a);
    other.join();
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(b.result, 0);
    const std::vector<RadioSimDataSession> sessions = m_sim->DataSessions();
    const std::vector<uint32_t> issued = m_sim->TokensIssued();
    ASSERT_EQ(sessions.size(), 2u);
    ASSERT_EQ(issued.size(), 2u);
    EXPECT_NE(issued[0], issued[1]);
    // The tokens are compared with each other and not with a fixed position, because either
    // recording may connect first. A token held in shared state would show up as the same value
    // twice.
    EXPECT_NE(sessions[0].token, sessions[1].token);
    const std::vector<uint8_t> want(m_mp3.begin() + 384, m_mp3.end());
    EXPECT_TRUE(a.file == want);
    EXPECT_TRUE(b.file == want);
}

TEST_F(RadioRecording, OutputThatRefusesDataEndsTheRecordingAtOnce)
{
    StartSim(Config(Address::kDevFull));
    // Asks for 30 seconds, which makes an early end easy to see. A full output would refuse the
    // next attempt as well, so the recorder must give up here instead of restarting as it does
    // after a lost connection.
    const Outcome o = Record(m_config.address, 30, Timeouts(), "/dev/full", &m_stop);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.outcome.status, RecordingOutcome::Status::kFailed);
    EXPECT_EQ(o.outcome.reason, "write failed: No space left on device");
    EXPECT_EQ(o.outcome.bytes, 0);
    EXPECT_EQ(CountOf(o.err, "Cannot send to output file\n"), 1) << o.err;
    EXPECT_EQ(CountOf(o.out, "restart["), 0);
    EXPECT_EQ(m_sim->ControlSessions(), 1);
    EXPECT_LT(o.seconds, 30.0);
}

TEST_F(RadioRecording, StopRequestClosesTheFileWithEveryByteReceived)
{
    RadioSimConfig c = Config(Address::kStopMidway);
    c.bytes_per_second = 16000;  // real time: the recording is still going when the stop comes
    StartSim(c);
    Outcome o;
    std::thread recording([&] { o = Record(m_config.address, 120, Timeouts()); });
    size_t seen = 0;
    // At 16000 bytes a second, 8000 bytes are about half a second of sound. The loop waits up to
    // about 20 seconds for them, far less than the 120 seconds asked for.
    for (int i = 0; i < 2000 && seen < 8000; ++i) {
        seen = ReadAll(m_path).size();
        usleep(10000);
    }
    m_stop.Request();
    recording.join();
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.outcome.status, RecordingOutcome::Status::kStopped);
    EXPECT_EQ(o.outcome.bytes, static_cast<int64_t>(o.file.size()));
    // The file may have grown after the last look, but it must not be shorter: stopping loses
    // nothing that was already written.
    EXPECT_GE(o.file.size(), seen);
    EXPECT_GE(seen, 8000u);
    EXPECT_LT(o.seconds, 60.0);
    // Whatever had arrived is there, in order, from the preamble on.
    const std::vector<uint8_t> want(m_mp3.begin() + 384, m_mp3.end());
    // Checked first because the comparison runs for the length of the file and must not read past
    // the end of want.
    ASSERT_LE(o.file.size(), want.size());
    EXPECT_TRUE(std::equal(o.file.begin(), o.file.end(), want.begin()));
    EXPECT_EQ(CountOf(o.out, "restart["), 0);
}

// A clock the test moves by hand, in milliseconds of boot time.
class ManualClock : public IClock {
public:
    explicit ManualClock(int64_t ms) : m_ms(ms) {}
    void SetMs(int64_t ms) { m_ms.store(ms); }
    // Seconds and boot milliseconds come from the same number, so the two can never disagree.
    time_t Now() override { return static_cast<time_t>(m_ms.load() / 1000); }
    int64_t BootTimeMs() override { return m_ms.load(); }
    bool LocalTime(time_t t, struct tm* out) override { return localtime_r(&t, out) != nullptr; }
    // Sleeps in real time and leaves the clock where it is. Pauses in the recorder therefore do
    // not bring the deadline nearer; SetMs alone does that.
    void SleepMs(int ms) override { usleep(static_cast<useconds_t>(ms) * 1000); }

private:
    // Atomic because the test sets it while the recorder's thread is reading it.
    std::atomic<int64_t> m_ms;
};

TEST_F(RadioRecording, RecordsUntilTheClockReachesTheDeadline)
{
    StartSim(Config(Address::kDeadlineBoundary));
    const int64_t start = 1236038400000;  // any fixed moment
    // 20 minutes are 1,200,000 ms. The recording believes in its full length while the test takes
    // seconds, since nothing but SetMs moves the time.
    const int64_t deadline = start + 20 * 60 * 1000;
    ManualClock clock(start);
    LineSink sink;
    const std::array<uint8_t, 32> id = TestIdentification();
    CRadioRecorder recorder(id.data(), RecorderContext{&clock, &sink, &m_stop}, Timeouts());
    std::atomic<bool> done{false};
    int result = 99;
    std::thread recording([&] {
        result = recorder.Record(m_config.address.c_str(), 20, m_path.c_str());
        done.store(true);
    });
    // Waits until the simulator has seen n requests, for at most about 20 seconds, and gives up
    // early if the recording has ended. The count is read again at the end, so a late arrival
    // still counts.
    auto wait_for_requests = [&](int64_t n) {
        for (int i = 0; i < 4000 && m_sim->ControlRequests() < n && !done.load(); ++i) {
            usleep(5000);
        }
        return m_sim->ControlRequests() >= n;
    };
    EXPECT_TRUE(wait_for_requests(10));
    // One millisecond before the deadline the control cycles go on.
    clock.SetMs(deadline - 1);
    // Ten more requests after the clock moved show that the loop still runs with one millisecond
    // left.
    EXPECT_TRUE(wait_for_requests(m_sim->ControlRequests() + 10));
    EXPECT_FALSE(done.load());
    // The control cycles are quick; let the whole stream arrive before the deadline passes.
    for (int i = 0; i < 4000 && ReadAll(m_path).size() < m_mp3.size() - 384 && !done.load(); ++i) {
        usleep(5000);
    }
    // At the deadline the next check ends the recording.
    clock.SetMs(deadline);
    for (int i = 0; i < 4000 && !done.load(); ++i) {
        usleep(5000);
    }
    // Without this stop the join below would wait for ever on a recording that missed its
    // deadline.
    if (!done.load()) {
        ADD_FAILURE() << "the recording did not end at its deadline";
        m_stop.Request();
    }
    recording.join();
    EXPECT_EQ(result, 0);
    // Restart lines would appear here; an empty text means that one session lasted the whole time.
    EXPECT_EQ(sink.Out(), "");
    const std::vector<uint8_t> want(m_mp3.begin() + 384, m_mp3.end());
    EXPECT_TRUE(ReadAll(m_path) == want);
}

struct EarlyCase {
    const char* name;
    int64_t seconds;
    const char* path;  // relative to the scratch folder unless absolute
    const char* reason;
};

// Reuses the fixture for its folder and its Record helper, but starts no simulator.
class RadioEarlyFailure : public RadioRecording, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(RadioEarlyFailure, GivesMinusOneWithoutConnecting)
{
    const EarlyCase& c = GetParam();
    // An absolute path is used as given; anything else is placed in the scratch folder.
    const std::string path = c.path[0] == '/' ? c.path : m_dir.File(c.path);
    const Outcome o = Record(AddressText(Address::kUnopenable), c.seconds, Timeouts(), path, &m_stop);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.outcome.status, RecordingOutcome::Status::kFailed);
    EXPECT_EQ(o.outcome.reason, c.reason);
    // A connection attempt would leave a connect() error or a [CTRL] line. Neither may appear, so
    // the arguments and the file are dealt with before the network is touched.
    EXPECT_EQ(o.err.find("connect()"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("[CTRL]"), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty());
}

// The first row fails because its folder does not exist, the second because of its length,
// although its path could be opened.
INSTANTIATE_TEST_SUITE_P(Table, RadioEarlyFailure,
                         ::testing::Values(EarlyCase{"PathInMissingFolder", 5, "no/such/folder/x.mp3",
                                                     "cannot open the file: No such file or directory"},
                                           EarlyCase{"NegativeLength", -60, "x.mp3",
                                                     "a negative length records nothing"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Record takes minutes where RecordFor takes seconds, so the refusal of negative lengths is
// checked for this entry as well. No clock and no sink are given, which the recorder has to
// accept.
TEST(RadioRecorderLength, NegativeMinutesRecordNothing)
{
    TempDir dir;
    StopSignal stop;
    Settings settings;
    CRadioRecorder recorder(settings.radio_client_identification, RecorderContext{nullptr, nullptr, &stop});
    const std::string path = dir.File("x.mp3");
    EXPECT_EQ(recorder.Record("127.0.0.36", -1, path.c_str()), -1);
    // A length that records nothing must not leave an empty file behind either.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
