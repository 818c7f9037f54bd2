// The same fact gives the same outcome whichever recorder meets it: each row
// is run through the radio, MMS and web recorders against their simulators.
#include "mms/mms_test_support.h"
#include "mms_recorder.h"
#include "mms_sim_server.h"
#include "radio/radio_test_support.h"
#include "radio_recorder.h"
#include "radio_sim.h"
#include "reliability/script_server.h"
#include "files.h"
#include "stop_signal.h"
#include "test_addresses.h"
#include "web/web_test_support.h"
#include "web_recorder.h"
#include "web_sim.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Status = RecordingOutcome::Status;

// kNearlyFullDisk: the folder's free space falls below the margin once the
// file holds something; kOverTheBound: a server far faster than the bytes a
// second the file may hold.
enum class Fact { kRefused, kSilent, kStop, kFullDisk, kMediaThenClose, kNearlyFullDisk, kOverTheBound };

struct Row {
    const char* name;
    Fact fact;
    int64_t seconds;
    Status status;
    const char* reason;  // the reason exactly; null: one that names the server's address
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row kRows[] = {
    {"refused_connection", Fact::kRefused, 2, Status::kFailed, nullptr},
    {"silent_server", Fact::kSilent, 2, Status::kFailed, nullptr},
    {"stop", Fact::kStop, 60, Status::kStopped, ""},
    {"full_disk", Fact::kFullDisk, 2, Status::kFailed, "write failed: No space left on device"},
    {"media_then_close", Fact::kMediaThenClose, 2, Status::kComplete, ""},
    {"nearly_full_disk", Fact::kNearlyFullDisk, 6, Status::kFailed, "the disk is nearly full (100 MB left)"},
    {"over_the_bound", Fact::kOverTheBound, 6, Status::kComplete, "the rest left out: more than 64 kbit/s"},
};

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kMarginMb = 500;
constexpr int64_t kBoundKbitPerS = 64;

// Ended by the write guard, before the recording's time is up.
bool EndedByTheGuard(Fact fact)
{
    return fact == Fact::kNearlyFullDisk || fact == Fact::kOverTheBound;
}

// The file the recording is given, with the limits its fact needs.
RecordingFile FileFor(Fact fact, int fd, const char* path)
{
    RecordingFile file{fd, path};
    if (fact == Fact::kNearlyFullDisk) {
        file.limits.min_free_mb = kMarginMb;
        file.limits.free_space = [](int written) { return FileSize(written) > 0 ? 100 * kMiB : 100000 * kMiB; };
    }
    if (fact == Fact::kOverTheBound) {
        file.limits.max_kbit_per_s = kBoundKbitPerS;
    }
    return file;
}

// A stream that goes on until the recording leaves it: paced, or as fast as it can go.
bool Endless(Fact fact)
{
    return fact == Fact::kStop || EndedByTheGuard(fact);
}
bool Paced(Fact fact)
{
    return fact == Fact::kStop || fact == Fact::kNearlyFullDisk;
}

// The short waits every recorder runs with here; a test's bound is the
// recording's length, twice these and ten seconds.
constexpr int kGraceMs = 1000;
constexpr int kIdleMs = 1000;

// One address per fact, shared by the three types: each listens on its own ports.
std::string AddressOf(Fact fact)
{
    in_addr first{};
    inet_pton(AF_INET, test_addresses::kRecordersFirst.c_str(), &first);
    first.s_addr = htonl(ntohl(first.s_addr) + static_cast<uint32_t>(fact));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &first, text, sizeof text);
    return text;
}

// One type's server for a fact and the recorder that records from it.
class Peer {
public:
    virtual ~Peer() = default;
    // Starts what the fact needs on address and gives the source to record.
    virtual bool Start(Fact fact, const std::string& address, std::string* source, std::string* why) = 0;
    virtual std::unique_ptr<IRecorder> Recorder(RecorderContext context) = 0;
    // The protocol violations the simulator saw, once it has stopped.
    virtual std::vector<std::string> Stop() = 0;
    // The port a silent server takes the connection on.
    virtual uint16_t Port() const = 0;
};

// Stops a simulator (none for a fact that needs no server) and gives its violations.
template <typename Simulator>
std::vector<std::string> StopAndReport(Simulator* sim)
{
    if (sim == nullptr) {
        return {};
    }
    sim->Stop();
    return sim->Violations();
}

class RadioPeer : public Peer {
public:
    bool Start(Fact fact, const std::string& address, std::string* source, std::string* why) override
    {
        *source = address;
        if (fact == Fact::kRefused || fact == Fact::kSilent) {
            return true;
        }
        RadioSimConfig config;
        config.address = address;
        config.identification = Identification();
        if (!radio_test::MakeMp3(m_dir.File("source.mp3"), 1, &config.stream, why)) {
            return false;
        }
        // Kept coming until the recording leaves; otherwise the stream's end closes the connection.
        config.at_end = Endless(fact) ? RadioSimConfig::AtEnd::kLoop : RadioSimConfig::AtEnd::kClose;
        config.bytes_per_second = Paced(fact) ? 16000 : 0;
        m_sim = std::make_unique<RadioSimulator>(config);
        m_sim->SetReport(nullptr);
        return m_sim->Start(why);
    }
    std::unique_ptr<IRecorder> Recorder(RecorderContext context) override
    {
        const RadioTimeouts timeouts{kGraceMs, kIdleMs, 200};
        return std::make_unique<CRadioRecorder>(Identification().data(), context, timeouts);
    }
    std::vector<std::string> Stop() override { return StopAndReport(m_sim.get()); }
    uint16_t Port() const override { return kRadioControlPort; }

private:
    static std::array<uint8_t, 32> Identification()
    {
        std::array<uint8_t, 32> id{};
        id.fill(0x5A);
        return id;
    }
    test_support::TempDir m_dir;
    std::unique_ptr<RadioSimulator> m_sim;
};

class MmsPeer : public Peer {
public:
    bool Start(Fact fact, const std::string& address, std::string* source, std::string* why) override
    {
        *source = "mms://" + address + "/clip.asf";
        if (fact == Fact::kRefused || fact == Fact::kSilent) {
            return true;
        }
        MmsSimOptions options;
        options.address = address;
        options.file = mms_test::Media("one");
        if (options.file.empty()) {
            *why = "ffmpeg could not make the test ASF file";
            return false;
        }
        if (Endless(fact)) {
            options.pace_ms = Paced(fact) ? 20 : 0;
            options.repeat = 0;
        }
        // A recording that cannot write leaves at once: pings it never read are no fault of its own.
        options.quirks = fact != Fact::kFullDisk && !EndedByTheGuard(fact);
        // Otherwise the whole file, the end of the stream, and the server closes.
        m_sim = std::make_unique<MmsSimServer>();
        return m_sim->Start(options, why);
    }
    std::unique_ptr<IRecorder> Recorder(RecorderContext context) override
    {
        return std::make_unique<CMmsRecorder>(context, MmsTimeouts{kIdleMs, kGraceMs});
    }
    std::vector<std::string> Stop() override
    {
        // The server reads the client's last commands before it is stopped.
        if (m_sim) {
            m_sim->WaitFinished(1, 10000);
        }
        return StopAndReport(m_sim.get());
    }
    uint16_t Port() const override { return 1755; }

private:
    std::unique_ptr<MmsSimServer> m_sim;
};

constexpr uint16_t kWebPort = 8000;

class WebPeer : public Peer {
public:
    bool Start(Fact fact, const std::string& address, std::string* source, std::string* why) override
    {
        // A programme's whole file, its length announced: media, then a close.
        const char* path = fact == Fact::kMediaThenClose ? "/file.mp3" : "/stream.mp3";
        *source = "http://" + address + ":" + std::to_string(kWebPort) + path;
        if (fact == Fact::kRefused || fact == Fact::kSilent) {
            return true;
        }
        WebSimConfig config;
        config.address = address;
        config.port = kWebPort;
        config.drop_after_ms = 300;
        if (fact == Fact::kOverTheBound) {
            config.stream_bytes_per_second = 100000000;
        }
        if (!web_test::SharedMedia(&config.media_folder, why)) {
            return false;
        }
        m_sim = std::make_unique<WebSimulator>(config);
        return m_sim->Start(why);
    }
    std::unique_ptr<IRecorder> Recorder(RecorderContext context) override
    {
        WebRecorderOptions options = web_test::ShortOptions();
        options.grace_ms = kGraceMs;
        options.idle_timeout_ms = kIdleMs;
        return std::make_unique<CWebRecorder>(FilledContext(context), options);
    }
    std::vector<std::string> Stop() override { return StopAndReport(m_sim.get()); }
    uint16_t Port() const override { return kWebPort; }

private:
    std::unique_ptr<WebSimulator> m_sim;
};

enum class Type { kRadio, kMms, kWeb };

std::unique_ptr<Peer> PeerOf(Type type)
{
    switch (type) {
    case Type::kRadio:
        return std::make_unique<RadioPeer>();
    case Type::kMms:
        return std::make_unique<MmsPeer>();
    case Type::kWeb:
        break;
    }
    return std::make_unique<WebPeer>();
}

const char* NameOf(Type type)
{
    switch (type) {
    case Type::kRadio:
        return "radio";
    case Type::kMms:
        return "mms";
    case Type::kWeb:
        break;
    }
    return "web";
}

// Asks the recording to stop once its file holds something.
void StopOnceWritten(int fd, StopSignal* stop)
{
    struct stat st {};
    for (int i = 0; i < 2000 && (fstat(fd, &st) != 0 || st.st_size == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop->Request();
}

class Outcomes : public testing::TestWithParam<std::tuple<Type, Row>> {};

TEST_P(Outcomes, TheSameFactGivesTheSameOutcome)
{
    const auto& [type, row] = GetParam();
    const std::string address = AddressOf(row.fact);
    std::unique_ptr<Peer> peer = PeerOf(type);
    std::string source;
    std::string why;
    ASSERT_TRUE(peer->Start(row.fact, address, &source, &why)) << why;
    reliability::ScriptServer silent;
    if (row.fact == Fact::kSilent) {
        ASSERT_TRUE(silent.Start(address, peer->Port(), [](int fd, int, const std::atomic<bool>& stop) {
            reliability::ScriptServer::Drain(fd, stop);
        }));
    }

    test_support::TempDir dir;
    const std::string path = row.fact == Fact::kFullDisk ? "/dev/full" : dir.File("recording");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    web_test::LineSink lines;
    StopSignal stop;
    std::thread stopper;
    if (row.fact == Fact::kStop) {
        stopper = std::thread(StopOnceWritten, fd, &stop);
    }

    const auto started = std::chrono::steady_clock::now();
    const std::unique_ptr<IRecorder> recorder = peer->Recorder(RecorderContext{nullptr, &lines, &stop});
    const RecordingOutcome outcome = recorder->RecordFor(source.c_str(), row.seconds, FileFor(row.fact, fd, path.c_str()));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (stopper.joinable()) {
        stopper.join();
    }
    const int64_t file_bytes = FileSize(fd);
    close(fd);
    silent.Stop();
    const std::vector<std::string> violations = peer->Stop();

    RecordingOutcome want;
    want.status = row.status;
    EXPECT_STREQ(outcome.Word(), want.Word()) << outcome.reason << "\n" << lines.All();
    EXPECT_EQ(outcome.Result(), row.status == Status::kFailed ? -1 : 0);
    if (row.reason != nullptr) {
        if (row.status == Status::kComplete && *row.reason != '\0') {
            // A complete recording's note (a bound reached) is a note, not a reason.
            EXPECT_NE(outcome.notes.find(row.reason), std::string::npos) << outcome.notes;
        } else {
            EXPECT_EQ(outcome.reason, row.reason);
        }
    } else {
        EXPECT_NE(outcome.reason.find(address), std::string::npos) << outcome.reason;
    }
    if (row.status == Status::kComplete || row.status == Status::kStopped || row.fact == Fact::kNearlyFullDisk) {
        EXPECT_GT(outcome.media_bytes, 0) << "what came before the end is kept";
    }
    if (EndedByTheGuard(row.fact)) {
        EXPECT_LT(took, static_cast<double>(row.seconds));
    }
    if (row.fact == Fact::kOverTheBound) {
        EXPECT_LE(file_bytes, row.seconds * kBoundKbitPerS * 1000 / 8);
    }
    EXPECT_LT(took, static_cast<double>(row.seconds) + 2.0 * (kGraceMs + kIdleMs) / 1000 + 10);
    EXPECT_TRUE(violations.empty()) << testing::PrintToString(violations);
}

INSTANTIATE_TEST_SUITE_P(Recorders, Outcomes,
                         testing::Combine(testing::Values(Type::kRadio, Type::kMms, Type::kWeb),
                                          testing::ValuesIn(kRows)),
                         [](const testing::TestParamInfo<std::tuple<Type, Row>>& info) {
                             return std::string(NameOf(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
