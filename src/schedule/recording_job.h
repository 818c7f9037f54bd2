#pragma once

#include "recorder.h"
#include "recording_life_cycle.h"
#include "runnable.h"
#include "schedule_item.h"
#include "settings.h"
#include "platform/clock.h"

#include <cstdint>
#include <memory>
#include <string>

// An entry of the list as its host knows it; a job only hands it back.
struct ScheduleEntry;

// When the scheduler may start a schedule again after a job that failed.
enum class JobRetry {
    kSoon,         // a failed recording: again within its minute, or as a catch-up later
    kNextDueTime,  // the schedule cannot be recorded as it is (its type, its URL)
    kTomorrow,     // its built-in server does not answer: the next day, or once its source changes
};

// What the scheduler asks of a job: an entry's recording at its due minute,
// the rest of a live programme (late), or an on-demand programme of another
// date (a catch-up, which never marks an entry as recording).
struct JobOrder {
    ScheduleEntry* entry = nullptr;  // marked recording while the job runs; null for a catch-up
    ScheduleItem item{};             // what a catch-up records
    const char* kind = "scheduled";  // the history's word
    int year = 0;                    // the programme's date; 0: the local date when the job starts
    int month = 0;
    int day = 0;
    int64_t seconds = -1;  // -1: the schedule's length
    int64_t minute = 0;    // the epoch minute in which the scheduler started the job
    int attempt = 0;       // earlier attempts at this programme
    JobRetry retry = JobRetry::kSoon;  // set at its end, from its plan
};

// What a job is to record, as its host prepared it.
struct JobPlan {
    ScheduleItem item{};  // a copy of the entry
    Settings settings;    // in use when the job started, kept to its end
    std::string source;
    std::string wanted;  // the output name before any number was added
    std::string name;  // the claimed output file, inside the folder
    std::string path;  // the same, joined to the folder
    int fd = -1;       // the claimed file, open and locked; the job closes it
    WriteLimits limits = {};  // what the file may hold, from the settings
    TidyHelper tidy;          // what tidies the file once it is recorded
    JobRetry retry = JobRetry::kSoon;  // when Prepare refused it, when to try again
};

// What a recording job needs from the list that started it. The host outlives
// its jobs, and a job holds no lock of its own while it calls these.
class IJobHost {
public:
    virtual ~IJobHost() = default;
    // Copies the entry (or the catch-up's item), builds its source and claims
    // its output file for the date (opened into plan->fd, with the limits
    // the settings give it), all under the host's lock. False when there is
    // nothing to record into; *problem then says why. A schedule that cannot
    // be recorded (plan->retry is not kSoon) gets a failed record in the
    // history, with *problem as its reason.
    virtual bool Prepare(const JobOrder& order, int year, int month, int day, JobPlan* plan,
                         std::string* problem) = 0;
    // The recorder of the plan's type, made with its settings; null when
    // none is built in.
    virtual std::unique_ptr<IRecorder> MakeRecorder(const JobPlan& plan) = 0;
    // Gives the plan's file, now called name, the extension its recorder
    // chose (RenameOutputFile, under the host's lock, the name held as
    // before). Gives the new name, or "" when the file keeps its name:
    // *problem then says why, or is "" when it had that extension already.
    virtual std::string RenameOutput(const JobPlan& plan, const std::string& name, const std::string& extension,
                                     std::string* problem) = 0;
    virtual void Announce(const JobEvent& event) = 0;
    // The folder whose history keeps the jobs' recordings.
    virtual std::string Folder() const = 0;
    // One line for the front end: what kept the job from recording.
    virtual void Report(const std::string& problem) = 0;
    // The recording has ended (its ended line is written; what follows it
    // may still run): the entry is idle again and the output name is free
    // (its file is closed by then). name is empty when Prepare gave false;
    // the order carries the date the job recorded.
    virtual void Ended(const JobOrder& order, const std::string& name, const RecordingOutcome& outcome) = 0;
    // The job's last touch of its host, after Ended: its thread ends.
    virtual void Finished() = 0;
};

// Carries out one recording on its own thread, then deletes itself.
class CRecordingJob : public IRunnable {
public:
    CRecordingJob(IJobHost& host, IClock& clock, const JobOrder& order) : m_host(host), m_clock(clock), m_order(order)
    {
    }
    void Run() override;

private:
    // The set_extension of the recorder's file: the new path, or "".
    std::string TakeExtension(const JobPlan& plan, const std::string& extension, std::string* name);
    // The plan's recording through its life cycle, the host's Ended called
    // once its ended line is written; *name is the file's name at the end,
    // as its recorder may have changed it. Closes the file.
    void Record(const JobPlan& plan, const std::string& date, std::string* name);
    // The history's record of a schedule that cannot be recorded: failed, with the problem.
    void RecordRefusal(const JobPlan& plan, const std::string& date, const std::string& problem);

    IJobHost& m_host;
    IClock& m_clock;
    JobOrder m_order;
};
