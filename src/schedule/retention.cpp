#include "retention.h"

#include "history.h"
#include "output_names.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

// "2026-12-24T15:04:05+09:00" as a time; false when it is not one.
bool ParseIsoTime(const std::string& text, time_t* t)
{
    struct tm tm {};
    char sign = 0;
    int zone_hours = 0;
    int zone_minutes = 0;
    if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
               &tm.tm_min, &tm.tm_sec, &sign, &zone_hours, &zone_minutes) != 9 ||
        (sign != '+' && sign != '-')) {
        return false;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const time_t utc = timegm(&tm);
    const time_t offset = (zone_hours * 60 + zone_minutes) * 60;
    *t = sign == '+' ? utc - offset : utc + offset;
    return true;
}

// Whether st is still the file the ended line names: a regular file, its
// only link, of the bytes the line gives. A recording that kept nothing has
// no file of its own: an empty file left behind was the user's, taken for it.
bool IsNamedFile(const struct stat& st, const HistoryRecord& r)
{
    return r.bytes > 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && static_cast<int64_t>(st.st_size) == r.bytes;
}

// The folder of r's file, opened, when it is dir itself; -1 otherwise.
int OpenRecordFolder(const struct stat& dir_st, const HistoryRecord& r, std::string* name)
{
    std::string folder;
    SplitPath(r.file, &folder, name);
    if (RecordingExtensionOfName(*name) == nullptr) {
        return -1;
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != dir_st.st_dev || st.st_ino != dir_st.st_ino)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the ended record's file is still the one it names, directly in dir.
bool IsOwnFile(const struct stat& dir_st, const HistoryEntry& e)
{
    if (!e.ended || e.removed) {
        return false;
    }
    std::string name;
    const int folder = OpenRecordFolder(dir_st, e.record, &name);
    if (folder < 0) {
        return false;
    }
    struct stat st {};
    const bool own = fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsNamedFile(st, e.record);
    close(folder);
    return own;
}

// Removes the record's file when it is still its own and nothing records
// into it; false with *why only when the removal itself failed.
bool RemoveOwnFile(const struct stat& dir_st, const HistoryRecord& r, bool* removed, std::string* why)
{
    *removed = false;
    std::string name;
    const int folder = OpenRecordFolder(dir_st, r, &name);
    if (folder < 0) {
        return true;
    }
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    struct stat named {};
    bool ok = true;
    // The shared lock is refused while a recording holds its claim on the file.
    if (fd >= 0 && fstat(fd, &opened) == 0 && IsNamedFile(opened, r) && flock(fd, LOCK_SH | LOCK_NB) == 0 &&
        fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
        *removed = unlinkat(folder, name.c_str(), 0) == 0;
        ok = *removed || errno == ENOENT;
        if (!ok) {
            *why = "cannot remove " + r.file + ": " + strerror(errno);
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    close(folder);
    return ok;
}

// Why the rules remove the recording, the rank-th newest own file of its
// schedule; "" when they keep it.
std::string RemovalReason(const RetentionRules& rules, const HistoryRecord& r, int64_t rank, time_t now)
{
    time_t start = 0;
    if (rules.keep_days > 0 && ParseIsoTime(r.start, &start) && start < now - rules.keep_days * kSecondsPerDay) {
        return "older than " + std::to_string(rules.keep_days) + " days";
    }
    if (rules.keep_per_schedule > 0 && rank >= rules.keep_per_schedule) {
        return "more than " + std::to_string(rules.keep_per_schedule) + " of this schedule";
    }
    return "";
}

}  // namespace

std::vector<std::string> ApplyRetention(const std::string& dir, const RetentionRules& rules, time_t now)
{
    std::vector<std::string> problems;
    std::vector<HistoryEntry> entries;
    std::string why;
    struct stat dir_st {};
    if (!rules.Any()) {
        return problems;
    }
    if (!ReadHistory(dir, &entries, &why)) {
        return {why + "; no recording is removed"};
    }
    if (stat(dir.c_str(), &dir_st) != 0) {
        return {"cannot read the folder " + dir + ": " + strerror(errno) + "; no recording is removed"};
    }
    RecordingHistory history(dir);
    std::map<std::string, int64_t> own_files;  // by schedule: how many newer ones there are
    std::set<std::string> complete_kept;       // schedules whose newest complete recording is kept
    // A name that a newer recording names too is that one's now, or in use by it.
    std::set<std::string> named_newer;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        if (!named_newer.insert(e->record.file).second || !IsOwnFile(dir_st, *e)) {
            continue;
        }
        const std::string schedule = std::to_string(e->record.type) + "\t" + e->record.title;
        const int64_t rank = own_files[schedule]++;
        if (e->record.outcome == "complete" && complete_kept.insert(schedule).second) {
            continue;
        }
        const std::string reason = RemovalReason(rules, e->record, rank, now);
        bool removed = false;
        if (reason.empty()) {
            continue;
        }
        if (!RemoveOwnFile(dir_st, e->record, &removed, &why)) {
            problems.push_back(why);
        } else if (removed && !history.Removed(e->record, reason, &why)) {
            problems.push_back(why);
        }
    }
    return problems;
}
