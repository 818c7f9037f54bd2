#include "history_command.h"

#include "json_text.h"
#include "session.h"
#include "text_columns.h"
#include "platform/text_escape.h"
#include "schedule/history.h"

#include <cstdio>

namespace {

// The outcome as the history shows it, also for a recording without its end.
std::string ShownOutcome(const HistoryEntry& e)
{
    if (e.ended) {
        return e.record.outcome;
    }
    return FileIsBeingRecorded(e.record.file) ? "running" : "interrupted";
}

constexpr int kTerminalColumns = 80;

// As the window's history box gives it.
std::string SizeText(int64_t bytes)
{
    if (bytes < 1024 * 1024) {
        return std::to_string((bytes + 1023) / 1024) + " KB";
    }
    char text[32];
    snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// "2026-12-24T10:00:00+09:00" as "2026-12-24 10:00".
std::string ShortTime(const std::string& iso)
{
    return iso.size() >= 16 ? iso.substr(0, 10) + " " + iso.substr(11, 5) : iso;
}

// Date, title, outcome and size, and as much of the reason as fits in a
// terminal's 80 columns.
void PrintShort(const std::vector<const HistoryEntry*>& shown)
{
    std::vector<std::vector<std::string>> rows = {{"date", "title", "outcome", "size", "reason"}};
    for (const HistoryEntry* e : shown) {
        const HistoryRecord& r = e->record;
        rows.push_back({EscapeText(ShortTime(r.start)), EscapeText(r.title), EscapeText(ShownOutcome(*e)),
                        e->removed ? "removed" : e->ended ? SizeText(r.bytes) : "", EscapeText(r.reason)});
    }
    fputs(AlignedColumns(rows, kTerminalColumns).c_str(), stdout);
}

// Every field, one tab-separated line a recording.
void PrintText(const std::vector<const HistoryEntry*>& shown)
{
    printf("started\tended\tkind\ttitle\ttype\tdate\tsource\tfile\tbytes\toutcome\treason\tnotes\tremoved\n");
    for (const HistoryEntry* e : shown) {
        const HistoryRecord& r = e->record;
        const std::string bytes = std::to_string(RecordedBytes(*e));
        printf("%s\t%s\t%s\t%s\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", EscapeText(r.start).c_str(), EscapeText(r.end).c_str(),
               EscapeText(r.kind).c_str(), EscapeText(r.title).c_str(), r.type, EscapeText(r.date).c_str(),
               EscapeText(r.source).c_str(), EscapeText(r.file).c_str(), bytes.c_str(),
               EscapeText(ShownOutcome(*e)).c_str(), EscapeText(r.reason).c_str(), EscapeText(r.notes).c_str(),
               EscapeText(e->removed_reason).c_str());
    }
}

void PrintJson(const std::vector<const HistoryEntry*>& shown)
{
    printf("[");
    for (size_t i = 0; i < shown.size(); ++i) {
        const HistoryRecord& r = shown[i]->record;
        const bool ended = shown[i]->ended;
        printf("%s\n  {\"id\": %s, \"kind\": %s, \"title\": %s, \"type\": %d, \"date\": %s, \"source\": %s%s, "
               "\"file\": %s%s, \"started\": %s, \"ended\": %s, \"bytes\": %s, \"outcome\": %s, \"reason\": %s, \"notes\": %s, "
               "\"removed\": %s}",
               i == 0 ? "" : ",", JsonString(r.id).c_str(), JsonString(r.kind).c_str(), JsonString(r.title).c_str(),
               r.type, JsonString(r.date).c_str(), JsonString(r.source).c_str(),
               JsonRawBytesField("source", r.source).c_str(), JsonString(r.file).c_str(),
               JsonRawBytesField("file", r.file).c_str(), JsonString(r.start).c_str(), ended ? JsonString(r.end).c_str() : "null",
               std::to_string(RecordedBytes(*shown[i])).c_str(), JsonString(ShownOutcome(*shown[i])).c_str(),
               JsonString(r.reason).c_str(), JsonString(r.notes).c_str(),
               shown[i]->removed ? JsonString(shown[i]->removed_reason).c_str() : "null");
    }
    printf("%s]\n", shown.empty() ? "" : "\n");
}

}  // namespace

int RunHistory(const CommandLine& cl)
{
    std::vector<HistoryEntry> entries;
    std::string why;
    if (!ReadHistory(cl.dir, &entries, &why)) {
        PrintProblem(why);
        return 1;
    }
    std::vector<const HistoryEntry*> shown;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        if (cl.last > 0 && static_cast<int64_t>(shown.size()) >= cl.last) {
            break;
        }
        shown.push_back(&*e);
    }
    if (cl.json) {
        PrintJson(shown);
    } else if (cl.wide) {
        PrintText(shown);
    } else {
        PrintShort(shown);
    }
    return 0;
}
