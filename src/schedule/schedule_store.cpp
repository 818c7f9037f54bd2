#include "schedule_store.h"

#include "edit_lock.h"
#include "output_names.h"
#include "paths.h"
#include "schedule_checks.h"
#include "source_types.h"
#include "url_host.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <tuple>

struct ScheduleEntry {
    ScheduleItem item;
    int64_t completed_minute = INT64_MIN;  // epoch minute of a job that ended complete
};

namespace {

// Another writer holds the edit lock only for one read and write.
constexpr int kEditLockWaitMs = 5000;
// A failed on-demand programme is fetched again after this long, this many times.
constexpr time_t kRetryAfterSeconds = 10 * 60;
constexpr int kRetriesAtMost = 3;

int64_t EpochMinute(time_t t)
{
    int64_t s = static_cast<int64_t>(t);
    return s >= 0 ? s / 60 : (s - 59) / 60;
}

// The same schedule, whether or not it is recording.
bool SameSchedule(ScheduleItem a, ScheduleItem b)
{
    a.recording = 0;
    b.recording = 0;
    return memcmp(&a, &b, sizeof a) == 0;
}

bool SameTitleAndType(const ScheduleItem& a, const ScheduleItem& b)
{
    return a.type == b.type && std::equal(a.title, TitleEnd(a), b.title, TitleEnd(b));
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

// "" once the lock is held, or why the file cannot be changed now.
std::string LockForEdit(const std::string& dir, EditLock* lock)
{
    std::string why;
    if (lock->Acquire(dir, kEditLockWaitMs, &why) == 0) {
        return "";
    }
    return "cannot change " + ScheduleFilePath(dir) + ": " + why;
}

}  // namespace

CScheduleStore::CScheduleStore(StoreConfig config)
    : m_config(std::move(config)),
      m_clock(m_config.clock != nullptr ? m_config.clock : &DefaultClock()),
      m_stop(m_config.stop != nullptr ? m_config.stop : &ProcessStop())
{
}

CScheduleStore::~CScheduleStore()
{
    Shutdown(-1);
}

void CScheduleStore::DefaultEntries(std::vector<ScheduleItem>* out)
{
    const std::vector<ScheduleItem> defaults = DefaultScheduleItems();
    out->insert(out->end(), defaults.begin(), defaults.end());
}

int CScheduleStore::Count()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_entries.size());
}

ScheduleItem CScheduleStore::At(int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) {
        return ScheduleItem{};
    }
    return m_entries[static_cast<size_t>(index)]->item;
}

void CScheduleStore::AppendLocked(const ScheduleItem& item)
{
    auto entry = std::make_unique<ScheduleEntry>();
    memcpy(&entry->item, &item, sizeof item);
    m_entries.push_back(std::move(entry));
    ChangedLocked();
}

int64_t CScheduleStore::Generation()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_generation;
}

int CScheduleStore::Append(const ScheduleItem* item)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (item != nullptr) {
        AppendLocked(*item);
    }
    return 1;
}

int CScheduleStore::Replace(int index, const ScheduleItem* item)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) {
        return 0;
    }
    if (item != nullptr) {
        ScheduleItem& target = m_entries[static_cast<size_t>(index)]->item;
        const int32_t recording = target.recording;
        memcpy(&target, item, sizeof target);
        target.recording = recording;
        ChangedLocked();
    }
    return 1;
}

int CScheduleStore::Remove(int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) {
        return 0;
    }
    auto it = m_entries.begin() + index;
    if ((*it)->item.recording != 0) {
        return 0;
    }
    m_entries.erase(it);
    ChangedLocked();
    return 1;
}

void CScheduleStore::Report(const std::string& problem)
{
    if (m_config.on_problem) {
        m_config.on_problem(problem);
    }
}

int CScheduleStore::Save()
{
    EditLock edit_lock;
    std::string problem = LockForEdit(m_config.dir, &edit_lock);
    if (problem.empty()) {
        std::lock_guard<std::mutex> guard(m_lock);
        problem = SaveLocked();
    }
    if (problem.empty()) {
        return 1;
    }
    Report(problem);
    return 0;
}

std::string CScheduleStore::SaveLocked()
{
    if (!m_file_kept_because.empty()) {
        // The list in memory is the built-in one, not the user's: writing it
        // would replace schedules that we could not read or keep.
        return ScheduleFilePath(m_config.dir) + " " + m_file_kept_because + "; it is not replaced";
    }
    std::vector<ScheduleItem> items;
    items.reserve(m_entries.size());
    for (const auto& entry : m_entries) {
        items.push_back(entry->item);
    }
    const int error = WriteScheduleFile(m_config.dir, items);
    if (error != 0) {
        return "cannot save " + ScheduleFilePath(m_config.dir) + ": " + strerror(error);
    }
    NoteFileLocked();
    return "";
}

// What the store last read or wrote, so that its own writes are no change to follow.
void CScheduleStore::NoteFileLocked()
{
    m_file_stamp = StampOf(ScheduleFilePath(m_config.dir));
    m_reported_stamp.reset();
}

int CScheduleStore::Edit(const EditChange& change)
{
    EditLock edit_lock;
    std::string problem = LockForEdit(m_config.dir, &edit_lock);
    int result = 0;
    if (problem.empty()) {
        std::lock_guard<std::mutex> guard(m_lock);
        problem = ReadAgainLocked();
        if (problem.empty()) {
            result = change(&problem);
        }
        if (result == 1) {
            problem = SaveLocked();
            result = problem.empty() ? 1 : 0;
        }
    }
    if (!problem.empty()) {
        Report(problem);
    }
    return result;
}

std::string CScheduleStore::ReadAgainLocked()
{
    if (!m_file_kept_because.empty()) {
        return ScheduleFilePath(m_config.dir) + " " + m_file_kept_because + "; it is not replaced";
    }
    std::vector<ScheduleItem> items;
    const std::string problem = ReadScheduleFileAgain(m_config.dir, &items);
    if (!problem.empty()) {
        return problem + "; nothing changed";
    }
    AdoptLocked(items);
    NoteFileLocked();
    return "";
}

bool CScheduleStore::IsEntryLocked(int index, const ScheduleItem& expected) const
{
    return index >= 0 && index < static_cast<int>(m_entries.size()) &&
           SameSchedule(m_entries[static_cast<size_t>(index)]->item, expected);
}

int CScheduleStore::EditAppend(const ScheduleItem& item)
{
    return Edit([this, &item](std::string*) {
        AppendLocked(item);
        return 1;
    });
}

int CScheduleStore::EditReplace(int index, const ScheduleItem& expected, const ScheduleItem& item)
{
    return Edit([this, index, &expected, &item](std::string*) {
        if (!IsEntryLocked(index, expected)) {
            return -1;
        }
        ScheduleItem& target = m_entries[static_cast<size_t>(index)]->item;
        const int32_t recording = target.recording;
        target = item;
        target.recording = recording;
        ChangedLocked();
        return 1;
    });
}

int CScheduleStore::EditRemove(int index, const ScheduleItem& expected)
{
    return Edit([this, index, &expected](std::string* problem) {
        if (!IsEntryLocked(index, expected)) {
            return -1;
        }
        if (m_entries[static_cast<size_t>(index)]->item.recording != 0) {
            *problem = "schedule " + std::to_string(index + 1) + " is recording; nothing changed";
            return 0;
        }
        m_entries.erase(m_entries.begin() + index);
        ChangedLocked();
        return 1;
    });
}

void CScheduleStore::AdoptLocked(const std::vector<ScheduleItem>& items)
{
    const bool same = items.size() == m_entries.size() &&
                      std::equal(items.begin(), items.end(), m_entries.begin(),
                                 [](const ScheduleItem& item, const auto& entry) { return SameSchedule(item, entry->item); });
    if (same) {
        return;
    }
    std::vector<std::unique_ptr<ScheduleEntry>> carried;
    for (auto& entry : m_entries) {
        if (entry->item.recording != 0 || entry->completed_minute != INT64_MIN) {
            carried.push_back(std::move(entry));
        }
    }
    for (auto& entry : m_retired) {
        carried.push_back(std::move(entry));
    }
    m_retired.clear();
    std::vector<std::unique_ptr<ScheduleEntry>> next(items.size());
    for (auto& entry : carried) {
        size_t at = 0;
        while (at < items.size() && (next[at] || !SameTitleAndType(items[at], entry->item))) {
            ++at;
        }
        if (at < items.size()) {
            const int32_t recording = entry->item.recording;
            entry->item = items[at];
            entry->item.recording = recording;
            next[at] = std::move(entry);
        } else if (entry->item.recording != 0) {
            m_retired.push_back(std::move(entry));  // its job still uses it
        }
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (!next[i]) {
            next[i] = std::make_unique<ScheduleEntry>();
            next[i]->item = items[i];
        }
    }
    m_entries.swap(next);
    ChangedLocked();
}

void CScheduleStore::FollowFile()
{
    const std::string path = ScheduleFilePath(m_config.dir);
    const FileStamp stamp = StampOf(path);
    std::string problem;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (stamp == m_file_stamp || stamp == m_reported_stamp) {
            return;
        }
        std::vector<ScheduleItem> items;
        problem = ReadScheduleFileAgain(m_config.dir, &items);
        if (!(StampOf(path) == stamp)) {
            return;  // replaced again while it was read: the next pass reads that one
        }
        if (problem.empty()) {
            AdoptLocked(items);
            m_file_stamp = stamp;
            m_reported_stamp.reset();
            m_file_kept_because.clear();  // the list is the user's file again
        } else {
            m_reported_stamp = stamp;
            problem += "; the schedules in use are kept";
        }
    }
    if (!problem.empty()) {
        Report(problem);
    }
}

int CScheduleStore::Load()
{
    std::string problem;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        problem = LoadLocked(true);
        m_last_run_known = ReadLastRun(m_config.dir, &m_last_run);
    }
    if (!m_config.read_only) {
        PlanMissedTimeAtLoad();
    }
    if (!m_config.read_only && m_wants_writer) {
        // Removing a stale temporary file, keeping a file as the backup and
        // writing the defaults happen only under the edit lock.
        EditLock edit_lock;
        problem = LockForEdit(m_config.dir, &edit_lock);
        if (problem.empty()) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_entries.clear();
            problem = LoadLocked(false);
        }
    }
    if (!problem.empty()) {
        Report(problem);
    }
    if (m_config.start_scheduler) {
        StartScheduler();
    }
    return 1;
}

// Planned before the scheduler runs: a catch-up that ends complete at once
// would otherwise be left out of the notice at start.
void CScheduleStore::PlanMissedTimeAtLoad()
{
    std::lock_guard<std::mutex> guard(m_lock);
    const time_t now = m_clock->Now();
    m_missed_at_load = PlanMissedTime(ItemsLocked(), m_last_run_known ? m_last_run : now, now, m_config.settings,
                                      CompleteProgrammes(m_config.dir), *m_clock);
}

bool CScheduleStore::StartScheduler()
{
    if (m_scheduler_started) {
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_quit) {
            return false;
        }
    }
    m_scheduler = std::make_unique<CThreadRunner>(this);
    m_scheduler_started = m_scheduler->Start(true) == 0;
    if (!m_scheduler_started) {
        Report("the scheduler thread could not be started");
    }
    return m_scheduler_started;
}

std::string CScheduleStore::LoadLocked(bool read_only)
{
    ScheduleFileRead read = ReadScheduleFile(m_config.dir, read_only);
    for (const ScheduleItem& item : read.items) {
        AppendLocked(item);
    }
    m_file_kept_because = read.kept_because;
    m_wants_writer = read.wants_writer;
    NoteFileLocked();
    return read.write_defaults ? SaveLocked() : read.problem;
}

void CScheduleStore::RunPass()
{
    FollowFile();
    const time_t now = m_clock->Now();
    const int64_t boot_ms = m_clock->BootTimeMs();
    struct tm local {};
    if (!m_clock->LocalTime(now, &local)) {
        return;
    }
    const int64_t minute = EpochMinute(now);
    int not_started = 0;
    std::vector<std::string> missed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_quit) {
            missed = TakeMissedTimeLocked(now, boot_ms, minute, &not_started);
        }
        for (auto& entry : m_entries) {
            // A job that ended complete inside this minute is not started again in it.
            const bool idle = entry->item.recording == 0 && entry->completed_minute != minute;
            if (!m_quit && idle && IsDueAt(entry->item, local)) {
                JobOrder order;
                order.entry = entry.get();
                order.minute = minute;
                not_started += StartJobLocked(order) ? 0 : 1;
            }
        }
        if (!m_quit) {
            StartCatchUpsLocked(now, minute, &not_started);
        }
    }
    for (const std::string& line : missed) {
        Report(line);
    }
    for (int i = 0; i < not_started; ++i) {
        Report("a recording thread could not be started");
    }
}

std::vector<ScheduleItem> CScheduleStore::ItemsLocked() const
{
    std::vector<ScheduleItem> items;
    items.reserve(m_entries.size());
    for (const auto& entry : m_entries) {
        items.push_back(entry->item);
    }
    return items;
}

std::vector<std::string> CScheduleStore::TakeMissedTimeLocked(time_t now, int64_t boot_ms, int64_t minute, int* not_started)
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
    const MissedTimePlan plan = PlanMissedTime(ItemsLocked(), from, now, m_config.settings,
                                               CompleteProgrammes(m_config.dir), *m_clock);
    for (const Occurrence& o : plan.catch_ups) {
        QueueCatchUpLocked(OrderFor(o, "catch-up"), 0);
    }
    for (const LateStart& late : plan.late_starts) {
        ScheduleEntry* entry = m_entries[late.occurrence.index].get();
        if (entry->item.recording != 0) {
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

void CScheduleStore::QueueCatchUpLocked(const JobOrder& order, time_t not_before)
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

std::string CScheduleStore::SourceOf(const ScheduleItem& item, int month, int day) const
{
    std::string why;  // only Prepare reports why
    return SourceOnDate(item, m_config.settings, month, day, &why);
}

void CScheduleStore::StartCatchUpsLocked(time_t now, int64_t minute, int* not_started)
{
    std::set<std::string> complete;
    bool complete_read = false;
    for (auto it = m_catch_ups.begin(); it != m_catch_ups.end();) {
        JobOrder& order = it->order;
        const std::string host = UrlHost(SourceOf(order.item, order.month, order.day));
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

// False when the job's thread could not be started; the entry is idle again.
bool CScheduleStore::StartJobLocked(const JobOrder& order)
{
    if (order.entry != nullptr) {
        order.entry->item.recording = 1;
        ChangedLocked();
    }
    auto* job = new CRecordingJob(*this, *m_clock, order);
    ++m_running_jobs;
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
    --m_running_jobs;
    if (order.entry != nullptr) {
        order.entry->item.recording = 0;
        ChangedLocked();
    }
    delete job;
    return false;
}

bool CScheduleStore::Prepare(const JobOrder& order, int year, int month, int day, JobPlan* plan,
                             std::string* problem)
{
    std::lock_guard<std::mutex> guard(m_lock);
    plan->item = order.entry != nullptr ? order.entry->item : order.item;
    const ScheduleItem& item = plan->item;
    if (TypeKeepsUrl(item.type)) {
        if (!WebSourceLocked(item, month, day, &plan->source, problem)) {
            return false;
        }
    } else if (plan->source = SourceOf(item, month, day); plan->source.empty()) {
        return false;
    }
    plan->wanted = FileSystemName(OutputNameCp949(item, year, month, day));
    if (ClaimOutputFile(m_config.dir, plan->wanted, m_held_names, &plan->name, &plan->fd, problem) != 0) {
        plan->name.clear();
        return false;
    }
    m_held_names.insert(plan->name);
    plan->path = JoinPath(m_config.dir, plan->name);
    return true;
}

bool CScheduleStore::WebSourceLocked(const ScheduleItem& item, int month, int day, std::string* source,
                                     std::string* problem)
{
    std::string why;
    *source = SourceOnDate(item, m_config.settings, month, day, &why);
    if (source->empty()) {
        *problem = "schedule '" + TitleUtf8(item) + "' cannot be recorded: " + why;
        return false;
    }
    return true;
}

std::string CScheduleStore::RenameOutput(const JobPlan& plan, const std::string& name, const std::string& extension,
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

std::unique_ptr<IRecorder> CScheduleStore::MakeRecorder(int32_t type)
{
    return m_config.factory ? m_config.factory(type) : nullptr;
}

void CScheduleStore::Announce(const JobEvent& event)
{
    if (m_config.on_job_event) {
        m_config.on_job_event(event);
    }
}

void CScheduleStore::Ended(const JobOrder& order, const std::string& name, const RecordingOutcome& outcome)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ScheduleEntry* entry = order.entry;
    const ScheduleItem item = entry != nullptr ? entry->item : order.item;
    if (entry != nullptr) {
        entry->item.recording = 0;
        ChangedLocked();
        // Only a job that ended complete inside the minute it started in blocks a
        // restart there; after a full-length recording the clock may pass that
        // minute again (set back), and then the entry is due again.
        if (outcome.Result() == 0 && EpochMinute(m_clock->Now()) == order.minute) {
            entry->completed_minute = order.minute;
        }
    } else {
        m_busy_hosts.erase(UrlHost(SourceOf(item, order.month, order.day)));
    }
    const bool retry = outcome.Result() != 0 && IsOnDemand(item) && m_config.settings.catch_up &&
                       order.attempt < kRetriesAtMost && order.year != 0;
    if (retry && !m_quit) {
        JobOrder again = order;
        again.entry = nullptr;
        again.item = item;
        again.kind = "catch-up";
        again.seconds = -1;
        again.attempt = order.attempt + 1;
        QueueCatchUpLocked(again, m_clock->Now() + kRetryAfterSeconds);
    }
    if (!name.empty()) {
        m_held_names.erase(name);
    }
    // An entry that left the list while its job ran is freed now.
    auto retired = std::find_if(m_retired.begin(), m_retired.end(), [entry](const auto& e) { return e.get() == entry; });
    if (entry != nullptr && retired != m_retired.end()) {
        m_retired.erase(retired);
    }
    --m_running_jobs;
    m_jobs_done.notify_all();  // under the lock: the store may go away right after
}

MissedTimePlan CScheduleStore::MissedRecordings()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_missed_at_load;
}

// Notes the time in the folder, at most once a minute, so that the next start
// can tell which schedules came due while the program was not running.
void CScheduleStore::NoteRunning()
{
    const time_t now = m_clock->Now();
    const int64_t minute = EpochMinute(now);
    if (minute != m_last_run_written && WriteLastRun(m_config.dir, now)) {
        m_last_run_written = minute;
    }
}

void CScheduleStore::Run()
{
    while (!m_stop->IsRequested()) {
        RunPass();
        NoteRunning();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_quit) {
                return;
            }
        }
        m_clock->SleepMs(1000);
    }
}

bool CScheduleStore::Shutdown(int wait_ms)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
    }
    if (m_scheduler_started) {
        pthread_join(m_scheduler->Handle(), nullptr);
        m_scheduler_started = false;
    }
    std::unique_lock<std::mutex> guard(m_lock);
    auto none_left = [this] { return m_running_jobs == 0; };
    if (wait_ms < 0) {
        m_jobs_done.wait(guard, none_left);
        return true;
    }
    return m_jobs_done.wait_for(guard, std::chrono::milliseconds(wait_ms), none_left);
}

int CScheduleStore::RunningJobs()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_running_jobs;
}
