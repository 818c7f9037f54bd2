#pragma once

#include "recorder.h"
#include "recording_job.h"
#include "runnable.h"
#include "settings.h"
#include "platform/clock.h"
#include "platform/stop_signal.h"

#include <functional>
#include <string>

struct StoreConfig {
    std::string dir = ".";  // holds the cfg file and the recordings
    IClock* clock = nullptr;          // null: the system clock
    const StopSignal* stop = nullptr;  // null: the process's stop request
    RecorderFactory factory;          // empty: no recorder for any type
    // The settings until settings_file is read, and for good when it is "".
    Settings settings;
    std::string settings_file;  // followed: read again whenever it changes
    // Called on the jobs' threads, never under the store's locks.
    std::function<void(const JobEvent&)> on_job_event;
    // What went wrong in a load, a save, the scheduler or a job: one line
    // each, without the program's name. Called on the thread it happened on,
    // never under the store's locks. Empty: the lines are dropped.
    std::function<void(const std::string&)> on_problem;
    // Starts a thread for a runnable; 0 or -1. Empty: a detached CThreadRunner.
    std::function<int(IRunnable*)> start_thread;
    // Whether a server answers at host:port (a connection is made); asked of a
    // schedule's built-in server before it is recorded. Empty: a TCP connect.
    std::function<bool(const std::string& host, uint16_t port)> server_answers;
    // The helper that tidies each web recording (TidyHelper); "": none.
    std::string tidy_program;
    bool start_scheduler = true;  // Load starts the scheduler thread
    bool read_only = false;       // Load never writes, renames or removes a file
};

inline IClock& ClockOf(const StoreConfig& config)
{
    return config.clock != nullptr ? *config.clock : DefaultClock();
}

inline void ReportProblem(const StoreConfig& config, const std::string& problem)
{
    if (config.on_problem) {
        config.on_problem(problem);
    }
}

// Each line of lines (each ending in a newline) as a problem of its own.
inline void ReportProblemLines(const StoreConfig& config, const std::string& lines)
{
    for (size_t start = 0, nl; (nl = lines.find('\n', start)) != std::string::npos; start = nl + 1) {
        ReportProblem(config, lines.substr(start, nl - start));
    }
}
