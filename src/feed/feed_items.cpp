#include "feed_items.h"

#include "feed_request.h"
#include "schedule/history.h"
#include "schedule/schedule_item.h"

#include <algorithm>
#include <cstdio>

namespace {

// An ISO 8601 time with its offset, as the history writes it; -1 when it is not one.
time_t ParseIsoTime(const std::string& text)
{
    struct tm when {};
    char sign = 0;
    int offset_hours = 0;
    int offset_minutes = 0;
    int used = 0;
    if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d%n", &when.tm_year, &when.tm_mon, &when.tm_mday,
               &when.tm_hour, &when.tm_min, &when.tm_sec, &sign, &offset_hours, &offset_minutes, &used) != 9 ||
        static_cast<size_t>(used) != text.size() || (sign != '+' && sign != '-')) {
        return -1;
    }
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    const time_t utc = timegm(&when);
    const long offset = (offset_hours * 60L + offset_minutes) * 60L;
    return utc == static_cast<time_t>(-1) ? -1 : utc - (sign == '+' ? offset : -offset);
}

std::string ExtensionOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
}

std::string FeedOf(const HistoryRecord& record, const std::vector<ScheduleItem>& schedules)
{
    if (record.kind == "record") {
        return "record";
    }
    for (size_t i = 0; i < schedules.size(); ++i) {
        if (IsRecordOf(record, schedules[i])) {
            return std::to_string(i + 1);
        }
    }
    return "";
}

bool IsListed(const HistoryEntry& entry)
{
    const HistoryRecord& r = entry.record;
    return entry.ended && (r.outcome == "complete" || r.outcome == "partial") && !r.id.empty() &&
           r.id.find_first_not_of("0123456789-") == std::string::npos;
}

}  // namespace

std::vector<FeedItem> MakeFeedItems(const std::vector<HistoryEntry>& entries, const std::vector<ScheduleItem>& schedules,
                                    const FeedFileCheck& check)
{
    std::vector<FeedItem> items;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        const HistoryRecord& r = e->record;
        FeedItem item;
        item.extension = ExtensionOf(r.file);
        const char* mime = FeedMimeType(item.extension);
        if (!IsListed(*e) || mime == nullptr || !check(r.file, &item.bytes)) {
            continue;
        }
        item.id = r.id;
        item.title = r.title;
        item.feed = FeedOf(r, schedules);
        item.date = r.date;
        item.start = std::max<time_t>(ParseIsoTime(r.start), 0);
        const time_t end = ParseIsoTime(r.end);
        if (r.kind != "catch-up" && item.start > 0 && end >= item.start) {
            item.seconds = end - item.start;
        }
        item.outcome = r.outcome;
        item.mime = mime;
        items.push_back(std::move(item));
    }
    std::stable_sort(items.begin(), items.end(), [](const FeedItem& a, const FeedItem& b) { return a.start > b.start; });
    return items;
}

std::string FeedItemTitle(const FeedItem& item)
{
    int year = 0;
    int month = 0;
    int day = 0;
    int used = 0;
    if (sscanf(item.date.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3 ||
        static_cast<size_t>(used) != item.date.size()) {
        return item.title;
    }
    return item.title + " — " + std::to_string(year) + "년 " + std::to_string(month) + "월 " + std::to_string(day) +
           "일";
}
