#pragma once

#include "job_host.h"
#include "missed_recordings.h"
#include "missed_time.h"
#include "schedule_file.h"
#include "schedule_item.h"
#include "schedule_list.h"
#include "scheduler.h"
#include "settings_source.h"
#include "store_config.h"

#include <cstdint>
#include <vector>

// The one store of a folder: the list and its file (CScheduleList), the
// scheduler (CScheduler) and the host of its recording jobs (CJobHost),
// wired together behind the calls the front ends make.
class CScheduleStore {
public:
    explicit CScheduleStore(StoreConfig config);
    // Stops the scheduler and waits for every running job to end.
    ~CScheduleStore();
    CScheduleStore(const CScheduleStore&) = delete;
    CScheduleStore& operator=(const CScheduleStore&) = delete;

    int Count() { return m_list.Count(); }
    ScheduleItem At(int index) { return m_list.At(index); }
    int Append(const ScheduleItem* item) { return m_list.Append(item); }
    int Replace(int index, const ScheduleItem* item) { return m_list.Replace(index, item); }
    int Remove(int index) { return m_list.Remove(index); }
    int Save() { return m_list.Save(); }
    // Reads the file, plans the missed time since the last run and, when
    // asked, starts the scheduler.
    int Load();
    int EditAppend(const ScheduleItem& item) { return m_list.EditAppend(item); }
    int EditReplace(int index, const ScheduleItem& expected, const ScheduleItem& item)
    {
        return m_list.EditReplace(index, expected, item);
    }
    int EditRemove(int index, const ScheduleItem& expected) { return m_list.EditRemove(index, expected); }
    void FollowFile() { m_list.FollowFile(); }
    // Reads the settings file when it changed; gives its problems (see
    // CSettingsSource::Follow). Load and the scheduler's passes report them.
    std::string FollowSettings() { return m_settings.Follow(); }
    Settings CurrentSettings() const { return m_settings.Current(); }
    int64_t Generation() { return m_list.Generation(); }

    void RunPass() { m_scheduler.RunPass(); }
    bool SchedulerStarted() const { return m_scheduler.Started(); }
    // Starts the scheduler of a store loaded without one (a window that takes
    // over the recording from a scheduler that has ended). Called from the
    // thread that loaded the store; gives true once the scheduler runs.
    bool StartScheduler() { return m_scheduler.Start(); }
    // What became of the enabled schedules that came due between the time
    // the program was last running in this folder and the Load: caught up,
    // started late or missed. The scheduler's first pass plans the same.
    MissedTimePlan MissedRecordings() { return m_scheduler.MissedAtLoad(); }
    // Stops the scheduler thread and waits up to wait_ms for running jobs.
    // Gives true when no job is left running.
    bool Shutdown(int wait_ms);
    int RunningJobs() { return m_host.RunningJobs(); }

    static void DefaultEntries(std::vector<ScheduleItem>* out);

private:
    const StoreConfig m_config;
    CSettingsSource m_settings;
    CScheduleList m_list;
    CJobHost m_host;
    CScheduler m_scheduler;
};
