#include "schedule_list.h"

#include "edit_lock.h"
#include "schedule_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

struct ScheduleEntry {
    ScheduleItem item;
    int64_t completed_minute = INT64_MIN;  // epoch minute of a job that ended complete
};

namespace {

// Another writer holds the edit lock only for one read and write.
constexpr int kEditLockWaitMs = 5000;

bool SameTitleAndType(const ScheduleItem& a, const ScheduleItem& b)
{
    if (a.type != b.type) {
        return false;
    }
    return std::equal(a.title, TitleEnd(a), b.title, TitleEnd(b));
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

CScheduleList::CScheduleList(std::string dir, std::function<void(const std::string&)> report)
    : m_dir(std::move(dir)), m_report(std::move(report))
{
}

CScheduleList::~CScheduleList() = default;

void CScheduleList::Report(const std::string& problem)
{
    if (m_report) {
        m_report(problem);
    }
}

int CScheduleList::Count()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_entries.size());
}

ScheduleItem CScheduleList::At(int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) {
        return ScheduleItem{};
    }
    return m_entries[static_cast<size_t>(index)]->item;
}

void CScheduleList::AppendLocked(const ScheduleItem& item)
{
    auto entry = std::make_unique<ScheduleEntry>();
    memcpy(&entry->item, &item, sizeof item);
    m_entries.push_back(std::move(entry));
    ChangedLocked();
}

int64_t CScheduleList::Generation()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_generation;
}

int CScheduleList::Append(const ScheduleItem* item)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (item != nullptr) {
        AppendLocked(*item);
    }
    return 1;
}

int CScheduleList::Replace(int index, const ScheduleItem* item)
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

int CScheduleList::Remove(int index)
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

int CScheduleList::Save()
{
    EditLock edit_lock;
    std::string problem = LockForEdit(m_dir, &edit_lock);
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

std::string CScheduleList::SaveLocked()
{
    if (!m_file_kept_because.empty()) {
        // The list in memory is the built-in one, not the user's: writing it
        // would replace schedules that we could not read or keep.
        return ScheduleFilePath(m_dir) + " " + m_file_kept_because + "; it is not replaced";
    }
    std::vector<ScheduleItem> items;
    items.reserve(m_entries.size());
    for (const auto& entry : m_entries) {
        items.push_back(entry->item);
    }
    const int error = WriteScheduleFile(m_dir, items);
    if (error != 0) {
        return "cannot save " + ScheduleFilePath(m_dir) + ": " + strerror(error);
    }
    NoteFileLocked();
    return "";
}

// What the list last read or wrote, so that its own writes are no change to follow.
void CScheduleList::NoteFileLocked()
{
    m_file_stamp = StampOf(ScheduleFilePath(m_dir));
    m_reported_stamp.reset();
}

int CScheduleList::Edit(const EditChange& change)
{
    EditLock edit_lock;
    std::string problem = LockForEdit(m_dir, &edit_lock);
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

std::string CScheduleList::ReadAgainLocked()
{
    if (!m_file_kept_because.empty()) {
        return ScheduleFilePath(m_dir) + " " + m_file_kept_because + "; it is not replaced";
    }
    std::vector<ScheduleItem> items;
    bool missing = false;
    const std::string problem = ReadScheduleFileAgain(m_dir, &items, &missing);
    if (missing) {
        return "";  // removed meanwhile: the change goes into the list as it is shown
    }
    if (!problem.empty()) {
        return problem + "; nothing changed";
    }
    AdoptLocked(items);
    NoteFileLocked();
    return "";
}

bool CScheduleList::IsEntryLocked(int index, const ScheduleItem& expected) const
{
    return index >= 0 && index < static_cast<int>(m_entries.size()) &&
           SameSchedule(m_entries[static_cast<size_t>(index)]->item, expected);
}

int CScheduleList::EditAppend(const ScheduleItem& item)
{
    return Edit([this, &item](std::string*) {
        AppendLocked(item);
        return 1;
    });
}

int CScheduleList::EditReplace(int index, const ScheduleItem& expected, const ScheduleItem& item)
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

int CScheduleList::EditRemove(int index, const ScheduleItem& expected)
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

void CScheduleList::AdoptLocked(const std::vector<ScheduleItem>& items)
{
    const bool same = items.size() == m_entries.size() &&
                      std::equal(items.begin(), items.end(), m_entries.begin(),
                                 [](const ScheduleItem& item, const auto& entry) { return SameSchedule(item, entry->item); });
    if (same) {
        return;
    }
    // Each carried entry with the place it had in the list (none when retired).
    std::vector<std::pair<std::unique_ptr<ScheduleEntry>, size_t>> carried;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        std::unique_ptr<ScheduleEntry>& entry = m_entries[i];
        if (entry->item.recording != 0 || entry->completed_minute != INT64_MIN) {
            carried.emplace_back(std::move(entry), i);
        }
    }
    for (auto& entry : m_retired) {
        carried.emplace_back(std::move(entry), SIZE_MAX);
    }
    m_retired.clear();
    std::vector<std::unique_ptr<ScheduleEntry>> next(items.size());
    // The same record first, then the same title and type, then, in a list
    // as long as before, the entry at the same place with the same start:
    // an edit of a running schedule that leaves it due in the minute its job
    // started, whatever else it changed, is still the schedule its job
    // records, never one to start again.
    const bool same_length = items.size() == m_entries.size();
    const std::function<bool(const ScheduleItem&, const ScheduleItem&, size_t, size_t)> matches[] = {
        [](const ScheduleItem& a, const ScheduleItem& b, size_t, size_t) { return SameSchedule(a, b); },
        [](const ScheduleItem& a, const ScheduleItem& b, size_t, size_t) { return SameTitleAndType(a, b); },
        [same_length](const ScheduleItem& a, const ScheduleItem& b, size_t at, size_t was) {
            return same_length && at == was && a.hour == b.hour && a.minute == b.minute;
        },
    };
    for (const auto& match : matches) {
        for (auto& [entry, was] : carried) {
            for (size_t at = 0; entry && at < items.size(); ++at) {
                if (!next[at] && match(items[at], entry->item, at, was)) {
                    const int32_t recording = entry->item.recording;
                    entry->item = items[at];
                    entry->item.recording = recording;
                    next[at] = std::move(entry);
                }
            }
        }
    }
    for (auto& [entry, was] : carried) {
        if (entry && entry->item.recording != 0) {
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

void CScheduleList::FollowFile()
{
    const std::string path = ScheduleFilePath(m_dir);
    const FileStamp stamp = StampOf(path);
    std::string problem;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (stamp == m_file_stamp || stamp == m_reported_stamp) {
            return;
        }
        std::vector<ScheduleItem> items;
        problem = ReadScheduleFileAgain(m_dir, &items);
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

std::string CScheduleList::Read()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return LoadLocked(true);
}

bool CScheduleList::WantsWriter()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_wants_writer;
}

std::string CScheduleList::ReadAsWriter()
{
    // Removing a stale temporary file, keeping a file as the backup and
    // writing the defaults happen only under the edit lock.
    EditLock edit_lock;
    std::string problem = LockForEdit(m_dir, &edit_lock);
    if (problem.empty()) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.clear();
        problem = LoadLocked(false);
    }
    return problem;
}

std::string CScheduleList::LoadLocked(bool read_only)
{
    ScheduleFileRead read = ReadScheduleFile(m_dir, read_only);
    for (const ScheduleItem& item : read.items) {
        AppendLocked(item);
    }
    m_file_kept_because = read.kept_because;
    m_wants_writer = read.wants_writer;
    NoteFileLocked();
    return read.write_defaults ? SaveLocked() : read.problem;
}

std::vector<ScheduleItem> CScheduleList::Items()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<ScheduleItem> items;
    items.reserve(m_entries.size());
    for (const auto& entry : m_entries) {
        items.push_back(entry->item);
    }
    return items;
}

std::vector<ScheduleEntry*> CScheduleList::Claim(const DueTest& due)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<ScheduleEntry*> claimed;
    for (auto& entry : m_entries) {
        if (entry->item.recording == 0 && due(entry->item, entry->completed_minute)) {
            entry->item.recording = 1;
            claimed.push_back(entry.get());
        }
    }
    if (!claimed.empty()) {
        ChangedLocked();
    }
    return claimed;
}

ScheduleEntry* CScheduleList::ClaimAt(size_t index, const ScheduleItem& expected)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index >= m_entries.size() || !SameSchedule(m_entries[index]->item, expected) ||
        m_entries[index]->item.recording != 0) {
        return nullptr;
    }
    m_entries[index]->item.recording = 1;
    ChangedLocked();
    return m_entries[index].get();
}

ScheduleItem CScheduleList::ItemOf(const ScheduleEntry* entry)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return entry->item;
}

ScheduleItem CScheduleList::Release(ScheduleEntry* entry, std::optional<int64_t> completed_minute)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const ScheduleItem item = entry->item;
    entry->item.recording = 0;
    if (completed_minute) {
        entry->completed_minute = *completed_minute;
    }
    ChangedLocked();
    auto retired = std::find_if(m_retired.begin(), m_retired.end(), [entry](const auto& e) { return e.get() == entry; });
    if (retired != m_retired.end()) {
        m_retired.erase(retired);
    }
    return item;
}
