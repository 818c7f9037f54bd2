#include "session.h"

#include "module_path.h"
#include "recorder_factory.h"
#include "platform/paths.h"
#include "platform/sleep_inhibitor.h"
#include "platform/stop_signal.h"
#include "schedule/output_names.h"
#include "schedule/schedule_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void OnStopSignal(int)
{
    ProcessStop().Request();
}

}  // namespace

void PrintProblem(const std::string& line)
{
    fprintf(stderr, "MmsScheduler: %s\n", line.c_str());
}

bool PrepareFolder(const CommandLine& cl, std::string* why)
{
    if (cl.user_dir && mkdir(cl.dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot make the folder " + cl.dir + ": " + strerror(errno);
        return false;
    }
    return true;
}

std::string ShownFolder(const std::string& dir)
{
    char resolved[PATH_MAX];
    return realpath(dir.c_str(), resolved) != nullptr ? std::string(resolved) : dir;
}

std::string OtherSchedulesNote(const CommandLine& cl)
{
    char here[PATH_MAX];
    if (!cl.user_dir || getcwd(here, sizeof here) == nullptr) {
        return "";
    }
    const std::string used = ShownFolder(cl.dir);
    struct stat st {};
    if (used == here || stat(JoinPath(here, kConfigFileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return "";
    }
    return std::string(here) + " also holds schedules; this program uses " + used;
}

bool CheckFolder(const std::string& dir, std::string* why)
{
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        *why = "the folder " + dir + " does not exist";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = dir + " is not a folder";
        return false;
    }
    return true;
}

Settings ReadSettings(const std::string& dir, std::string* problems)
{
    Settings settings;
    LoadSettings(JoinPath(dir, kSettingsFileName), &settings, problems);
    fputs(problems->c_str(), stderr);
    return settings;
}

void InstallStopHandlers()
{
    ProcessStop();  // made before any signal can arrive
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

Session::Session(const CommandLine& cl, SessionHooks hooks) : m_cl(cl), m_hooks(std::move(hooks)) {}

Session::Failure Session::Start(std::function<void(const JobEvent&)> on_job_event, Mode mode)
{
    if (!CheckFolder(m_cl.dir, &m_why)) {
        PrintProblem(m_why);
        return Failure::kNoFolder;
    }
    bool busy = false;
    if (m_lock.Acquire(m_cl.dir, &busy, &m_why) != 0) {
        if (!busy || mode == Mode::kRecord) {
            PrintProblem(m_why);
            return busy ? Failure::kFolderInUse : Failure::kFolderNotLocked;
        }
        m_editing_only = true;
    }
    InstallStopHandlers();
    StoreConfig config;
    config.dir = m_cl.dir;
    config.settings_file = JoinPath(m_cl.dir, kSettingsFileName);
    config.clock = m_hooks.clock;
    config.factory = m_hooks.factory ? m_hooks.factory : MakeRecorderFactory(&ProcessStop(), m_cl.verbose);
    config.server_answers = m_hooks.server_answers;
    config.tidy_program = ProgramHelperPath(kTidyHelperFile);
    config.on_job_event = std::move(on_job_event);
    config.on_problem = PrintProblem;
    config.start_scheduler = mode == Mode::kRecord;
    if (!m_editing_only) {
        OpenInhibitor();
    }
    m_store = std::make_unique<CScheduleStore>(config);
    // Said here as the file has it; the store's passes report later versions.
    m_settings_problems = m_store->FollowSettings();
    fputs(m_settings_problems.c_str(), stderr);
    m_store->Load();
    if (mode == Mode::kWindow) {
        return Failure::kNone;
    }
    if (!m_store->SchedulerStarted()) {
        return Failure::kNoScheduler;
    }
    m_feed.Start(m_cl.dir, m_store->CurrentSettings());
    return Failure::kNone;
}

int Session::TakeOver()
{
    if (m_editing_only) {
        bool busy = false;
        std::string why;
        if (m_lock.Acquire(m_cl.dir, &busy, &why) != 0) {
            return 0;
        }
        m_editing_only = false;
    }
    OpenInhibitor();
    if (!m_store->StartScheduler()) {
        return -1;
    }
    m_feed.Start(m_cl.dir, m_store->CurrentSettings());
    return 1;
}

void Session::OpenInhibitor()
{
    if (m_inhibitor_opened) {
        return;
    }
    m_inhibitor_opened = true;
    if (const std::string why = ProcessSleepInhibitor().Open(); !why.empty()) {
        PrintProblem(why);
    }
}

int Session::End(int status)
{
    ProcessStop().Request();
    m_feed.Stop();
    if (m_store && !m_store->Shutdown(kShutdownWaitMs)) {
        fflush(stdout);
        fflush(stderr);
        std::_Exit(status);
    }
    m_store.reset();
    return status;
}
