#include "schedule_commands.h"

#include "json_text.h"
#include "session.h"
#include "platform/cp949.h"
#include "platform/text_escape.h"
#include "schedule/history.h"
#include "schedule/schedule_checks.h"
#include "schedule/schedule_row.h"
#include "schedule/schedule_store.h"
#include "schedule/source_types.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

std::string JsonDays(const ScheduleItem& item)
{
    std::string out = "[";
    for (int d = 0; d < 7; ++d) {
        if (item.weekday[d] != 0) {
            out += (out.size() > 1 ? ", \"" : "\"") + std::string(kDayNames[d]) + "\"";
        }
    }
    return out + "]";
}

std::string TypeText(int32_t type)
{
    const std::string label = ScheduleTypeLabel(type);
    return label.empty() ? std::to_string(type) : label;
}

std::string CommandTitle(const ScheduleItem& item)
{
    std::string quoted = "'";  // appended, not '"' + text: g++ 12 warns falsely of the latter at -O3
    quoted += EscapeText(TitleUtf8(item));
    quoted += "'";
    return quoted;
}

void PrintRefusal(ScheduleRefusal refusal)
{
    PrintProblem(std::string(RefusalKorean(refusal)) + " (" + RefusalEnglish(refusal) + ")");
}

StoreConfig CommandStoreConfig(const std::string& dir, bool read_only)
{
    StoreConfig config;
    config.dir = dir;
    config.on_problem = PrintProblem;
    config.start_scheduler = false;
    config.read_only = read_only;
    return config;
}

// The schedule at the command's ID, when there is one and it has the
// guarding title; otherwise says why and gives false.
bool FindSchedule(CScheduleStore* store, const CommandLine& cl, ScheduleItem* item)
{
    if (cl.id > store->Count()) {
        PrintProblem("there is no schedule " + std::to_string(cl.id) + " (list shows " +
                     std::to_string(store->Count()) + ")");
        return false;
    }
    *item = store->At(cl.id - 1);
    std::string guard;
    if (cl.guard_title &&
        (!Utf8ToCp949(*cl.guard_title, &guard) || guard != std::string(static_cast<const char*>(item->title), TitleEnd(*item)))) {
        PrintProblem("schedule " + std::to_string(cl.id) + " is " + CommandTitle(*item) + ", not '" +
                     *cl.guard_title + "'; nothing changed");
        return false;
    }
    return true;
}

// Whether a scheduler records this schedule now, as the history shows it:
// a recording without its end line whose file is still claimed.
bool IsRecording(const std::string& dir, const ScheduleItem& item)
{
    std::vector<HistoryEntry> entries;
    std::string why;
    if (!ReadHistory(dir, &entries, &why)) {
        return false;  // no history to tell by: the scheduler's reload keeps its job the only one
    }
    return std::any_of(entries.begin(), entries.end(), [&](const HistoryEntry& e) {
        return !e.ended && IsRecordOf(e.record, item) && FileIsBeingRecorded(e.record.file);
    });
}

// Refuses, as the window does, to change a schedule that is recording.
bool RefuseWhileRecording(const std::string& dir, const CommandLine& cl, const ScheduleItem& item)
{
    if (!IsRecording(dir, item)) {
        return false;
    }
    const char* korean = cl.mode == CommandLine::kRemove ? "녹음중인 컨텐츠는 삭제가 불가능합니다."
                                                         : "녹음중인 컨텐츠는 수정이 불가능합니다.";
    PrintProblem(std::string(korean) + " (schedule " + std::to_string(cl.id) + " is recording; nothing changed)");
    return true;
}

// One edit of the store (EditAppend, EditReplace or EditRemove) and what it
// did; gives the exit status, 0 once the file holds the change.
using Change = std::function<int(CScheduleStore* store, std::string* done)>;

// Loads the folder's schedules and makes the one change as one edit of the
// file: under the edit lock, on the file as it is then.
int ChangeSchedules(const std::string& dir, const Change& change)
{
    CScheduleStore store(CommandStoreConfig(dir, false));
    store.Load();
    std::string done;
    const int status = change(&store, &done);
    if (status == 0) {
        printf("%s\n", done.c_str());
    }
    return status;
}

// The exit status of a store edit's result; says why for an entry changed meanwhile.
int EditStatus(int result, const CommandLine& cl)
{
    if (result == -1) {
        PrintProblem("schedule " + std::to_string(cl.id) + " was changed by another editor meanwhile; nothing changed");
    }
    return result == 1 ? 0 : 1;  // on 0 the store has said why
}

// The fields the command gives, the type among them.
ScheduleFields GivenFields(const CommandLine& cl)
{
    ScheduleFields fields = cl.fields;
    fields.type = cl.type;
    return fields;
}

// The checks a command's fields pass before the folder is touched. An edit's
// type and URL are checked together once its schedule is read; until then a
// URL given is checked on its own.
ScheduleRefusal CheckBeforeTheLoad(const CommandLine& cl)
{
    ScheduleFields fields = GivenFields(cl);
    if (cl.mode == CommandLine::kEdit) {
        fields.type.reset();
        fields.url.reset();
        if (cl.fields.url) {
            const ScheduleRefusal url = CheckScheduleUrl(*cl.fields.url);
            if (url != ScheduleRefusal::kNone) {
                return url;
            }
        }
    }
    ScheduleItem scratch{};
    return ApplyScheduleFields(fields, TitleFit::kWhole, &scratch);
}

int AddSchedule(const CommandLine& cl, CScheduleStore* store, std::string* done)
{
    ScheduleItem item{};
    ApplyScheduleFields(GivenFields(cl), TitleFit::kWhole, &item);  // checked before the load
    item.enabled = cl.enabled.value_or(true) ? 1 : 0;
    if (store->EditAppend(item) != 1) {
        return 1;
    }
    *done = "added " + std::to_string(store->Count()) + ": " + CommandTitle(item);
    return 0;
}

int EditSchedule(const CommandLine& cl, CScheduleStore* store, std::string* done)
{
    ScheduleItem item{};
    if (!FindSchedule(store, cl, &item) || RefuseWhileRecording(cl.dir, cl, item)) {
        return 1;
    }
    const ScheduleItem expected = item;
    switch (cl.mode) {
    case CommandLine::kRemove:
        *done = "removed " + std::to_string(cl.id) + ": " + CommandTitle(item);
        return EditStatus(store->EditRemove(cl.id - 1, expected), cl);
    case CommandLine::kEnable:
    case CommandLine::kDisable:
        item.enabled = cl.mode == CommandLine::kEnable ? 1 : 0;
        *done = (item.enabled ? "enabled " : "disabled ") + std::to_string(cl.id) + ": " + CommandTitle(item);
        break;
    default:
        if (const ScheduleRefusal refusal = ApplyScheduleFields(GivenFields(cl), TitleFit::kWhole, &item);
            refusal != ScheduleRefusal::kNone) {
            PrintRefusal(refusal);  // the type and the URL, which only the schedule read can tell
            return 2;
        }
        item.enabled = cl.enabled ? (*cl.enabled ? 1 : 0) : item.enabled;
        *done = "edited " + std::to_string(cl.id) + ": " + CommandTitle(item);
        break;
    }
    return EditStatus(store->EditReplace(cl.id - 1, expected, item), cl);
}

}  // namespace

TodaysSources::TodaysSources(const std::string& dir, IClock& clock)
{
    std::string problems;
    m_settings = ReadSettings(dir, &problems);
    struct tm local {};
    if (clock.LocalTime(clock.Now(), &local)) {
        m_month = local.tm_mon + 1;
        m_day = local.tm_mday;
    }
}

std::string TodaysSources::Of(const ScheduleItem& item) const
{
    std::string why;  // a schedule that cannot be recorded has no source to show
    return SourceOnDate(item, m_settings, m_month, m_day, &why);
}

std::vector<std::string> ListColumnTitles()
{
    const auto& seven = ScheduleColumnTitles();
    std::vector<std::string> titles(seven.begin(), seven.end());
    titles.push_back("타입");
    titles.push_back("소스");
    return titles;
}

std::vector<std::string> ListRowTexts(int index, const ScheduleItem& item, const TodaysSources& sources)
{
    const auto seven = ScheduleRowTexts(index, item);
    std::vector<std::string> cells(seven.begin(), seven.end());
    cells.push_back(TypeText(item.type));
    cells.push_back(sources.Of(item));
    return cells;
}

void PrintSchedulesJson(CScheduleStore* store, const TodaysSources& sources)
{
    const int count = store->Count();
    printf("[\n");
    for (int i = 0; i < count; ++i) {
        const ScheduleItem item = store->At(i);
        char start[32];
        snprintf(start, sizeof start, "%02d:%02d", item.hour, item.minute);
        // An internet radio's own URL, beside today's source filled from it.
        const std::string stored = ScheduleUrl(item);
        const std::string url =
            TypeKeepsUrl(item.type) ? ", \"url\": " + JsonString(stored) + JsonRawBytesField("url", stored) : "";
        const std::string source = sources.Of(item);
        printf("{\"id\": %d, \"title\": %s, \"type\": %d, \"type_label\": %s, \"days\": %s, \"start\": \"%s\", "
               "\"minutes\": %d, \"enabled\": %s, \"recording\": %s, \"source\": %s%s%s}%s\n",
               i + 1, JsonString(TitleUtf8(item)).c_str(), item.type, JsonString(ScheduleTypeLabel(item.type)).c_str(),
               JsonDays(item).c_str(), start, item.duration_min, item.enabled ? "true" : "false",
               item.recording ? "true" : "false", JsonString(source).c_str(),
               JsonRawBytesField("source", source).c_str(), url.c_str(),
               i + 1 < count ? "," : "");
    }
    printf("]\n");
}

int RunShow(const CommandLine& cl)
{
    std::string why;
    if (!CheckFolder(cl.dir, &why)) {
        PrintProblem(why);
        return 1;
    }
    CScheduleStore store(CommandStoreConfig(cl.dir, true));
    store.Load();
    ScheduleItem item{};
    if (!FindSchedule(&store, cl, &item)) {
        return 1;
    }
    const auto cells = ScheduleRowTexts(cl.id - 1, item);
    printf("id: %d\ntitle: %s\ntype: %d (%s)\ndays: %s\nstart: %s\nminutes: %d\nenabled: %s\nrecording: %s\n"
           "source: %s\n",
           cl.id, EscapeText(cells[1]).c_str(), item.type, TypeText(item.type).c_str(), cells[2].c_str(),
           cells[3].c_str(), item.duration_min, item.enabled ? "yes" : "no", item.recording ? "yes" : "no",
           EscapeText(TodaysSources(cl.dir, DefaultClock()).Of(item)).c_str());
    if (TypeKeepsUrl(item.type)) {
        printf("url: %s\n", EscapeText(ScheduleUrl(item)).c_str());
    }
    return 0;
}

int RunScheduleEdit(const CommandLine& cl)
{
    const ScheduleRefusal refusal = CheckBeforeTheLoad(cl);
    if (refusal != ScheduleRefusal::kNone) {
        PrintRefusal(refusal);
        return 2;
    }
    std::string why;
    if (!CheckFolder(cl.dir, &why)) {
        PrintProblem(why);
        return 1;
    }
    return ChangeSchedules(cl.dir, [&cl](CScheduleStore* store, std::string* done) {
        return cl.mode == CommandLine::kAdd ? AddSchedule(cl, store, done) : EditSchedule(cl, store, done);
    });
}
