#pragma once

// A store on a clock the test moves by hand: its scratch folder, fake
// recorders that do what the test tells them, its jobs on threads the test
// joins, and the events and problem lines it gave.

#include "schedule_store.h"
#include "support/temp_dir.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace test_support {

// Seconds since the epoch of a UTC date; FakeClock shows it as local time.
time_t Utc(int year, int month, int day, int hour, int minute, int second = 0);

// Local time is UTC here, so tests do not depend on the machine's zone.
class FakeClock : public IClock {
public:
    explicit FakeClock(time_t start = 0) : now(start) {}
    time_t Now() override { return now.load(); }
    int64_t BootTimeMs() override { return static_cast<int64_t>(Now()) * 1000; }
    bool LocalTime(time_t t, struct tm* out) override;
    // Moves the clock by advance_per_sleep, after real_sleep_ms of real time.
    void SleepMs(int) override;

    std::atomic<time_t> now;
    std::atomic<bool> local_fails{false};
    std::atomic<int> advance_per_sleep{0};
    std::atomic<int> real_sleep_ms{0};
    std::atomic<int> sleeps{0};
};

struct RecordCall {
    int32_t type;
    std::string source;
    int64_t seconds;
    std::string path;
    struct stat file;       // of the descriptor given (st_ino 0 when it was not open)
    bool locked_elsewhere;  // another open of path could not take the lock
    std::string renamed = {};       // what set_extension gave, when the script asked for an extension
    bool renamed_locked = false;    // the same lock test on the renamed file
    WriteLimits limits = {};        // what the file was given
};

// What the fake recorders did, and what they are to do.
struct RecorderScript {
    std::mutex lock;
    std::vector<RecordCall> calls;
    std::string write;             // bytes each recording writes into its file
    int result = 0;                // what Record gives
    RecordingOutcome::Status status = RecordingOutcome::Status::kComplete;  // when result is 0
    int sleep_ms = 0;              // how long a recording lasts
    const StopSignal* wait_for = nullptr;  // when set, a recording lasts until it fires (bounded)
    std::string extension;  // when set, each recording asks for it through set_extension first

    std::vector<RecordCall> Calls()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
};

class FakeRecorder : public IRecorder {
public:
    FakeRecorder(RecorderScript* script, int32_t type) : m_script(script), m_type(type) {}
    using IRecorder::RecordFor;
    RecordingOutcome RecordFor(const char* source, int64_t seconds, RecordingFile file) override;

private:
    RecorderScript* m_script;
    int32_t m_type;
};

RecorderFactory FakeFactory(RecorderScript* script);

// Starts each job on a std::thread the test joins, so a test knows when every
// job of a pass has ended.
class JobThreads {
public:
    ~JobThreads() { JoinAll(); }
    std::function<int(IRunnable*)> Starter();
    // Joins the threads started so far; gives how many.
    int JoinAll();

private:
    std::mutex m_lock;
    std::vector<std::thread> m_threads;
};

// The store of a test: made from Config() and loaded at the first Store().
class StoreRig {
public:
    StoreRig() = default;
    StoreRig(const StoreRig&) = delete;
    StoreRig& operator=(const StoreRig&) = delete;
    virtual ~StoreRig() = default;

    // The folder, the clock, the stop, settings, factory (FakeFactory of
    // script when unset), jobs on threads, no scheduler thread, and the
    // events and problems kept here.
    StoreConfig Config();
    CScheduleStore& Store();
    // Ends the store, waiting for its jobs, and makes and loads a new one.
    CScheduleStore& Reopen();
    // One pass at time t; gives the number of jobs it started, all ended.
    int PassAt(time_t t);
    std::string Cfg() const { return dir.File("MmsScheduler.cfg"); }

    std::vector<JobEvent> Events();
    int EndedJobs();
    std::vector<std::string> Problems();
    std::string ProblemText();  // each line and a newline
    void Forget();  // the events and problems kept so far

    TempDir dir;
    FakeClock clock;
    StopSignal stop;
    Settings settings;
    std::string settings_file;  // when set, the store follows it
    std::atomic<bool> servers_answer{true};  // what every server probe gives
    RecorderScript script;
    RecorderFactory factory;
    JobThreads threads;

private:
    std::mutex m_lock;
    std::vector<JobEvent> m_events;
    std::vector<std::string> m_problems;
    std::unique_ptr<CScheduleStore> m_store;  // last: it ends before the threads its jobs ran on
};

}  // namespace test_support
