#include "history.h"

#include "edit_lock.h"
#include "output_names.h"
#include "schedule_item.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLockWaitMs = 2000;
constexpr size_t kMaxHistoryBytes = 256u << 20;
constexpr size_t kFieldCount = 14;  // the event word and the record's thirteen
// Lines written before the notes were kept end at the reason.
constexpr size_t kFieldCountWithoutNotes = 13;
// No line of a recording is shorter: "ended", twelve tabs (of a line without
// notes), an id and its newline come to 19 bytes at least, so a file smaller than this many bytes
// per kept recording cannot hold more recordings than it keeps.
constexpr off_t kShortestLine = 18;

std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(UnescapeHistoryField(line.substr(start, tab - start)));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

std::string LineOf(const char* event, const HistoryRecord& r)
{
    const std::string fields[] = {event,    r.id,    r.kind,  r.title, std::to_string(r.type), r.date,
                                  r.source, r.file,  r.start, r.end,   r.outcome.empty() ? "" : std::to_string(r.bytes),
                                  r.outcome, r.reason, r.notes};
    std::string line = EscapeHistoryField(fields[0]);
    for (size_t i = 1; i < kFieldCount; ++i) {
        line += '\t';
        line += EscapeHistoryField(fields[i]);
    }
    return line + "\n";
}

// The lines of the history, each with the id of its recording ("" for a line that is not one).
std::vector<std::pair<std::string, std::string>> LinesWithIds(const std::vector<uint8_t>& bytes)
{
    std::vector<std::pair<std::string, std::string>> lines;
    const std::string text(bytes.begin(), bytes.end());
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        nl = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(start, nl - start);
        const std::vector<std::string> fields = SplitFields(line);
        const bool ours = fields.size() == kFieldCount || fields.size() == kFieldCountWithoutNotes;
        lines.emplace_back(ours ? fields[1] : "", std::move(line));
        start = nl + 1;
    }
    return lines;
}

// The history's bytes; none when there is no history yet. False, with *why,
// when it cannot be read.
bool ReadHistoryBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* why)
{
    int error = 0;
    const FileRead read = ReadRegularFile(path, kMaxHistoryBytes, bytes, &error);
    if (read == FileRead::kRead || read == FileRead::kMissing) {
        return true;
    }
    *why = FileReadProblem(read, error, kMaxHistoryBytes);
    return false;
}

// What this process last knew of a history file, so that a start reads only
// the lines appended since, not the whole history.
struct KnownHistory {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;              // read or written up to here, a line's end
    std::set<std::string> ids;  // of the recordings up to there
};

std::mutex g_known_lock;
std::map<std::string, KnownHistory> g_known;  // by path

// The bytes of the regular file at path from `from` to its end, at most
// kMaxHistoryBytes of them (the last); *from is where they begin.
bool ReadEnd(const std::string& path, off_t* from, struct stat* st, std::string* text, std::string* why)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    bool ok = fstat(fd, st) == 0 && S_ISREG(st->st_mode);
    if (!ok) {
        *why = "it is not a regular file";
    } else {
        const off_t cap = static_cast<off_t>(kMaxHistoryBytes);
        *from = st->st_size - *from > cap ? st->st_size - cap : std::min(*from, st->st_size);
        text->resize(static_cast<size_t>(st->st_size - *from));
        size_t got = 0;
        while (ok && got < text->size()) {
            const ssize_t n = pread(fd, &(*text)[got], text->size() - got, *from + static_cast<off_t>(got));
            ok = n > 0;
            got += ok ? static_cast<size_t>(n) : 0;
            if (!ok) {
                *why = n < 0 ? strerror(errno) : "it became shorter while it was read";
            }
        }
    }
    close(fd);
    return ok;
}

// The whole lines of text; the part of a line before them when text begins
// inside one (cut_front) and after the last newline are left out. *used is
// how many bytes the lines take.
std::vector<std::pair<std::string, std::string>> WholeLines(const std::string& text, bool cut_front, size_t* used)
{
    const size_t begin = cut_front ? text.find('\n') + 1 : 0;  // npos + 1 is 0: no whole line
    const size_t last = text.rfind('\n');
    if (last == std::string::npos || (cut_front && begin == 0) || last < begin) {
        *used = 0;
        return {};
    }
    *used = last + 1;
    return LinesWithIds(std::vector<uint8_t>(text.begin() + static_cast<std::ptrdiff_t>(begin),
                                             text.begin() + static_cast<std::ptrdiff_t>(last)));
}

// Rewrites the history with only its newest `keep` recordings (and the lines
// of a larger history beyond its last kMaxHistoryBytes dropped).
bool Rewrite(const std::string& path, size_t keep, KnownHistory* known, std::string* why)
{
    off_t from = 0;
    struct stat st {};
    std::string text;
    if (!ReadEnd(path, &from, &st, &text, why)) {
        return false;
    }
    size_t used = 0;
    const auto lines = WholeLines(text, from > 0, &used);
    std::vector<std::string> order;
    std::set<std::string> seen;
    for (const auto& l : lines) {
        if (!l.first.empty() && seen.insert(l.first).second) {
            order.push_back(l.first);
        }
    }
    const size_t dropped = order.size() > keep ? order.size() - keep : 0;
    known->ids = std::set<std::string>(order.begin() + static_cast<std::ptrdiff_t>(dropped), order.end());
    std::vector<uint8_t> out;
    for (const auto& l : lines) {
        if (known->ids.count(l.first) != 0) {
            out.insert(out.end(), l.second.begin(), l.second.end());
            out.push_back('\n');
        }
    }
    if (const int e = WriteFileAtomically(path, path + ".tmp", out, 0644); e != 0) {
        *why = std::string("cannot rewrite it: ") + strerror(e);
        *known = KnownHistory{};
        return false;
    }
    if (stat(path.c_str(), &st) != 0) {
        *known = KnownHistory{};
        return true;
    }
    known->dev = st.st_dev;
    known->ino = st.st_ino;
    known->size = static_cast<off_t>(out.size());
    return true;
}

// Keeps at most `kept` recordings: a history that holds more is cut to its
// newest ones, a tenth fewer than kept, so that the starts after it only
// read what was appended since.
bool Trim(const std::string& path, size_t kept, std::string* why)
{
    // Most starts find a history far from full: they need not read it (under
    // the edit lock, which every appender and editor waits for).
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_size < static_cast<off_t>(kept + 1) * kShortestLine) {
        return true;
    }
    std::lock_guard<std::mutex> guard(g_known_lock);
    KnownHistory& known = g_known[path];
    if (known.dev != st.st_dev || known.ino != st.st_ino || known.size > st.st_size) {
        known = KnownHistory{};
    }
    off_t from = known.size;
    std::string text;
    if (!ReadEnd(path, &from, &st, &text, why)) {
        known = KnownHistory{};
        return false;
    }
    const bool cut_front = from > known.size;  // larger than ever read whole: its front goes
    size_t used = 0;
    for (const auto& l : WholeLines(text, cut_front, &used)) {
        if (!l.first.empty()) {
            known.ids.insert(l.first);
        }
    }
    known.dev = st.st_dev;
    known.ino = st.st_ino;
    known.size = from + static_cast<off_t>(used);
    if (known.ids.size() <= kept && !cut_front) {
        return true;
    }
    return Rewrite(path, kept - kept / 10, &known, why);
}

// What a line after the end adds to its recording.
void AddAfterEnd(const std::string& event, const std::string& reason, HistoryEntry* e)
{
    if (event == "removed") {
        e->removed = true;
        e->removed_reason = reason;
        return;
    }
    std::string& told = e->record.reason;
    told = told.empty() ? reason : told + "; " + reason;
}

bool AppendLine(const std::string& path, const std::string& line, std::string* why)
{
    const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) {
        *why = "it is not a regular file";
    } else {
        // A line a crash cut short must not swallow this one: start on a line of its own.
        char last = '\n';
        const bool cut = st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
        const std::string whole = cut ? "\n" + line : line;
        const ssize_t n = write(fd, whole.data(), whole.size());
        ok = n == static_cast<ssize_t>(whole.size());
        if (!ok) {
            *why = n < 0 ? strerror(errno) : "the disk is full";
        }
    }
    close(fd);
    return ok;
}

}  // namespace

bool RecordingHistory::Append(const char* event, const HistoryRecord& r, bool trim, std::string* why)
{
    const std::string path = JoinPath(m_dir, kHistoryFileName);
    // Without the lock the line still goes in: one O_APPEND write never mixes with another.
    EditLock lock;
    std::string lock_problem;
    lock.Acquire(m_dir, kLockWaitMs, &lock_problem);
    std::string problem;
    const bool ok = (!trim || !lock.Held() || Trim(path, m_kept - 1, &problem)) &&
                    AppendLine(path, LineOf(event, r), &problem);
    if (!ok) {
        *why = "cannot write the history " + path + ": " + problem;
    }
    return ok;
}

bool RecordingHistory::Started(const HistoryRecord& r, std::string* why)
{
    return Append("started", r, m_kept > 0, why);
}

bool RecordingHistory::Renamed(const HistoryRecord& r, std::string* why)
{
    return Append("renamed", r, false, why);
}

bool RecordingHistory::Ended(const HistoryRecord& r, std::string* why)
{
    return Append("ended", r, false, why);
}

bool RecordingHistory::AfterRecordingFailed(const HistoryRecord& r, const std::string& failure, std::string* why)
{
    HistoryRecord line = r;
    line.reason = failure;
    return Append("after-recording", line, false, why);
}

bool RecordingHistory::Removed(const HistoryRecord& r, const std::string& reason, std::string* why)
{
    HistoryRecord line = r;
    line.reason = reason;
    return Append("removed", line, false, why);
}

std::string NewHistoryId(time_t now)
{
    static std::atomic<unsigned> counter{0};
    return std::to_string(now) + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

std::string IsoLocalTime(time_t t)
{
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) {
        return "";
    }
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    const long a = offset < 0 ? -offset : offset;
    char zone[48];  // room for any long, so nothing is ever cut
    snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    return std::string(text) + zone;
}

void SetHistoryOutcome(const RecordingOutcome& outcome, int64_t bytes, time_t end, HistoryRecord* r)
{
    r->end = IsoLocalTime(end);
    r->bytes = bytes;
    r->outcome = outcome.Word();
    r->reason = outcome.reason;
    r->notes = outcome.notes;
}

std::string EscapeHistoryField(const std::string& field)
{
    std::string out;
    for (char c : field) {
        if (c == '\t' || c == '\n' || c == '\\') {
            out += '\\';
            out += c == '\t' ? 't' : c == '\n' ? 'n' : '\\';
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapeHistoryField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            const char c = field[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool ReadHistory(const std::string& dir, std::vector<HistoryEntry>* entries, std::string* why)
{
    const std::string path = JoinPath(dir, kHistoryFileName);
    std::vector<uint8_t> bytes;
    std::string problem;
    if (!ReadHistoryBytes(path, &bytes, &problem)) {
        *why = "cannot read " + path + ": " + problem;
        return false;
    }
    std::map<std::string, size_t> index;
    for (const auto& line : LinesWithIds(bytes)) {
        const std::vector<std::string> f = SplitFields(line.second);
        if (line.first.empty()) {
            continue;  // a line cut short by a crash, or not one of ours
        }
        auto found = index.find(line.first);
        if (f[0] == "after-recording" || f[0] == "removed") {
            if (found != index.end()) {
                AddAfterEnd(f[0], f[12], &(*entries)[found->second]);
            }
            continue;
        }
        if (f[0] != "started" && f[0] != "renamed" && f[0] != "ended") {
            continue;
        }
        if (found == index.end()) {
            found = index.emplace(line.first, entries->size()).first;
            entries->emplace_back();
        }
        HistoryEntry& e = (*entries)[found->second];
        e.record = HistoryRecord{f[1], f[2], f[3], atoi(f[4].c_str()), f[5], f[6], f[7], f[8], f[9],
                                 atoll(f[10].c_str()), f[11], f[12], f.size() == kFieldCount ? f[13] : ""};
        e.ended = e.ended || f[0] == "ended";
    }
    return true;
}

bool FileIsBeingRecorded(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

int64_t RecordedBytes(const HistoryEntry& e)
{
    struct stat st {};
    if (e.ended) {
        return e.record.bytes;
    }
    return stat(e.record.file.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool IsRecordOf(const HistoryRecord& record, const ScheduleItem& item)
{
    if (record.type != item.type) {
        return false;
    }
    return record.title == TitleUtf8(item);
}
