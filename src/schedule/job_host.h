#pragma once

#include "recording_job.h"
#include "store_config.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CScheduleList;
class CSettingsSource;

// Starts the recording jobs and serves them: their sources, recorders and
// output files (claimed, renamed and released under its lock, so that no two
// running jobs write one name). The host outlives its jobs.
class CJobHost : public IJobHost {
public:
    // The scheduler's part of a job's end; called on the job's thread after
    // its output name is free, never under the host's lock.
    using EndedHook = std::function<void(const JobOrder& order, const RecordingOutcome& outcome)>;
    CJobHost(const StoreConfig& config, const CSettingsSource& settings, CScheduleList& list, EndedHook ended);
    CJobHost(const CJobHost&) = delete;
    CJobHost& operator=(const CJobHost&) = delete;

    // Starts the order's job on a thread of its own; false when the thread
    // could not be started (the job is then gone).
    bool Start(const JobOrder& order);
    // Waits until no job runs, up to wait_ms (below 0: for ever). Gives true
    // when none is left running.
    bool WaitForJobs(int wait_ms);
    // The jobs whose recording has not ended yet (what follows it, such as
    // the after-recording command, may still run).
    int RunningJobs();
    // The radio address or the filled URL of an item for a date, by the
    // settings in use; "" for a type with none.
    std::string SourceOf(const ScheduleItem& item, int month, int day) const;

    // One line for each enabled schedule that cannot be recorded as it is on
    // that date (the date fills the templates): of a type outside the table,
    // or from a built-in server where nothing answers.
    std::vector<std::string> Unrecordable(const std::vector<ScheduleItem>& items, int month, int day);

    bool Prepare(const JobOrder& order, int year, int month, int day, JobPlan* plan, std::string* problem) override;
    std::string Folder() const override { return m_config.dir; }
    std::unique_ptr<IRecorder> MakeRecorder(const JobPlan& plan) override;
    std::string RenameOutput(const JobPlan& plan, const std::string& name, const std::string& extension,
                             std::string* problem) override;
    void Announce(const JobEvent& event) override;
    void Report(const std::string& problem) override;
    void Ended(const JobOrder& order, const std::string& name, const RecordingOutcome& outcome) override;
    void Finished() override;

private:
    // Why the item cannot be recorded from source: it is its type's built-in
    // source and no server answers there. "" when it can be tried.
    std::string BuiltInServerSilent(const ScheduleItem& item, const std::string& source, int month, int day);

    const StoreConfig& m_config;
    const CSettingsSource& m_settings;
    CScheduleList& m_list;
    const EndedHook m_ended;
    IClock& m_clock;
    std::mutex m_lock;
    std::condition_variable m_jobs_done;
    std::set<std::string> m_held_names;  // output files of running jobs
    int m_running_jobs = 0;  // their threads
    int m_recordings = 0;    // of those, the ones whose Ended has not come yet
};
