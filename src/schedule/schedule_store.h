#pragma once

#include "clock.h"
#include "missed_recordings.h"
#include "recorder.h"
#include "runnable.h"
#include "schedule_item.h"
#include "settings.h"
#include "stop_signal.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

constexpr const char* kConfigFileName = "MmsScheduler.cfg";
constexpr uint32_t kConfigMagic = 0xAEBEBEBA;
constexpr uint32_t kConfigVersion = 1;
constexpr size_t kConfigHeaderSize = 88;

// What a recording job tells the front end (the headless mode prints it).
struct JobEvent {
    enum Kind { kStarted, kEnded } kind = kStarted;
    std::string title;  // UTF-8
    int32_t type = 0;
    std::string path;   // as opened, inside the working directory
    int64_t bytes = 0;  // size of the file when the job ended
    bool complete = false;
};

struct StoreConfig {
    std::string dir = ".";  // holds the cfg file and the recordings
    IClock* clock = nullptr;          // null: the system clock
    const StopSignal* stop = nullptr;  // null: the process's stop request
    RecorderFactory factory;          // empty: no recorder for any type
    Settings settings;
    std::function<void(const JobEvent&)> on_job_event;
    // Starts a thread for a runnable; 0 or -1. Empty: a detached CThreadRunner.
    std::function<int(IRunnable*)> start_thread;
    bool start_scheduler = true;  // Load starts the scheduler thread
    bool read_only = false;       // Load never writes, renames or removes a file
};

// The ordered list of schedules, its one lock, its file, and the scheduler
// (its Run). Records never move while they are in the list.
class CScheduleStore : public IRunnable {
public:
    explicit CScheduleStore(StoreConfig config);
    // Stops the scheduler and waits for every running job to end.
    ~CScheduleStore() override;
    CScheduleStore(const CScheduleStore&) = delete;
    CScheduleStore& operator=(const CScheduleStore&) = delete;

    int Count();
    ScheduleItem At(int index);  // all zero for an index out of range
    int Append(const ScheduleItem* item);
    int Replace(int index, const ScheduleItem* item);
    int Remove(int index);
    int Save();
    int Load();

    // The scheduler: a pass a second until the stop request.
    void Run() override;
    // One pass at the clock's current time.
    void RunPass();
    bool SchedulerStarted() const { return m_scheduler_started; }
    // The enabled schedules that came due between the time the program was
    // last running in this folder (as Load found it) and now.
    std::vector<MissedRecording> MissedRecordings();
    // Stops the scheduler thread and waits up to wait_ms for running jobs.
    // Gives true when no job is left running.
    bool Shutdown(int wait_ms);
    int RunningJobs();

    static void DefaultEntries(std::vector<ScheduleItem>* out);

private:
    friend class CRecordingJob;
    struct Entry {
        ScheduleItem item;
        int64_t completed_minute = INT64_MIN;  // epoch minute of a job that ended complete
    };

    int SaveLocked();
    void LoadLocked();
    void AppendLocked(const ScheduleItem& item);
    bool IsDue(const Entry& entry, const struct tm& local, int64_t minute) const;
    void StartJobLocked(Entry* entry, int64_t minute);
    void NoteRunning();
    void JobEnded(Entry* entry, const std::string& name, int64_t minute, bool complete);
    std::string Path(const char* name) const;

    StoreConfig m_config;
    IClock* m_clock;
    const StopSignal* m_stop;
    std::mutex m_lock;
    std::condition_variable m_jobs_done;
    std::vector<std::unique_ptr<Entry>> m_entries;
    std::set<std::string> m_held_names;  // output files of running jobs
    int m_running_jobs = 0;
    bool m_quit = false;
    bool m_scheduler_started = false;
    bool m_last_run_known = false;
    time_t m_last_run = 0;              // as found by Load, before the scheduler ran
    int64_t m_last_run_written = INT64_MIN;  // epoch minute of the last write
    bool m_file_unreadable = false;  // Load could not read the file: never replace it
    std::unique_ptr<CThreadRunner> m_scheduler;
};
