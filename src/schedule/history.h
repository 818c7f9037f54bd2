#pragma once

#include "recorder.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

constexpr const char* kHistoryFileName = "MmsScheduler.history";
constexpr size_t kHistoryKept = 10000;  // recordings at most; older ones are dropped, a tenth at once

// One recording as the history keeps it. A recording is two lines of
// "MmsScheduler.history", both with every field: "started" when it starts
// (end, bytes, outcome and reason empty) and "ended" when it ends, so a
// crash leaves the first. A recording whose recorder renamed its file has a
// "renamed" line between them, the started one with the new file, which
// readers that know only the two skip. So do they skip the lines that may
// follow the end: "after-recording" (the after-recording command failed, its
// reason saying how) and "removed" (retention removed the file, its reason
// saying why).
struct HistoryRecord {
    std::string id;     // pairs the two lines
    std::string kind;   // "scheduled", "catch-up", "late" (a live programme started late) or "record"
    std::string title;  // UTF-8
    int32_t type = 0;
    std::string date;    // of the programme, YYYY-MM-DD
    std::string source;  // radio address or URL
    std::string file;    // absolute path
    std::string start;   // ISO 8601 with the local offset
    std::string end;
    int64_t bytes = 0;
    std::string outcome;  // "complete", "partial", "failed", "stopped", "nothing received"
    std::string reason;
    std::string notes;  // every break and gap; lines written before there were notes have none
};

struct ScheduleItem;
// Whether the record is of that schedule: the same title and type.
bool IsRecordOf(const HistoryRecord& record, const ScheduleItem& item);

// The history of one folder. Each line is appended whole, with one write,
// under the edit lock, so it never interleaves with another writer's line
// or gets lost to a trim.
class RecordingHistory {
public:
    explicit RecordingHistory(std::string dir, size_t kept = kHistoryKept) : m_dir(std::move(dir)), m_kept(kept) {}

    // The started line; keeps at most the newest `kept` recordings, reading
    // only what was appended since this process last read or trimmed it.
    // Gives false with *why set when the history cannot be written.
    bool Started(const HistoryRecord& r, std::string* why);
    // The renamed line: r, the started line's record, with its new file.
    bool Renamed(const HistoryRecord& r, std::string* why);
    // The ended line, with the outcome filled in from r.
    bool Ended(const HistoryRecord& r, std::string* why);
    // After the ended line r: its after-recording command failed, as failure says.
    bool AfterRecordingFailed(const HistoryRecord& r, const std::string& failure, std::string* why);
    // After the ended line r: its file was removed, for the reason given.
    bool Removed(const HistoryRecord& r, const std::string& reason, std::string* why);

private:
    bool Append(const char* event, const HistoryRecord& r, bool trim, std::string* why);

    std::string m_dir;
    size_t m_kept;
};

// A new id, unique across processes and time, for a recording that starts at now.
std::string NewHistoryId(time_t now);
// t as 2026-12-24T15:04:05+09:00, in local time.
std::string IsoLocalTime(time_t t);
// The outcome's fields of a history record.
void SetHistoryOutcome(const RecordingOutcome& outcome, int64_t bytes, time_t end, HistoryRecord* r);

// Tab, newline and backslash as \t, \n and \\, and back.
std::string EscapeHistoryField(const std::string& field);
std::string UnescapeHistoryField(const std::string& field);

// A recording read back: its started line (its file as last renamed), and
// its end when there is one, its reason followed by the after-recording
// command's failure.
struct HistoryEntry {
    HistoryRecord record;
    bool ended = false;
    bool removed = false;        // retention removed its file
    std::string removed_reason;  // "older than 30 days"
};

// The recordings of the history file in dir, oldest first. A missing file
// is an empty history; a file that cannot be read gives false with *why.
bool ReadHistory(const std::string& dir, std::vector<HistoryEntry>* entries, std::string* why);

// Whether the file of a recording without its end is still being recorded:
// a recording holds the claim lock on its file while it runs.
bool FileIsBeingRecorded(const std::string& path);

// What a recording kept: the bytes of its end line, or, without one, the
// size its file has now (0 when it is gone).
int64_t RecordedBytes(const HistoryEntry& e);
