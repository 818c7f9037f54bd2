#pragma once

#include "clock.h"
#include "files.h"
#include "missed_recordings.h"
#include "missed_time.h"
#include "recorder.h"
#include "recording_job.h"
#include "runnable.h"
#include "schedule_file.h"
#include "schedule_item.h"
#include "settings.h"
#include "stop_signal.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct StoreConfig {
    std::string dir = ".";  // holds the cfg file and the recordings
    IClock* clock = nullptr;          // null: the system clock
    const StopSignal* stop = nullptr;  // null: the process's stop request
    RecorderFactory factory;          // empty: no recorder for any type
    Settings settings;
    // Called on the jobs' threads, never under the store's lock.
    std::function<void(const JobEvent&)> on_job_event;
    // What went wrong in a load, a save, the scheduler or a job: one line
    // each, without the program's name. Called on the thread it happened on,
    // never under the store's lock. Empty: the lines are dropped.
    std::function<void(const std::string&)> on_problem;
    // Starts a thread for a runnable; 0 or -1. Empty: a detached CThreadRunner.
    std::function<int(IRunnable*)> start_thread;
    bool start_scheduler = true;  // Load starts the scheduler thread
    bool read_only = false;       // Load never writes, renames or removes a file
};

// The ordered list of schedules, its one lock, its file, and the scheduler
// (its Run). Records never move while they are in the list.
class CScheduleStore : public IRunnable, private IJobHost {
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
    // One edit of the file, each as a whole step: take the edit lock, read
    // the file again (the list in memory then shows it), make the one change,
    // write the file and let the lock go. Each gives 1 when done, 0 when
    // refused or not written (the reason goes to on_problem), or -1 when the
    // entry at index no longer holds expected (recording aside): nothing is
    // written and the list shows the file as it is.
    int EditAppend(const ScheduleItem& item);
    int EditReplace(int index, const ScheduleItem& expected, const ScheduleItem& item);
    int EditRemove(int index, const ScheduleItem& expected);
    // Loads the file again when another editor has replaced it since the
    // store last read or wrote it; the scheduler's pass calls it. A file that
    // cannot be used is reported once and the list stays as it is.
    void FollowFile();
    // Grows with every change of the list or of an entry's recording mark,
    // so a front end can tell when to draw the list again.
    int64_t Generation();

    // The scheduler: a pass a second until the stop request.
    void Run() override;
    // One pass at the clock's current time.
    void RunPass();
    bool SchedulerStarted() const { return m_scheduler_started; }
    // Starts the scheduler of a store loaded without one (a window that takes
    // over the recording from a scheduler that has ended). Called from the
    // thread that loaded the store; gives true once the scheduler runs.
    bool StartScheduler();
    // What became of the enabled schedules that came due between the time
    // the program was last running in this folder and the Load: caught up,
    // started late or missed. The scheduler's first pass plans the same.
    MissedTimePlan MissedRecordings();
    // Stops the scheduler thread and waits up to wait_ms for running jobs.
    // Gives true when no job is left running.
    bool Shutdown(int wait_ms);
    int RunningJobs();

    static void DefaultEntries(std::vector<ScheduleItem>* out);

private:
    // The one change of an edit, made on the list as the file holds it: 1,
    // 0 refused (with the reason) or -1 (the entry is not the expected one).
    using EditChange = std::function<int(std::string* problem)>;
    int Edit(const EditChange& change);
    void ChangedLocked() { ++m_generation; }
    // What a job asks of the store, each step under the lock.
    bool Prepare(const JobOrder& order, int year, int month, int day, JobPlan* plan, std::string* problem) override;
    std::unique_ptr<IRecorder> MakeRecorder(int32_t type) override;
    std::string RenameOutput(const JobPlan& plan, const std::string& name, const std::string& extension,
                             std::string* problem) override;
    // A type-3 entry's URL filled for the date; false with *problem when the
    // record holds no URL that may be recorded.
    bool WebSourceLocked(const ScheduleItem& item, int month, int day, std::string* source, std::string* problem);
    void Announce(const JobEvent& event) override;
    void Report(const std::string& problem) override;
    void Ended(const JobOrder& order, const std::string& name, const RecordingOutcome& outcome) override;

    // Gives "" or the problem, which the caller reports once the lock is free.
    std::string SaveLocked();
    std::string LoadLocked(bool read_only);
    // Reads the file again under the edit lock and takes it as the list;
    // "" or the problem.
    std::string ReadAgainLocked();
    // Takes a list read from the file. An entry a running job holds, or one
    // that ended complete in this minute, goes on as the first entry of the
    // new list with its title and type; when there is none, a running one is
    // kept aside until its job ends.
    void AdoptLocked(const std::vector<ScheduleItem>& items);
    bool IsEntryLocked(int index, const ScheduleItem& expected) const;
    void NoteFileLocked();
    void AppendLocked(const ScheduleItem& item);
    bool StartJobLocked(const JobOrder& order);
    void NoteRunning();
    // Where the time since the last pass was missed (the first pass, or a
    // gap): plans it, queues its catch-ups and starts its late programmes.
    // Gives the lines of what is left missed while running.
    std::vector<std::string> TakeMissedTimeLocked(time_t now, int64_t boot_ms, int64_t minute, int* not_started);
    std::vector<ScheduleItem> ItemsLocked() const;
    void QueueCatchUpLocked(const JobOrder& order, time_t not_before);
    // Starts the catch-ups that are due, one at a time per server host.
    void StartCatchUpsLocked(time_t now, int64_t minute, int* not_started);
    // The radio address or the filled URL of an item for a date; "" for a type with none.
    std::string SourceOf(const ScheduleItem& item, int month, int day) const;
    void PlanMissedTimeAtLoad();

    // An on-demand programme to fetch, and the earliest time to start it.
    struct CatchUp {
        JobOrder order;
        time_t not_before = 0;
    };

    StoreConfig m_config;
    IClock* m_clock;
    const StopSignal* m_stop;
    std::mutex m_lock;
    std::condition_variable m_jobs_done;
    std::vector<std::unique_ptr<ScheduleEntry>> m_entries;
    // Entries no longer in the list whose jobs still run; freed as they end.
    std::vector<std::unique_ptr<ScheduleEntry>> m_retired;
    FileStamp m_file_stamp;       // of the file as last read or written
    std::optional<FileStamp> m_reported_stamp;  // of a file that could not be followed, once reported
    int64_t m_generation = 0;
    std::set<std::string> m_held_names;  // output files of running jobs
    int m_running_jobs = 0;
    bool m_quit = false;
    bool m_scheduler_started = false;
    bool m_last_run_known = false;
    time_t m_last_run = 0;              // as found by Load, before the scheduler ran
    int64_t m_last_run_written = INT64_MIN;  // epoch minute of the last write
    std::string m_file_kept_because;  // set by Load: the file is never replaced
    bool m_wants_writer = false;      // Load's first read found work for a writer
    std::unique_ptr<CThreadRunner> m_scheduler;
    MissedTimePlan m_missed_at_load;
    std::vector<CatchUp> m_catch_ups;     // oldest programme first
    std::set<std::string> m_busy_hosts;  // of running catch-ups
    bool m_passed = false;               // the scheduler has made a pass
    time_t m_last_pass = 0;              // wall clock of the last pass
    int64_t m_last_pass_boot_ms = 0;
};
