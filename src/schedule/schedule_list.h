#pragma once

#include "schedule_item.h"
#include "platform/files.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// An entry of the list: its record and what the scheduler keeps beside it.
struct ScheduleEntry;

// The ordered list of schedules, its lock and its file: the edits under the
// edit lock, and following the file when another editor replaces it. Records
// never move while they are in the list. An entry the scheduler has claimed
// stays valid until it is released, even when it leaves the list meanwhile.
class CScheduleList {
public:
    // report gets each problem as one line, never under the list's lock.
    CScheduleList(std::string dir, std::function<void(const std::string&)> report);
    ~CScheduleList();
    CScheduleList(const CScheduleList&) = delete;
    CScheduleList& operator=(const CScheduleList&) = delete;

    int Count();
    ScheduleItem At(int index);  // all zero for an index out of range
    int Append(const ScheduleItem* item);
    int Replace(int index, const ScheduleItem* item);
    int Remove(int index);
    int Save();
    // One edit of the file, each as a whole step: take the edit lock, read
    // the file again (the list in memory then shows it), make the one change,
    // write the file and let the lock go. Each gives 1 when done, 0 when
    // refused or not written (the reason is reported), or -1 when the entry
    // at index no longer holds expected (recording aside): nothing is written
    // and the list shows the file as it is. A file removed meanwhile is
    // written again: the list as it is, with the change.
    int EditAppend(const ScheduleItem& item);
    int EditReplace(int index, const ScheduleItem& expected, const ScheduleItem& item);
    int EditRemove(int index, const ScheduleItem& expected);
    // Loads the file again when another editor has replaced it since the
    // list last read or wrote it. A file that cannot be used is reported
    // once and the list stays as it is.
    void FollowFile();
    // Grows with every change of the list or of an entry's recording mark,
    // so a front end can tell when to draw the list again.
    int64_t Generation();

    // The read at start, touching nothing: the file's schedules are appended.
    // Gives "" or the problem.
    std::string Read();
    // Read found work for a writer: a stale temporary file to remove, a file
    // to keep as the backup, or the defaults to write.
    bool WantsWriter();
    // Does that work under the edit lock, reading the list again; "" or the problem.
    std::string ReadAsWriter();

    // What the scheduler asks, each a step under the list's lock.
    std::vector<ScheduleItem> Items();
    // Marks recording, in the list's order, each idle entry for which
    // due(record, completed_minute) holds; completed_minute is the epoch
    // minute its last complete job ended in (INT64_MIN: none yet).
    using DueTest = std::function<bool(const ScheduleItem& item, int64_t completed_minute)>;
    std::vector<ScheduleEntry*> Claim(const DueTest& due);
    // The entry at index marked recording, when it still holds expected
    // (recording aside) and is idle; null otherwise.
    ScheduleEntry* ClaimAt(size_t index, const ScheduleItem& expected);
    // The record of a claimed entry.
    ScheduleItem ItemOf(const ScheduleEntry* entry);
    // Marks a claimed entry idle again, noting completed_minute when given.
    // Gives its record as it was while claimed. An entry that left the list
    // meanwhile is freed.
    ScheduleItem Release(ScheduleEntry* entry, std::optional<int64_t> completed_minute);

private:
    // The one change of an edit, made on the list as the file holds it: 1,
    // 0 refused (with the reason) or -1 (the entry is not the expected one).
    using EditChange = std::function<int(std::string* problem)>;
    int Edit(const EditChange& change);
    void Report(const std::string& problem);
    void ChangedLocked() { ++m_generation; }
    // Give "" or the problem, which the caller reports once the lock is free.
    std::string SaveLocked();
    std::string LoadLocked(bool read_only);
    // Reads the file again under the edit lock and takes it as the list;
    // "" or the problem.
    std::string ReadAgainLocked();
    // Takes a list read from the file. An entry a running job holds, or one
    // that ended complete in this minute, goes on as the new list's entry
    // with the same record, else the first with its title and type, else
    // the one at its place with its start time; when there is none, a
    // running one is kept aside until its job ends.
    void AdoptLocked(const std::vector<ScheduleItem>& items);
    bool IsEntryLocked(int index, const ScheduleItem& expected) const;
    void NoteFileLocked();
    void AppendLocked(const ScheduleItem& item);

    const std::string m_dir;
    const std::function<void(const std::string&)> m_report;
    std::mutex m_lock;
    std::vector<std::unique_ptr<ScheduleEntry>> m_entries;
    // Entries no longer in the list whose jobs still run; freed as they end.
    std::vector<std::unique_ptr<ScheduleEntry>> m_retired;
    FileStamp m_file_stamp;       // of the file as last read or written
    std::optional<FileStamp> m_reported_stamp;  // of a file that could not be followed, once reported
    int64_t m_generation = 0;
    std::string m_file_kept_because;  // set by Read: the file is never replaced
    bool m_wants_writer = false;      // Read found work for a writer
};
