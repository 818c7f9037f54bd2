#include "scheduler.h"

#include "job_host.h"
#include "missed_recordings.h"
#include "retention.h"
#include "schedule_list.h"
#include "settings_source.h"
#include "platform/url_host.h"

#include <algorithm>
#include <pthread.h>
#include <tuple>

namespace {

// A failed or partial on-demand programme is fetched again after this long, this many times.
constexpr time_t kRetryAfterSeconds = 10 * 60;
constexpr int kRetriesAtMost = 3;

int64_t EpochMinute(time_t t)
{
    int64_t s = static_cast<int64_t>(t);
    return s >= 0 ? s / 60 : (s - 59) / 60;
}

// The order of programmes: their dates, then their times of day.
bool EarlierProgramme(const JobOrder& a, const JobOrder& b)
{
    return std::tie(a.year, a.month, a.day, a.item.hour, a.item.minute) <
           std::tie(b.year, b.month, b.day, b.item.hour, b.item.minute);
}

bool SameProgramme(const JobOrder& a, const JobOrder& b)
{
    return ProgrammeKey(a.item, a.year, a.month, a.day) == ProgrammeKey(b.item, b.year, b.month, b.day);
}

// What a programme of missed time is to record, by its date.
JobOrder OrderFor(const Occurrence& o, const char* kind)
{
    JobOrder order;
    order.item = o.item;
    order.kind = kind;
    order.year = o.when.year;
    order.month = o.when.month;
    order.day = o.when.day;
    return order;
}

// One line per programme missed while the scheduler ran, as many as the notice at start names.
std::vector<std::string> MissedWhileRunning(const MissedTimePlan& plan)
{
    const std::string prefix = "missed while the machine slept or the clock jumped: ";
    std::vector<MissedRecording> missed;
    for (const Occurrence& o : plan.missed) {
        missed.push_back(o.when);
    }
    std::vector<std::string> lines;
    const std::string named = DescribeMissedRecordings(missed);
    for (size_t start = 0, nl; (nl = named.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(prefix + named.substr(start, nl - start));
    }
    if (const size_t more = UnnamedMissedRecordings(missed); more > 0) {
        lines.push_back(prefix + "and " + std::to_string(more) + " more");
    }
    return lines;
}

}  // namespace

CScheduler::CScheduler(const StoreConfig& config, CSettingsSource& settings, CScheduleList& list, CJobHost& host)
    : m_config(config),
      m_settings(settings),
      m_list(list),
      m_host(host),
      m_clock(ClockOf(config)),
      m_stop(config.stop != nullptr ? *config.stop : ProcessStop())
{
}

// Planned before the scheduler runs: a catch-up that ends complete at once
// would otherwise be left out of the notice at start.
void CScheduler::Loaded()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_last_run_known = ReadLastRun(m_config.dir, &m_last_run);
    if (m_config.read_only) {
        return;
    }
    const time_t now = m_clock.Now();
    m_missed_at_load = PlanMissedTime(m_list.Items(), m_last_run_known ? m_last_run : now, now, m_settings.Current(),
                                      CompleteProgrammes(m_config.dir), m_clock, m_stop);
}

bool CScheduler::Start()
{
    if (m_started) {
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_quit) {
            return false;
        }
    }
    m_thread = std::make_unique<CThreadRunner>(this);
    m_started = m_thread->Start(true) == 0;
    if (!m_started) {
        ReportProblem(m_config, "the scheduler thread could not be started");
    }
    return m_started;
}

void CScheduler::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
    }
    if (m_started) {
        pthread_join(m_thread->Handle(), nullptr);
        m_started = false;
    }
}

MissedTimePlan CScheduler::MissedAtLoad()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_missed_at_load;
}

void CScheduler::RunPass()
{
    m_list.FollowFile();
    ReportProblemLines(m_config, m_settings.Follow());
    const time_t now = m_clock.Now();
    const int64_t boot_ms = m_clock.BootTimeMs();
    struct tm local {};
    if (!m_clock.LocalTime(now, &local)) {
        return;
    }
    const int64_t minute = EpochMinute(now);
    int not_started = 0;
    std::vector<std::string> missed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_passed) {
            // The date only fills the templates: any date tells the same.
            missed = m_host.Unrecordable(m_list.Items(), 1, 1);
        }
        if (!m_quit) {
            const std::vector<std::string> lines = TakeMissedTimeLocked(now, boot_ms, minute, &not_started);
            missed.insert(missed.end(), lines.begin(), lines.end());
            StartDueLocked(local, minute, &not_started);
            StartCatchUpsLocked(now, minute, &not_started);
        }
    }
    for (const std::string& line : missed) {
        ReportProblem(m_config, line);
    }
    for (int i = 0; i < not_started; ++i) {
        ReportProblem(m_config, "a recording thread could not be started");
    }
}

void CScheduler::StartDueLocked(const struct tm& local, int64_t minute, int* not_started)
{
    // A job that ended complete inside this minute is not started again in it.
    const std::vector<ScheduleEntry*> due = m_list.Claim([&](const ScheduleItem& item, int64_t completed) {
        return completed != minute && IsDueAt(item, local) && !SilentTodayLocked(item, local);
    });
    for (ScheduleEntry* entry : due) {
        JobOrder order;
        order.entry = entry;
        order.minute = minute;
        *not_started += StartJobLocked(order) ? 0 : 1;
    }
}

std::vector<std::string> CScheduler::TakeMissedTimeLocked(time_t now, int64_t boot_ms, int64_t minute, int* not_started)
{
    const bool first = !m_passed;
    const bool gap = !first && (now - m_last_pass > kMissedTimeGapMs / 1000 ||
                                boot_ms - m_last_pass_boot_ms > kMissedTimeGapMs);
    const time_t from = first ? (m_last_run_known ? m_last_run : now) : m_last_pass;
    m_passed = true;
    m_last_pass = now;
    m_last_pass_boot_ms = boot_ms;
    if (!first && !gap) {
        return {};
    }
    const MissedTimePlan plan = PlanMissedTime(m_list.Items(), from, now, m_settings.Current(),
                                               CompleteProgrammes(m_config.dir), m_clock, m_stop);
    for (const Occurrence& o : plan.catch_ups) {
        QueueCatchUpLocked(OrderFor(o, "catch-up"), 0);
    }
    for (const LateStart& late : plan.late_starts) {
        if (m_stop.IsRequested()) {
            break;  // a long list of late starts must not hold the stop up
        }
        ScheduleEntry* entry = m_list.ClaimAt(late.occurrence.index, late.occurrence.item);
        if (entry == nullptr) {
            continue;  // still recording since before the missed time
        }
        JobOrder order = OrderFor(late.occurrence, "late");
        order.entry = entry;
        order.seconds = late.seconds_left;
        order.minute = minute;
        *not_started += StartJobLocked(order) ? 0 : 1;
    }
    // At the start the front end names what was missed.
    return first ? std::vector<std::string>{} : MissedWhileRunning(plan);
}

void CScheduler::QueueCatchUpLocked(const JobOrder& order, time_t not_before)
{
    for (const CatchUp& queued : m_catch_ups) {
        if (SameProgramme(queued.order, order)) {
            return;
        }
    }
    auto at = std::upper_bound(m_catch_ups.begin(), m_catch_ups.end(), order,
                               [](const JobOrder& o, const CatchUp& c) { return EarlierProgramme(o, c.order); });
    m_catch_ups.insert(at, CatchUp{order, not_before});
}

void CScheduler::StartCatchUpsLocked(time_t now, int64_t minute, int* not_started)
{
    std::set<std::string> complete;
    bool complete_read = false;
    for (auto it = m_catch_ups.begin(); it != m_catch_ups.end();) {
        JobOrder& order = it->order;
        const std::string host = UrlHost(m_host.SourceOf(order.item, order.month, order.day));
        if (it->not_before > now || m_busy_hosts.count(host) != 0) {
            ++it;
            continue;
        }
        if (!complete_read) {
            complete = CompleteProgrammes(m_config.dir);
            complete_read = true;
        }
        if (complete.count(ProgrammeKey(order.item, order.year, order.month, order.day)) == 0) {
            order.minute = minute;
            if (StartJobLocked(order)) {
                m_busy_hosts.insert(host);
            } else {
                ++*not_started;
            }
        }
        it = m_catch_ups.erase(it);
    }
}

bool CScheduler::StartJobLocked(const JobOrder& order)
{
    if (m_host.Start(order)) {
        return true;
    }
    if (order.entry != nullptr) {
        m_list.Release(order.entry, std::nullopt);
    }
    return false;
}

void CScheduler::JobEnded(const JobOrder& order, const RecordingOutcome& outcome)
{
    if (order.retry == JobRetry::kTomorrow) {
        // Before the entry is idle, so that no pass starts it again meanwhile.
        const ScheduleItem silent = order.entry != nullptr ? m_list.ItemOf(order.entry) : order.item;
        std::lock_guard<std::mutex> guard(m_lock);
        m_silent_today[ProgrammeKey(silent, order.year, order.month, order.day)] =
            m_host.SourceOf(silent, order.month, order.day);
    }
    ScheduleItem item = order.item;
    if (order.entry != nullptr) {
        // Only a job that ended complete inside the minute it started in blocks a
        // restart there; after a full-length recording the clock may pass that
        // minute again (set back), and then the entry is due again.
        // A silent built-in server is kept from a restart by m_silent_today,
        // which ends when the settings name another server.
        const bool not_again = outcome.Result() == 0 || order.retry == JobRetry::kNextDueTime;
        const bool in_its_minute = not_again && EpochMinute(m_clock.Now()) == order.minute;
        item = m_list.Release(order.entry, in_its_minute ? std::optional<int64_t>(order.minute) : std::nullopt);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (order.entry == nullptr) {
        m_busy_hosts.erase(UrlHost(m_host.SourceOf(item, order.month, order.day)));
    }
    // A partial programme is fetched again like a failed one: its file misses part of it.
    const bool incomplete = outcome.Result() != 0 || outcome.status == RecordingOutcome::Status::kPartial;
    const bool retry = incomplete && order.retry == JobRetry::kSoon && IsOnDemand(item) && m_settings.Current().catch_up &&
                       order.attempt < kRetriesAtMost && order.year != 0;
    if (retry && !m_quit) {
        JobOrder again = order;
        again.entry = nullptr;
        again.item = item;
        again.kind = "catch-up";
        again.seconds = -1;
        again.attempt = order.attempt + 1;
        QueueCatchUpLocked(again, m_clock.Now() + kRetryAfterSeconds);
    }
}

bool CScheduler::SilentTodayLocked(const ScheduleItem& item, const struct tm& local)
{
    const int year = local.tm_year + 1900;
    const int month = local.tm_mon + 1;
    const auto silent = m_silent_today.find(ProgrammeKey(item, year, month, local.tm_mday));
    return silent != m_silent_today.end() && silent->second == m_host.SourceOf(item, month, local.tm_mday);
}

// Notes the time in the folder, at most once a minute, so that the next start
// can tell which schedules came due while the program was not running.
void CScheduler::NoteRunning()
{
    const time_t now = m_clock.Now();
    const int64_t minute = EpochMinute(now);
    if (minute != m_last_run_written && WriteLastRun(m_config.dir, now)) {
        m_last_run_written = minute;
    }
}

void CScheduler::Run()
{
    if (!m_config.read_only) {
        // The rules apply to what earlier runs recorded, before anything new ends.
        const Settings settings = m_settings.Current();
        for (const std::string& problem :
             ApplyRetention(m_config.dir, RetentionRules{settings.keep_days, settings.keep_per_schedule}, m_clock.Now())) {
            ReportProblem(m_config, problem);
        }
    }
    while (!m_stop.IsRequested()) {
        RunPass();
        NoteRunning();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_quit) {
                return;
            }
        }
        m_clock.SleepMs(1000);
    }
}
