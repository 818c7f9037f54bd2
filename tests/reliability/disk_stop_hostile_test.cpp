// A full disk, a stop request and hostile servers, through the program's
// record command and through the scheduler with the real recorders.
#include "asf_header.h"
#include "clock.h"
#include "mms_sim_server.h"
#include "live_radio.h"
#include "radio_sim.h"
#include "recorder_factory.h"
#include "reliability_media.h"
#include "schedule_store.h"
#include "script_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

using namespace reliability;

// That is 3 + 70 + 10 = 83 seconds. It limits how long the program may run and is not an expected
// duration.
constexpr int kRadioBound = 3 + 2 * (5 + 30) + 10;  // 3 s recording, twice the waits, ten seconds
// The same sum for MMS, with 10 seconds of recording and a longer wait: 10 + 130 + 10 = 150.
constexpr int kMmsBound = 10 + 2 * (5 + 60) + 10;

// Builds the whole closing line, newline included, so a match also proves that nothing follows the
// word for the result.
std::string EndedLine(size_t bytes, const char* how)
{
    return "recording ended: " + std::to_string(bytes) + " bytes, " + how + "\n";
}

// ---- a full disk ---------------------------------------------------------

struct DiskRow {
    const char* name;
    bool radio;
    int64_t limit;  // RLIMIT_FSIZE: the disk is full once the file has this many bytes
    const char* err_line;
};

// Lets gtest print the row's name in a failure instead of the raw bytes of the struct.
void PrintTo(const DiskRow& r, std::ostream* os) { *os << r.name; }

// The number in each pair is added to a base to form the address, so that rows do not share one. A
// new row needs a number of its own.
class FullDisk : public testing::TestWithParam<std::pair<int, DiskRow>> {};

TEST_P(FullDisk, TheRecordingEndsWithEveryEarlierByteAndALine)
{
    const DiskRow& row = GetParam().second;
    const std::string address = Address(150 + GetParam().first);
    TempDir dir;
    const std::string file = dir.File("out");
    RunOptions o;
    // The limit is handed to the program's run and not set here, because it would hold for this
    // whole test process as well.
    o.file_limit = row.limit;
    std::vector<uint8_t> source;
    RunResult r;
    if (row.radio) {
        RadioSimConfig config;
        config.address = address;
        config.identification = BuiltInIdentification();
        config.stream = Mp3();
        RadioSimulator sim(config);
        std::string why;
        ASSERT_TRUE(sim.Start(&why)) << why;
        o.bound_s = kRadioBound;
        r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", "radio", address, "--seconds", "3", "-o", file},
                       dir.File("run"), o);
        sim.Stop();
        // What the radio should have recorded is rebuilt from the sessions the simulator served,
        // so this can only be done after the run. The MMS branch can compare with the served file
        // itself.
        ASSERT_TRUE(ExpectedRecording(config, sim.DataSessions(), &source, &why)) << why;
    } else {
        MmsSimOptions mo;
        mo.address = address;
        mo.file = AsfPath();
        MmsSimServer sim;
        std::string why;
        ASSERT_TRUE(sim.Start(mo, &why)) << why;
        o.bound_s = kMmsBound;
        r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", "mms", "mms://" + address + "/a.asf", "--seconds",
                        "10", "-o", file},
                       dir.File("run"), o);
        sim.WaitFinished(1, 10000);
        sim.Stop();
        source = sim.FileBytes();
    }
    EXPECT_LT(r.seconds, o.bound_s);
    EXPECT_TRUE(Contains(r.err, row.err_line)) << r.err.substr(0, 3000);
    const std::vector<uint8_t> got = ReadAll(file);
    // A write that crosses RLIMIT_FSIZE is cut at the limit and only the next one fails, so the
    // file ends exactly there. A smaller file would mean that bytes already received were thrown
    // away.
    EXPECT_EQ(got.size(), static_cast<size_t>(row.limit)) << "every byte up to the limit is kept";
    EXPECT_TRUE(StartsWith(source, got)) << "the file is the start of the stream";
    EXPECT_EQ(r.status, 1) << "a failed recording, whatever it holds";
    EXPECT_TRUE(Contains(r.out, EndedLine(got.size(), "failed"))) << r.out;
}

// The lambda turns the row's name into the test's name, so names may hold only letters, digits and
// underscores and must differ.
INSTANTIATE_TEST_SUITE_P(
    Matrix, FullDisk,
    testing::Values(std::pair{0, DiskRow{"radio_at_20000_bytes", true, 20000, "Cannot send to output file"}},
                    std::pair{1, DiskRow{"mms_at_3000_bytes", false, 3000, "failed: File too large"}}),
    [](const auto& i) { return std::string(i.param.second.name); });

// A clock the test moves by hand.
class HandClock : public IClock {
public:
    explicit HandClock(time_t t) : m_now(t) {}
    time_t Now() override { return m_now.load(); }
    // Derived from the same value as Now(), so Set() moves both: 60 seconds forward is 60000 ms of
    // boot time.
    int64_t BootTimeMs() override { return static_cast<int64_t>(Now()) * 1000; }
    bool LocalTime(time_t t, struct tm* out) override { return localtime_r(&t, out) != nullptr; }
    // Really sleeps and leaves the clock where it is, so code that waits by sleeping until Now()
    // changes depends on the test calling Set().
    void SleepMs(int ms) override { usleep(static_cast<useconds_t>(ms) * 1000); }
    void Set(time_t t) { m_now.store(t); }

private:
    // Atomic because recording jobs may read the time on other threads while the test sets it.
    std::atomic<time_t> m_now;
};

// In a child of its own, since the file size limit is the whole process's:
// the first schedule runs into the limit, then space is freed (the limit
// raised) and the next schedule records its whole stream.
TEST(FullDiskScheduler, LaterSchedulesStartAndRecordOnceThereIsSpace)
{
    MmsSimOptions mo;
    mo.address = Address(160);
    mo.file = AsfPath();
    TempDir dir;
    const std::string events = dir.File("events");
    constexpr rlim_t kLimit = 3000;
    // The child is forked before the simulator's threads exist, and waits for its start.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // Empties the stdio buffers first, or the child would get a copy of pending output and could
    // print it a second time.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // With its own write end closed, the child's read returns 0 if the parent goes away, and
        // it leaves with 4 instead of waiting forever.
        close(go[1]);
        char c = 0;
        if (read(go[0], &c, 1) != 1 || c != 'g') {
            _exit(4);
        }
        // The signal's default action would end the child at the first write past the limit.
        // Ignored, that write fails with EFBIG and the recorder can deal with it.
        signal(SIGXFSZ, SIG_IGN);  // the child runs the store, not the program: as the program's main does
        // Only the soft limit is lowered. The hard one stays unlimited, so that the soft limit can
        // be raised again below without privileges.
        struct rlimit lim {kLimit, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &lim);
        // 10:00:05 on 9 March 2026 local time (months count from 0), five seconds into the minute
        // of the first schedule. With tm_isdst at -1, mktime works out itself whether summer time
        // applies.
        struct tm when {};
        when.tm_year = 2026 - 1900;
        when.tm_mon = 2;
        when.tm_mday = 9;
        when.tm_hour = 10;
        when.tm_min = 0;
        when.tm_sec = 5;
        when.tm_isdst = -1;
        HandClock clock(mktime(&when));
        FILE* log = fopen(events.c_str(), "w");
        // The store and the recorder factory get pointers to the clock and this signal, so both
        // are declared before the store and outlive it.
        StopSignal stop;
        Settings settings;
        settings.mms_url_template_1 = "mms://" + mo.address + "/a_%02d%02d.asf";
        StoreConfig config;
        config.dir = dir.Path();
        config.clock = &clock;
        config.stop = &stop;
        config.factory = MakeRecorderFactory(&stop);
        config.settings = settings;
        // Without the scheduler's own passes, schedules start only when RunPass() is called below,
        // at times the test chooses.
        config.start_scheduler = false;
        // Writes one line for each job that ended: path, bytes, and 1 unless it failed. This file
        // is how the parent learns the results. It is under the size limit too, which two short
        // lines do not come near.
        config.on_job_event = [log](const JobEvent& e) {
            if (e.kind == JobEvent::kEnded) {
                fprintf(log, "%s %lld %d\n", e.path.c_str(), static_cast<long long>(e.bytes), e.NotFailed() ? 1 : 0);
                fflush(log);
            }
        };
        CScheduleStore store(config);
        store.Load();
        // Takes out whatever Load() brought in, so that only the two schedules below can start and
        // the event file holds just their lines.
        while (store.Count() > 0) {
            store.Remove(0);
        }
        const ScheduleItem first = EveryDay(1, "first", 10, 0);
        const ScheduleItem second = EveryDay(1, "second", 10, 1);
        store.Append(&first);
        store.Append(&second);
        store.RunPass();
        // Waits up to 600 * 50 ms = 30 seconds. The first job must be over before the limit is
        // raised, since the limit holds for the whole process and the job would otherwise find
        // space again.
        for (int i = 0; i < 600 && store.RunningJobs() > 0; ++i) {
            usleep(50000);
        }
        lim.rlim_cur = RLIM_INFINITY;  // space is freed
        setrlimit(RLIMIT_FSIZE, &lim);
        // Moves the clock to 10:01:05, inside the second schedule's minute and past the first
        // one's.
        clock.Set(clock.Now() + 60);
        store.RunPass();
        for (int i = 0; i < 600 && store.RunningJobs() > 0; ++i) {
            usleep(50000);
        }
        fclose(log);
        // _exit skips destructors and exit handlers, so the child does not go on into the copy of
        // the test run that fork() gave it. Exit code 3 tells a failed shutdown from the 4 of a
        // failed start.
        _exit(store.Shutdown(10000) ? 0 : 3);
    }
    ASSERT_GT(pid, 0);
    close(go[0]);
    MmsSimServer sim;
    std::string why;
    const bool started = sim.Start(mo, &why);
    // The child connects to the simulator, so it is let go only once that listens. An 'x' makes it
    // exit at once, and it is sent before the assertion below can leave the test.
    const char c = started ? 'g' : 'x';
    EXPECT_EQ(write(go[1], &c, 1), 1);
    close(go[1]);
    ASSERT_TRUE(started) << why;
    int status = 0;
    // Polls for up to 60 seconds instead of blocking, so a child that hangs cannot hang the test
    // run.
    for (int i = 0; i < 1200 && waitpid(pid, &status, WNOHANG) != pid; ++i) {
        usleep(50000);
    }
    // A child that was already reaped no longer exists and kill() fails. If it still runs, it is
    // killed and reaped here, and its status then shows a signal, which the WIFEXITED check turns
    // into a failure.
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    sim.Stop();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::istringstream lines(ReadText(events));
    std::string path1, path2;
    long long bytes1 = 0, bytes2 = 0;
    int complete1 = -1, complete2 = -1;
    // Lines come in the order the jobs ended, which is the schedules' order because the second
    // starts after the first is over. Fields are split at white space, so the paths must hold
    // none.
    ASSERT_TRUE(static_cast<bool>(lines >> path1 >> bytes1 >> complete1)) << ReadText(events);
    ASSERT_TRUE(static_cast<bool>(lines >> path2 >> bytes2 >> complete2)) << ReadText(events);
    const std::vector<uint8_t> source = sim.FileBytes();
    const std::vector<uint8_t> got1 = ReadAll(path1);
    EXPECT_EQ(complete1, 0);
    EXPECT_EQ(got1.size(), kLimit);
    EXPECT_TRUE(StartsWith(source, got1));
    EXPECT_EQ(complete2, 1);
    EXPECT_TRUE(ReadAll(path2) == source) << "the later schedule recorded the whole stream";
    // The later recording must get a file of its own and not replace the part the first one saved.
    EXPECT_NE(path1, path2);
}

// ---- a stop request --------------------------------------------------------

TEST(StopRequest, RadioFileHoldsEveryByteReceived)
{
    const RadioSimConfig config = LiveRadio(Address(170));
    RadioSimulator sim(config);
    std::string why;
    ASSERT_TRUE(sim.Start(&why)) << why;
    TempDir dir;
    RunOptions o;
    // The stop comes after 2.5 seconds of a recording asked to last 600, so the length cannot be
    // what ended it.
    o.term_after_ms = 2500;
    o.bound_s = 2 + 10;
    const std::string file = dir.File("out.mp3");
    const RunResult r = RunProgram(
        {ProgramBinary(), "--dir", dir.Path(), "record", "radio", config.address, "--seconds", "600", "-o", file},
        dir.File("run"), o);
    sim.Stop();
    EXPECT_NE(r.status, -1) << "ended by the stop request, not killed";
    std::vector<uint8_t> sent;
    ASSERT_TRUE(ExpectedRecording(config, sim.DataSessions(), &sent, &why)) << why;
    const std::vector<uint8_t> got = ReadAll(file);
    EXPECT_FALSE(got.empty());
    EXPECT_TRUE(StartsWith(sent, got));
    // What was sent but not yet read when the stop came is at most one frame.
    EXPECT_LE(sent.size() - got.size(), 65535u + 32u);
    EXPECT_TRUE(Contains(r.out, "recording ended: " + std::to_string(got.size()) + " bytes")) << r.out;
}

TEST(StopRequest, MmsFileHoldsWholePacketsInOrder)
{
    MmsSimOptions mo;
    mo.address = Address(171);
    mo.file = AsfPath();
    mo.pace_ms = 20;
    mo.repeat = 0;
    MmsSimServer sim;
    std::string why;
    ASSERT_TRUE(sim.Start(mo, &why)) << why;
    TempDir dir;
    RunOptions o;
    o.term_after_ms = 2500;
    o.bound_s = 2 + 10;
    const std::string file = dir.File("out.asf");
    const RunResult r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", "mms", "mms://" + mo.address + "/a.asf",
                                    "--seconds", "600", "-o", file},
                                   dir.File("run"), o);
    sim.WaitFinished(1, 10000);
    sim.Stop();
    EXPECT_NE(r.status, -1);
    const std::vector<uint8_t> got = ReadAll(file);
    const auto& f = sim.FileBytes();
    const size_t header = sim.HeaderSize();
    const size_t len = sim.PacketLength();
    ASSERT_GT(got.size(), header);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(header), f.begin()));
    // After the header the file must divide evenly into packets. The loop below relies on this, or
    // its last comparison would run past the end of got.
    ASSERT_EQ((got.size() - header) % len, 0u) << "a packet was cut";
    for (size_t i = 0; header + i * len < got.size(); ++i) {
        // The server may send its file more than once, so the position wraps round: in a file of
        // 100 packets, recorded packet 102 is compared with packet 2.
        const size_t at = header + (i % sim.PacketCount()) * len;
        ASSERT_TRUE(std::equal(got.begin() + static_cast<long>(header + i * len),
                               got.begin() + static_cast<long>(header + (i + 1) * len), f.begin() + static_cast<long>(at)))
            << "packet " << i;
    }
    // Every packet the server sent before it saw the close is there.
    const auto reports = sim.Reports();
    ASSERT_EQ(reports.size(), 1u);
    // The one extra packet allows for the one that was on its way when the client closed.
    EXPECT_LE(static_cast<size_t>(reports[0].packets_sent), (got.size() - header) / len + 1);
    EXPECT_TRUE(Contains(r.out, "recording ended: " + std::to_string(got.size()) + " bytes")) << r.out;
}

// ---- hostile radio servers -------------------------------------------------

std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload, int length_field)
{
    // A frame is a 32-byte header followed by the payload. The header starts with four 0x0F bytes
    // and holds the length at 18 and 19, low byte first: 1000 is 0xE8, 0x03. The length is a
    // separate argument so that a row can announce more than it sends.
    std::vector<uint8_t> f(32 + payload.size(), 0);
    f[0] = f[1] = f[2] = f[3] = 0x0F;
    f[18] = static_cast<uint8_t>(length_field);
    f[19] = static_cast<uint8_t>(length_field >> 8);
    std::copy(payload.begin(), payload.end(), f.begin() + 32);
    return f;
}

// Copies without a range check, so from + n must lie within the MP3 data. The rows go up to 2 *
// 65535 = 131070, which the size assertion in the test covers.
std::vector<uint8_t> Mp3Slice(size_t from, size_t n)
{
    const auto& m = Mp3();
    return std::vector<uint8_t>(m.begin() + static_cast<long>(from), m.begin() + static_cast<long>(from + n));
}

struct HostileRadioRow {
    const char* name;
    // Fills both what the data server plays and what the file must hold afterwards. The two are
    // cut from the same MP3 data, so the expected bytes are exact.
    std::function<void(std::vector<uint8_t>* script, std::vector<uint8_t>* expected)> make;
};

void PrintTo(const HostileRadioRow& r, std::ostream* os) { *os << r.name; }

class HostileRadio : public testing::TestWithParam<std::pair<int, HostileRadioRow>> {};

// A control server that answers every request block with a 300-byte reply,
// and a data server that plays the script on its first connection and closes
// every later one at once.
TEST_P(HostileRadio, EndsWithWhatItHad)
{
    const HostileRadioRow& row = GetParam().second;
    ASSERT_GE(Mp3().size(), 200000u);
    std::vector<uint8_t> script, expected;
    row.make(&script, &expected);
    const std::string address = Address(175 + GetParam().first);
    ScriptServer control, data;
    ASSERT_TRUE(control.Start(address, 5056, [](int fd, int, const std::atomic<bool>& stop) {
        uint8_t request[288];
        uint8_t reply[300] = {};
        // Only the marks at 20 and 36 are set and the rest stays zero. The same reply serves each
        // request, whatever was asked.
        reply[20] = 1;
        memcpy(reply + 36, "OK", 2);
        // A short read means that the client closed or the server is stopping, and it ends the
        // connection.
        while (ScriptServer::ReadSome(fd, request, sizeof request, stop) == sizeof request) {
            if (!ScriptServer::SendAll(fd, reply, sizeof reply, stop)) {
                return;
            }
        }
    }));
    ASSERT_TRUE(data.Start(address, 5057, [&script](int fd, int index, const std::atomic<bool>& stop) {
        uint8_t request[288];
        // Later connections get nothing, so a client that reconnects cannot add to the file and
        // the expected bytes come from the first connection alone.
        if (index > 0 || ScriptServer::ReadSome(fd, request, sizeof request, stop) != sizeof request) {
            return;
        }
        const uint8_t answer[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // the packet_r answer, dropped by the client
        ScriptServer::SendAll(fd, answer, sizeof answer, stop);
        usleep(100000);  // so that the answer arrives on its own
        ScriptServer::SendAll(fd, script.data(), script.size(), stop);
        // Closes only the sending side, so the client reads the script to its end and then sees
        // the end of the stream. Closing the socket with unread input could reset the connection
        // and lose script bytes the client had not read yet.
        shutdown(fd, SHUT_WR);
        ScriptServer::Drain(fd, stop);
    }));
    TempDir dir;
    RunOptions o;
    o.bound_s = kRadioBound;
    const std::string file = dir.File("out.mp3");
    const RunResult r = RunProgram(
        {ProgramBinary(), "--dir", dir.Path(), "record", "radio", address, "--seconds", "3", "-o", file},
        dir.File("run"), o);
    control.Stop();
    data.Stop();
    EXPECT_NE(r.status, -1) << "killed, or died of a signal:\n" << r.err.substr(0, 2000);
    EXPECT_LT(r.seconds, o.bound_s);
    const std::vector<uint8_t> got = ReadAll(file);
    EXPECT_TRUE(got == expected) << "file " << got.size() << " bytes, expected " << expected.size();
    EXPECT_TRUE(Contains(r.out, "recording ended: " + std::to_string(got.size()) + " bytes")) << r.out;
}

const std::pair<int, HostileRadioRow> kHostileRadio[] = {
    {0, {"two_frames_of_the_largest_length",
         [](std::vector<uint8_t>* s, std::vector<uint8_t>* e) {
             *e = Mp3Slice(0, 2 * 65535);
             // 65535 is the most a 16-bit length can say. The file must hold both payloads joined,
             // 131070 bytes, with no header bytes between them.
             auto a = Frame(Mp3Slice(0, 65535), 65535), b = Frame(Mp3Slice(65535, 65535), 65535);
             s->insert(s->end(), a.begin(), a.end());
             s->insert(s->end(), b.begin(), b.end());
         }}},
    {1, {"length_beyond_what_is_sent",
         [](std::vector<uint8_t>* s, std::vector<uint8_t>* e) {
             *e = Mp3Slice(0, 1000 + 500);
             // The second header announces 65535 bytes but the stream ends after 500. Those 500
             // are still kept, which makes 1500 in the file.
             auto a = Frame(Mp3Slice(0, 1000), 1000), b = Frame(Mp3Slice(1000, 500), 65535);
             s->insert(s->end(), a.begin(), a.end());
             s->insert(s->end(), b.begin(), b.end());
         }}},
    {2, {"header_cut_short",
         [](std::vector<uint8_t>* s, std::vector<uint8_t>* e) {
             *e = Mp3Slice(0, 1000);
             auto a = Frame(Mp3Slice(0, 1000), 1000), b = Frame(Mp3Slice(1000, 100), 100);
             s->insert(s->end(), a.begin(), a.end());
             // Sends 31 of the 32 header bytes, so the second frame never becomes readable and the
             // file ends with the first payload.
             s->insert(s->end(), b.begin(), b.begin() + 31);
         }}},
    {3, {"wrong_magic_after_data",
         [](std::vector<uint8_t>* s, std::vector<uint8_t>* e) {
             *e = Mp3Slice(0, 1000);
             auto a = Frame(Mp3Slice(0, 1000), 1000), b = Frame(Mp3Slice(1000, 100), 100);
             // One wrong byte of the four is enough to reject the frame. Its 100 payload bytes are
             // good MP3 data, so finding them in the file would show that the mark was not
             // checked.
             b[3] = 0x0E;
             s->insert(s->end(), a.begin(), a.end());
             s->insert(s->end(), b.begin(), b.end());
         }}},
    {4, {"preamble_only_in_the_last_four_bytes",
         [](std::vector<uint8_t>* s, std::vector<uint8_t>* e) {
             // The first payload ends on a preamble, which does not count; the next one holds the stream.
             std::vector<uint8_t> first(100, 0x11);
             const uint8_t preamble[4] = {0xFF, 0xFB, 0x94, 0x64};
             // Puts the preamble at 96 to 99, the very end of the payload. The file must start
             // with the second frame's data and hold none of these 100 bytes.
             memcpy(first.data() + 96, preamble, 4);
             *e = Mp3Slice(0, 4000);
             auto a = Frame(first, 100), b = Frame(Mp3Slice(0, 4000), 4000);
             s->insert(s->end(), a.begin(), a.end());
             s->insert(s->end(), b.begin(), b.end());
         }}},
    {5, {"junk_before_the_preamble",
         [](std::vector<uint8_t>* s, std::vector<uint8_t>* e) {
             // The payload is 777 + 3000 = 3777 bytes, and the file must start at the preamble
             // inside it, not at the start of the payload.
             std::vector<uint8_t> p(777, 0x00);
             const auto m = Mp3Slice(0, 3000);
             p.insert(p.end(), m.begin(), m.end());
             *e = m;
             auto a = Frame(p, static_cast<int>(p.size()));
             s->insert(s->end(), a.begin(), a.end());
         }}},
};

INSTANTIATE_TEST_SUITE_P(Matrix, HostileRadio, testing::ValuesIn(kHostileRadio),
                         [](const auto& i) { return std::string(i.param.second.name); });

// ---- hostile MMS servers ----------------------------------------------------

// A server's side of a whole recording, captured once from the simulator.
std::vector<uint8_t> Transcript() { return ReadAll(std::string(RELIABILITY_SOURCE_DIR) + "/../../fuzz/corpus/fuzz_mms_session/normal"); }

size_t Find(const std::vector<uint8_t>& b, const uint8_t* what, size_t n)
{
    // Written as i + n <= size because size - n would wrap to a huge value when the data is
    // shorter than the pattern. No match gives npos, which callers must check before they add to
    // it.
    for (size_t i = 0; i + n <= b.size(); ++i) {
        if (memcmp(b.data() + i, what, n) == 0) {
            return i;
        }
    }
    return std::string::npos;
}

// Overwrites four bytes in place, lowest first, and leaves the length alone, so at + 4 must not
// pass the end. Two calls side by side set a 64-bit field.
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Says how much of the reference recording must be left in the file, and with that also the exit
// code the test expects.
enum class Kept { kNothing, kHeader, kAll };

size_t CountDifferences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Compares only the part both have and ignores a difference in length, so callers check the
    // sizes themselves.
    size_t n = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        n += a[i] != b[i] ? 1 : 0;
    }
    return n;
}

struct HostileMmsRow {
    const char* name;
    std::function<void(std::vector<uint8_t>*)> patch;
    Kept kept;  // of what the untouched transcript gives: nothing, its header, or all of it
    const char* ended;
};

void PrintTo(const HostileMmsRow& r, std::ostream* os) { *os << r.name; }

class HostileMms : public testing::TestWithParam<std::pair<int, HostileMmsRow>> {};

RunResult RecordFromScript(const std::vector<uint8_t>& script, const std::string& address, const TempDir& dir,
                           const std::string& file)
{
    ScriptServer server;
    // Sends the whole transcript without waiting for requests. The client finds each answer
    // already there, and the patched bytes always come at the same place in the stream.
    if (!server.Start(address, 1755, [&script](int fd, int, const std::atomic<bool>& stop) {
            ScriptServer::SendAll(fd, script.data(), script.size(), stop);
            shutdown(fd, SHUT_WR);
            ScriptServer::Drain(fd, stop);
        })) {
        // A server that cannot start gives an empty result, and the checks on the program's output
        // then fail in the test.
        return {};
    }
    RunOptions o;
    o.bound_s = kMmsBound;
    RunResult r = RunProgram({ProgramBinary(), "--dir", dir.Path(), "record", "mms", "mms://" + address + "/x.asf",
                              "--seconds", "10", "-o", file},
                             dir.File("run-" + std::to_string(script.size())), o);
    server.Stop();
    return r;
}

TEST_P(HostileMms, EndsWithWhatItHad)
{
    const HostileMmsRow& row = GetParam().second;
    const std::vector<uint8_t> plain = Transcript();
    ASSERT_GT(plain.size(), 1000u);
    const std::string address = Address(185 + GetParam().first);
    TempDir dir;
    // Records the untouched transcript first, so the patched run is compared with what this same
    // program makes of good input. Both runs can use one address because the helper stops its
    // server before it returns.
    const RunResult base = RecordFromScript(plain, address, dir, dir.File("plain.asf"));
    ASSERT_EQ(base.status, 0) << base.err;
    const std::vector<uint8_t> reference = ReadAll(dir.File("plain.asf"));
    ASSERT_FALSE(reference.empty());

    std::vector<uint8_t> script = plain;
    row.patch(&script);
    const std::string file = dir.File("out.asf");
    const RunResult r = RecordFromScript(script, address, dir, file);
    EXPECT_NE(r.status, -1) << "killed, or died of a signal:\n" << r.err.substr(0, 2000);
    EXPECT_LT(r.seconds, kMmsBound);
    const std::vector<uint8_t> got = ReadAll(file);
    // The header as the server sent it: the Header Object and the Data Object's first 50 bytes.
    uint64_t header = 0;
    // Reads the Header Object's 64-bit size, stored lowest byte first after its 16-byte GUID,
    // starting from the highest byte.
    for (int i = 7; i >= 0; --i) {
        header = header << 8 | reference[16 + i];
    }
    header += 50;
    // There must be media after the header, or keeping the header and keeping everything could not
    // be told apart.
    ASSERT_LT(header, reference.size());
    const size_t kept = row.kept == Kept::kNothing ? 0 : row.kept == Kept::kHeader ? header : reference.size();
    ASSERT_EQ(got.size(), kept);
    if (row.kept == Kept::kAll) {
        EXPECT_TRUE(got == reference);
    } else if (row.kept == Kept::kHeader) {
        // The header as it came, patch included.
        EXPECT_EQ(CountDifferences(got, reference), CountDifferences(script, plain)) << "only the patched bytes differ";
    }
    EXPECT_TRUE(Contains(r.out, "recording ended: " + std::to_string(got.size()) + " bytes, " + row.ended + "\n"))
        << r.out;
    // The stream that breaks off with its media kept misses the rest of its time: partial.
    EXPECT_EQ(r.status, row.kept == Kept::kAll ? 3 : 1) << "exit 3 when partial, 1 without media";
}

// Each patch changes one size or cuts the end, and the rest of the transcript stays good. The last
// row drops 7 bytes of the final message and still keeps the whole reference, so that message adds
// nothing to the file.
const std::pair<int, HostileMmsRow> kHostileMms[] = {
    {0, {"first_message_length_at_the_limit", [](std::vector<uint8_t>* s) { Put32(s, 8, 0xFFFFFFFF); }, Kept::kNothing, "failed"}},
    {1, {"packet_length_far_beyond_the_buffer",
         [](std::vector<uint8_t>* s) {
             const size_t at = Find(*s, kAsfFilePropertiesGuid, 16);
             // A failed ASSERT returns from the lambda only. The test then goes on with an
             // unpatched script but is already marked as failed.
             ASSERT_NE(at, std::string::npos);
             // The smallest and largest packet size stand next to each other here. Both are set
             // alike, so the header does not contradict itself and the size alone is what is
             // refused.
             Put32(s, at + 92, 0xFFFFFFFF);
             Put32(s, at + 96, 0xFFFFFFFF);
         },
         Kept::kHeader, "failed"}},
    {2, {"packet_length_zero",
         [](std::vector<uint8_t>* s) {
             const size_t at = Find(*s, kAsfFilePropertiesGuid, 16);
             ASSERT_NE(at, std::string::npos);
             // A packet length of zero would never move a reader forward. The run ends with only
             // the header and the words "nothing received", and the exit code is 1 as for a
             // failure.
             Put32(s, at + 92, 0);
             Put32(s, at + 96, 0);
         },
         Kept::kHeader, "nothing received"}},
    {3, {"header_object_size_at_the_limit",
         [](std::vector<uint8_t>* s) {
             const uint8_t guid[4] = {0x30, 0x26, 0xB2, 0x75};
             const size_t at = Find(*s, guid, 4);
             ASSERT_NE(at, std::string::npos);
             // The two halves make 2^64 - 1, so adding even one byte to this size wraps to zero.
             // Nothing may be written, not even the header.
             Put32(s, at + 16, 0xFFFFFFFF);
             Put32(s, at + 20, 0xFFFFFFFF);
         },
         Kept::kNothing, "failed"}},
    {4, {"stream_object_size_zero",
         [](std::vector<uint8_t>* s) {
             const size_t at = Find(*s, kAsfStreamPropertiesGuid, 16);
             ASSERT_NE(at, std::string::npos);
             // A walk through the header's objects that steps by their size would stay on this one
             // forever. The time limit in the test would show such a loop.
             Put32(s, at + 16, 0);
             Put32(s, at + 20, 0);
         },
         Kept::kHeader, "failed"}},
    {5, {"cut_inside_the_last_message", [](std::vector<uint8_t>* s) { s->resize(s->size() - 7); }, Kept::kAll, "partial"}},
};

// Takes the rows' numbers from the table, and they give the addresses from 185 up. Both runs of a
// row use its one address.
INSTANTIATE_TEST_SUITE_P(Matrix, HostileMms, testing::ValuesIn(kHostileMms),
                         [](const auto& i) { return std::string(i.param.second.name); });

}  // namespace
