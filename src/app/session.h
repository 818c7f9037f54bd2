#pragma once

#include "command_line.h"
#include "feed_host.h"
#include "platform/clock.h"
#include "schedule/folder_lock.h"
#include "schedule/recorder.h"
#include "schedule/schedule_store.h"
#include "schedule/settings.h"

#include <functional>
#include <memory>
#include <string>

// How long the end of a run waits for its recorders to close their files.
constexpr int kShutdownWaitMs = 4000;

// What a run may be given in place of the real clock and recorders (tests run
// a whole mode on a clock of their own).
struct SessionHooks {
    IClock* clock = nullptr;  // null: the system clock
    RecorderFactory factory;  // empty: the program's recorders
    std::function<bool(const std::string& host, uint16_t port)> server_answers;  // empty: a TCP connect
};

// One run of the scheduler over a working folder, the same for the headless
// mode and the window: the folder, its lock, the settings, the recorders and
// the store with its scheduler, and the end that stops them.
class Session {
public:
    enum class Failure { kNone, kNoFolder, kFolderInUse, kFolderNotLocked, kNoScheduler };
    // kRecord starts the scheduler; kWindow leaves that to TakeOver, and on a
    // folder another scheduler holds it loads the list for editing only.
    enum class Mode { kRecord, kWindow };

    Session(const CommandLine& cl, SessionHooks hooks);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the run. Every problem on the way is said on standard error; gives
    // kNone, or what stopped the start (Why() has the folder's problem). The
    // store exists from kNoScheduler on.
    Failure Start(std::function<void(const JobEvent&)> on_job_event, Mode mode = Mode::kRecord);
    // Whether another scheduler holds the folder (kWindow only).
    bool EditingOnly() const { return m_editing_only; }
    // Takes the folder's lock if it is not held yet, then starts the
    // scheduler: 1 once it runs, 0 while the folder is in use, -1 when the
    // scheduler cannot be started.
    int TakeOver();
    const std::string& Why() const { return m_why; }
    const std::string& SettingsProblems() const { return m_settings_problems; }
    CScheduleStore* Store() { return m_store.get(); }

    // Asks the scheduler and the recorders to stop and gives them
    // kShutdownWaitMs to close their files; a recorder that is not done by
    // then ends with the process, whose files already hold every piece
    // written. Gives status.
    int End(int status);

private:
    // Once a run may record: connects the process's sleep inhibitor, which
    // its jobs hold while they record, or says in one line why the machine
    // may sleep during a recording.
    void OpenInhibitor();

    CommandLine m_cl;
    SessionHooks m_hooks;
    FolderLock m_lock;
    std::string m_why;
    std::string m_settings_problems;
    bool m_editing_only = false;
    bool m_inhibitor_opened = false;
    std::unique_ptr<CScheduleStore> m_store;
    FeedHost m_feed;  // serves while this process runs the folder's scheduler
};

// "MmsScheduler: " and the line, on standard error.
void PrintProblem(const std::string& line);
// Makes the user folder (mode 0700) when it is the working folder and
// missing; false with *why set when it cannot be made.
bool PrepareFolder(const CommandLine& cl, std::string* why);
// The folder's absolute name, for the texts that say which folder is used.
std::string ShownFolder(const std::string& dir);
// When the user folder is in use and the current folder, another one, holds a
// schedule file (of a run in it before): the line that names both; else "".
std::string OtherSchedulesNote(const CommandLine& cl);
// Checks that the working folder exists; false with *why set when it does not.
bool CheckFolder(const std::string& dir, std::string* why);
// Reads DIR/MmsScheduler.conf; its problems go to standard error and *problems.
Settings ReadSettings(const std::string& dir, std::string* problems);
// SIGINT and SIGTERM request the process's stop.
void InstallStopHandlers();
