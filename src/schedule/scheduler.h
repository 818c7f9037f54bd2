#pragma once

#include "missed_time.h"
#include "recording_job.h"
#include "runnable.h"
#include "store_config.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CJobHost;
class CScheduleList;
class CSettingsSource;

// The scheduler: a pass a second over the list, starting the due entries'
// jobs, the late starts and catch-ups of missed time, and the retries of
// failed on-demand programmes.
class CScheduler : public IRunnable {
public:
    CScheduler(const StoreConfig& config, CSettingsSource& settings, CScheduleList& list, CJobHost& host);
    CScheduler(const CScheduler&) = delete;
    CScheduler& operator=(const CScheduler&) = delete;

    // A pass a second until the stop request.
    void Run() override;
    // One pass at the clock's current time.
    void RunPass();
    // After the list's first read: notes when the program last ran in the
    // folder and, unless the store is read only, plans the missed time since.
    void Loaded();
    // Starts the thread of Run, once; gives true once it runs. Never after Stop.
    bool Start();
    bool Started() const { return m_started; }
    // What the plan at Loaded gave.
    MissedTimePlan MissedAtLoad();
    // Starts nothing more and waits for the thread of Run to end.
    void Stop();
    // A job this scheduler started has ended: its entry is idle again (kept
    // from a restart in the minute when it ended complete there), its
    // catch-up's server free, and a failed on-demand programme queued again.
    void JobEnded(const JobOrder& order, const RecordingOutcome& outcome);

private:
    // An on-demand programme to fetch, and the earliest time to start it.
    struct CatchUp {
        JobOrder order;
        time_t not_before = 0;
    };

    // False when the job's thread could not be started; its entry is idle again.
    bool StartJobLocked(const JobOrder& order);
    void StartDueLocked(const struct tm& local, int64_t minute, int* not_started);
    // Where the time since the last pass was missed (the first pass, or a
    // gap): plans it, queues its catch-ups and starts its late programmes.
    // Gives the lines of what is left missed while running.
    std::vector<std::string> TakeMissedTimeLocked(time_t now, int64_t boot_ms, int64_t minute, int* not_started);
    void QueueCatchUpLocked(const JobOrder& order, time_t not_before);
    // Starts the catch-ups that are due, one at a time per server host.
    void StartCatchUpsLocked(time_t now, int64_t minute, int* not_started);
    void NoteRunning();
    // Whether the item's built-in server did not answer today and its source
    // is still that one: tried once a day.
    bool SilentTodayLocked(const ScheduleItem& item, const struct tm& local);

    const StoreConfig& m_config;
    CSettingsSource& m_settings;
    CScheduleList& m_list;
    CJobHost& m_host;
    IClock& m_clock;
    const StopSignal& m_stop;
    std::mutex m_lock;
    bool m_quit = false;
    bool m_started = false;
    std::unique_ptr<CThreadRunner> m_thread;
    bool m_last_run_known = false;
    time_t m_last_run = 0;              // as found by Loaded, before the scheduler ran
    int64_t m_last_run_written = INT64_MIN;  // epoch minute of the last write
    MissedTimePlan m_missed_at_load;
    std::vector<CatchUp> m_catch_ups;     // oldest programme first
    std::set<std::string> m_busy_hosts;  // of running catch-ups
    std::map<std::string, std::string> m_silent_today;  // programme key: the source that did not answer
    bool m_passed = false;               // a pass has been made
    time_t m_last_pass = 0;              // wall clock of the last pass
    int64_t m_last_pass_boot_ms = 0;
};
