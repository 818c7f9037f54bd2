#include "history_command.h"

#include "history.h"
#include "json_text.h"
#include "session.h"
#include "text_escape.h"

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

void PrintText(const std::vector<const HistoryEntry*>& shown)
{
    printf("started\tended\tkind\ttitle\ttype\tdate\tsource\tfile\tbytes\toutcome\treason\n");
    for (const HistoryEntry* e : shown) {
        const HistoryRecord& r = e->record;
        const std::string bytes = std::to_string(RecordedBytes(*e));
        printf("%s\t%s\t%s\t%s\t%d\t%s\t%s\t%s\t%s\t%s\t%s\n", EscapeText(r.start).c_str(), EscapeText(r.end).c_str(),
               EscapeText(r.kind).c_str(), EscapeText(r.title).c_str(), r.type, EscapeText(r.date).c_str(),
               EscapeText(r.source).c_str(), EscapeText(r.file).c_str(), bytes.c_str(),
               EscapeText(ShownOutcome(*e)).c_str(), EscapeText(r.reason).c_str());
    }
}

void PrintJson(const std::vector<const HistoryEntry*>& shown)
{
    printf("[");
    for (size_t i = 0; i < shown.size(); ++i) {
        const HistoryRecord& r = shown[i]->record;
        const bool ended = shown[i]->ended;
        printf("%s\n  {\"id\": %s, \"kind\": %s, \"title\": %s, \"type\": %d, \"date\": %s, \"source\": %s%s, "
               "\"file\": %s%s, \"started\": %s, \"ended\": %s, \"bytes\": %s, \"outcome\": %s, \"reason\": %s}",
               i == 0 ? "" : ",", JsonString(r.id).c_str(), JsonString(r.kind).c_str(), JsonString(r.title).c_str(),
               r.type, JsonString(r.date).c_str(), JsonString(r.source).c_str(),
               JsonRawBytesField("source", r.source).c_str(), JsonString(r.file).c_str(),
               JsonRawBytesField("file", r.file).c_str(), JsonString(r.start).c_str(), ended ? JsonString(r.end).c_str() : "null",
               std::to_string(RecordedBytes(*shown[i])).c_str(), JsonString(ShownOutcome(*shown[i])).c_str(),
               JsonString(r.reason).c_str());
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
    } else {
        PrintText(shown);
    }
    return 0;
}
