#include "job_host.h"

#include "output_names.h"
#include "schedule_checks.h"
#include "schedule_list.h"
#include "settings_source.h"
#include "source_types.h"
#include "platform/paths.h"

#include "platform/socket.h"
#include "platform/url_host.h"

#include <chrono>

namespace {

constexpr int kServerProbeMs = 2000;

// The host and port of a radio address or an mms URL.
bool ServerOf(const std::string& source, uint16_t default_port, std::string* host, uint16_t* port)
{
    std::string rest = source;
    if (const size_t scheme = rest.find("://"); scheme != std::string::npos) {
        rest = rest.substr(scheme + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    *port = default_port;
    return SplitHostPort(rest, host, port) && !host->empty();
}

bool Connects(const std::string& host, uint16_t port, const StopSignal* stop)
{
    Socket socket;
    return ConnectHost(host, port, Wait{kServerProbeMs, stop, nullptr}, &socket) == 0;
}

}  // namespace

CJobHost::CJobHost(const StoreConfig& config, const CSettingsSource& settings, CScheduleList& list, EndedHook ended)
    : m_config(config), m_settings(settings), m_list(list), m_ended(std::move(ended)), m_clock(ClockOf(config))
{
}

bool CJobHost::Start(const JobOrder& order)
{
    auto* job = new CRecordingJob(*this, m_clock, order);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_running_jobs;
        ++m_recordings;
    }
    int started = -1;
    if (m_config.start_thread) {
        started = m_config.start_thread(job);
    } else {
        CThreadRunner runner(job);
        started = runner.Start();
    }
    if (started == 0) {
        return true;
    }
    delete job;
    std::lock_guard<std::mutex> guard(m_lock);
    --m_running_jobs;
    --m_recordings;
    m_jobs_done.notify_all();
    return false;
}

bool CJobHost::WaitForJobs(int wait_ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    auto none_left = [this] { return m_running_jobs == 0; };
    if (wait_ms < 0) {
        m_jobs_done.wait(guard, none_left);
        return true;
    }
    return m_jobs_done.wait_for(guard, std::chrono::milliseconds(wait_ms), none_left);
}

int CJobHost::RunningJobs()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_recordings;
}

std::string CJobHost::SourceOf(const ScheduleItem& item, int month, int day) const
{
    std::string why;  // only Prepare reports why
    return SourceOnDate(item, m_settings.Current(), month, day, &why);
}

std::string CJobHost::BuiltInServerSilent(const ScheduleItem& item, const std::string& source, int month, int day)
{
    const SourceType* row = FindSourceType(item.type);
    std::string why;
    if (row == nullptr || row->setting == nullptr || source != SourceOnDate(item, Settings{}, month, day, &why)) {
        return "";
    }
    std::string host;
    uint16_t port = 0;
    if (!ServerOf(source, row->port, &host, &port)) {
        return "";
    }
    const bool answers = m_config.server_answers ? m_config.server_answers(host, port) : Connects(host, port, m_config.stop);
    if (answers) {
        return "";
    }
    const std::vector<ScheduleItem> items = m_list.Items();
    size_t index = 0;
    while (index < items.size() && !SameSchedule(items[index], item)) {
        ++index;
    }
    const std::string remove = index < items.size() ? ", or `MmsScheduler remove " + std::to_string(index + 1) + "`" : "";
    return "the built-in schedule '" + TitleUtf8(item) + "' records from " + host + ", where no server answers: set " +
           row->setting + " in " + kSettingsFileName + remove;
}

std::vector<std::string> CJobHost::Unrecordable(const std::vector<ScheduleItem>& items, int month, int day)
{
    const Settings settings = m_settings.Current();
    std::vector<std::string> lines;
    for (const ScheduleItem& item : items) {
        if (!item.enabled) {
            continue;
        }
        std::string why;
        const std::string source = SourceOnDate(item, settings, month, day, &why);
        if (source.empty()) {
            lines.push_back("schedule '" + TitleUtf8(item) + "' cannot be recorded: " + why);
        } else if (std::string silent = BuiltInServerSilent(item, source, month, day); !silent.empty()) {
            lines.push_back(silent);
        }
    }
    return lines;
}

bool CJobHost::Prepare(const JobOrder& order, int year, int month, int day, JobPlan* plan, std::string* problem)
{
    plan->item = order.entry != nullptr ? m_list.ItemOf(order.entry) : order.item;
    plan->settings = m_settings.Current();  // kept for the whole recording
    const ScheduleItem& item = plan->item;
    std::string why;
    plan->source = SourceOnDate(item, plan->settings, month, day, &why);
    if (plan->source.empty()) {
        *problem = "schedule '" + TitleUtf8(item) + "' cannot be recorded: " + why;
        plan->retry = JobRetry::kNextDueTime;
        return false;
    }
    // Asked outside the lock: no other job waits for the answer.
    if (std::string silent = BuiltInServerSilent(item, plan->source, month, day); !silent.empty()) {
        *problem = silent;
        plan->retry = JobRetry::kTomorrow;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    plan->wanted = FileSystemName(OutputNameCp949(item, year, month, day));
    if (ClaimOutputFile(m_config.dir, plan->wanted, m_held_names, &plan->name, &plan->fd, problem) != 0) {
        plan->name.clear();
        return false;
    }
    m_held_names.insert(plan->name);
    plan->path = JoinPath(m_config.dir, plan->name);
    plan->limits = WriteLimitsOf(plan->settings, item.type);
    plan->tidy = TidyHelper{m_config.tidy_program, m_config.stop};
    return true;
}

std::string CJobHost::RenameOutput(const JobPlan& plan, const std::string& name, const std::string& extension,
                                   std::string* problem)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::string chosen = name;
    if (GiveExtension(m_config.dir, plan.wanted, plan.fd, extension, m_held_names, &chosen, problem) != 1) {
        return "";
    }
    m_held_names.erase(name);
    m_held_names.insert(chosen);
    return chosen;
}

std::unique_ptr<IRecorder> CJobHost::MakeRecorder(const JobPlan& plan)
{
    return m_config.factory ? m_config.factory(plan.item.type, plan.settings) : nullptr;
}

void CJobHost::Announce(const JobEvent& event)
{
    if (m_config.on_job_event) {
        m_config.on_job_event(event);
    }
}

void CJobHost::Report(const std::string& problem)
{
    ReportProblem(m_config, problem);
}

void CJobHost::Ended(const JobOrder& order, const std::string& name, const RecordingOutcome& outcome)
{
    // The name is free before the entry is idle, so a restart in the same
    // minute gets it back.
    if (!name.empty()) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_held_names.erase(name);
    }
    if (m_ended) {
        m_ended(order, outcome);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    --m_recordings;
}

void CJobHost::Finished()
{
    std::lock_guard<std::mutex> guard(m_lock);
    --m_running_jobs;
    m_jobs_done.notify_all();  // under the lock: the host may go away right after
}
