#include "schedule_store.h"

#include "recording_job.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kBackupSuffix = ".bak";

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t GetLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

ScheduleItem DefaultEntry(const char* title, int hour, int minute, int duration)
{
    ScheduleItem item{};
    item.type = 0;
    item.enabled = 1;
    for (int d = 0; d < 6; ++d) {
        item.weekday[d] = 1;
    }
    strncpy(item.title, title, sizeof item.title - 1);
    item.hour = hour;
    item.minute = minute;
    item.duration_min = duration;
    return item;
}

bool WriteAll(int fd, const uint8_t* data, size_t n)
{
    while (n > 0) {
        ssize_t r = write(fd, data, n);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Reads the whole file; false on a read error.
bool ReadAll(int fd, std::vector<uint8_t>* out)
{
    uint8_t buf[65536];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (r == 0) {
            return true;
        }
        out->insert(out->end(), buf, buf + r);
    }
}

void SyncFolder(const std::string& dir)
{
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

int64_t EpochMinute(time_t t)
{
    int64_t s = static_cast<int64_t>(t);
    return s >= 0 ? s / 60 : (s - 59) / 60;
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
    out->push_back(DefaultEntry("Orvan_Drill", 5, 40, 20));
    out->push_back(DefaultEntry("Ketrim", 6, 0, 60));
    out->push_back(DefaultEntry("Zonami", 7, 0, 20));
    out->push_back(DefaultEntry("Pelurin", 7, 20, 20));
}

std::string CScheduleStore::Path(const char* name) const
{
    std::string path = m_config.dir.empty() ? std::string(".") : m_config.dir;
    return path + "/" + name;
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
    auto entry = std::make_unique<Entry>();
    memcpy(&entry->item, &item, sizeof item);
    m_entries.push_back(std::move(entry));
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
    return 1;
}

int CScheduleStore::Save()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return SaveLocked();
}

// Writes a temporary file beside the real one and renames it over it, so a
// crash or a full disk leaves the old list whole.
int CScheduleStore::SaveLocked()
{
    if (m_file_unreadable) {
        // The list in memory is the built-in one, not the user's: writing it
        // would replace schedules that a passing error kept us from reading.
        fprintf(stderr, "MmsScheduler: %s could not be read at start; it is not replaced\n",
                Path(kConfigFileName).c_str());
        return 0;
    }
    std::vector<uint8_t> bytes(kConfigHeaderSize + m_entries.size() * kScheduleItemSize, 0);
    PutLe32(bytes.data(), kConfigMagic);
    PutLe32(bytes.data() + 4, kConfigVersion);
    uint8_t* p = bytes.data() + kConfigHeaderSize;
    for (const auto& entry : m_entries) {
        EncodeScheduleItem(entry->item, p);
        p += kScheduleItemSize;
    }

    const std::string path = Path(kConfigFileName);
    const std::string temp = path + kTempSuffix;
    struct stat old {};
    const mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 0;
    }
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return 0;
    }
    SyncFolder(m_config.dir);
    return 1;
}

int CScheduleStore::Load()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        LoadLocked();
        m_last_run_known = ReadLastRun(m_config.dir, &m_last_run);
    }
    if (m_config.start_scheduler) {
        m_scheduler = std::make_unique<CThreadRunner>(this);
        m_scheduler_started = m_scheduler->Start(true) == 0;
        if (!m_scheduler_started) {
            fprintf(stderr, "MmsScheduler: the scheduler thread could not be started\n");
        }
    }
    return 1;
}

void CScheduleStore::LoadLocked()
{
    const std::string path = Path(kConfigFileName);
    if (!m_config.read_only) {
        unlink((path + kTempSuffix).c_str());  // left by a save that did not finish
    }

    std::vector<uint8_t> bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool readable = fd >= 0 && ReadAll(fd, &bytes);
    const int saved_errno = errno;
    if (fd >= 0) {
        close(fd);
    }
    std::vector<ScheduleItem> defaults;
    DefaultEntries(&defaults);
    if (!readable && !(fd < 0 && saved_errno == ENOENT)) {
        // Never replace the user's file because of a passing error.
        fprintf(stderr, "MmsScheduler: cannot read %s: %s; the built-in schedules are used and the file is left as it is\n",
                path.c_str(), strerror(saved_errno));
        for (const ScheduleItem& item : defaults) {
            AppendLocked(item);
        }
        m_file_unreadable = true;
        return;
    }
    if (readable) {
        uint8_t header[kConfigHeaderSize] = {};
        if (!bytes.empty()) {  // an empty vector's data() may be null, which memcpy must not get
            memcpy(header, bytes.data(), std::min(bytes.size(), kConfigHeaderSize));
        }
        // A file too short to hold the magic and the version is no valid file,
        // even where the zero padding would make "version 1" out of 7 bytes.
        if (bytes.size() >= 8 && GetLe32(header) == kConfigMagic && GetLe32(header + 4) == kConfigVersion) {
            for (size_t off = kConfigHeaderSize; off + kScheduleItemSize <= bytes.size(); off += kScheduleItemSize) {
                ScheduleItem item;
                DecodeScheduleItem(bytes.data() + off, &item);
                item.recording = 0;  // nothing can be recording at start-up
                AppendLocked(item);
            }
            return;
        }
        if (!m_config.read_only) {
            rename(path.c_str(), (path + kBackupSuffix).c_str());
        }
    }
    for (const ScheduleItem& item : defaults) {
        AppendLocked(item);
    }
    if (!m_config.read_only) {
        SaveLocked();
    }
}

bool CScheduleStore::IsDue(const Entry& entry, const struct tm& local, int64_t minute) const
{
    const ScheduleItem& item = entry.item;
    if (item.enabled == 0 || item.recording != 0 || entry.completed_minute == minute) {
        return false;
    }
    const int d = local.tm_wday == 0 ? 6 : local.tm_wday - 1;
    if (d < 0 || d > 6 || item.weekday[d] == 0) {
        return false;
    }
    return item.hour == local.tm_hour && item.minute == local.tm_min;
}

void CScheduleStore::RunPass()
{
    const time_t now = m_clock->Now();
    struct tm local {};
    if (!m_clock->LocalTime(now, &local)) {
        return;
    }
    const int64_t minute = EpochMinute(now);
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& entry : m_entries) {
        if (!m_quit && IsDue(*entry, local, minute)) {
            StartJobLocked(entry.get(), minute);
        }
    }
}

void CScheduleStore::StartJobLocked(Entry* entry, int64_t minute)
{
    entry->item.recording = 1;
    auto* job = new CRecordingJob(*this, *entry, minute);
    ++m_running_jobs;
    int started = -1;
    if (m_config.start_thread) {
        started = m_config.start_thread(job);
    } else {
        CThreadRunner runner(job);
        started = runner.Start();
    }
    if (started != 0) {
        --m_running_jobs;
        entry->item.recording = 0;
        delete job;
        fprintf(stderr, "MmsScheduler: a recording thread could not be started\n");
    }
}

// Called by a job as its last touch of the store.
void CScheduleStore::JobEnded(Entry* entry, const std::string& name, int64_t minute, bool complete)
{
    std::lock_guard<std::mutex> guard(m_lock);
    entry->item.recording = 0;
    // Only a job that ended complete inside the minute it started in blocks a
    // restart there; after a full-length recording the clock may pass that
    // minute again (set back), and then the entry is due again.
    if (complete && EpochMinute(m_clock->Now()) == minute) {
        entry->completed_minute = minute;
    }
    if (!name.empty()) {
        m_held_names.erase(name);
    }
    --m_running_jobs;
    m_jobs_done.notify_all();  // under the lock: the store may go away right after
}

std::vector<MissedRecording> CScheduleStore::MissedRecordings()
{
    std::vector<ScheduleItem> items;
    time_t last = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_last_run_known) {
            return {};
        }
        last = m_last_run;
        for (const auto& entry : m_entries) {
            items.push_back(entry->item);
        }
    }
    return FindMissedRecordings(items, last, m_clock->Now(), *m_clock);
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
