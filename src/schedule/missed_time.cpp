/*
 * Decides what becomes of programmes that came due in missed time. PlanMissedTime works in two
 * passes: the first looks for live programmes still on through RecentMinutes and remembers their
 * starts, the second walks the due minutes, leaves those starts out and sorts the rest into
 * catch-ups and missed ones. Programmes are matched with the history by a text key of type, title
 * and date.
 */
#include "missed_time.h"

#include "history.h"

#include <cstdio>
#include <optional>

namespace {

// A live window is looked for at most this far back.
constexpr int64_t kLongestWindowMinutes = 7 * 24 * 60;

std::string DateOf(const MissedRecording& when)
{
    char text[40];
    snprintf(text, sizeof text, "%04d-%02d-%02d", when.year, when.month, when.day);
    return text;
}

Occurrence OccurrenceAt(size_t index, const ScheduleItem& item, time_t start, const struct tm& local)
{
    Occurrence o;
    o.index = index;
    o.item = item;
    o.start = start;
    o.when = MissedAt(item, local);
    return o;
}

}  // namespace

std::string ProgrammeKey(const ScheduleItem& item, int year, int month, int day)
{
    MissedRecording when;
    when.year = year;
    when.month = month;
    when.day = day;
    // CompleteProgrammes puts the same key together from a history entry; a change to one form has
    // to be made in both, or no finished programme is recognised.
    return std::to_string(item.type) + "\t" + TitleUtf8(item) + "\t" + DateOf(when);
}

std::set<std::string> CompleteProgrammes(const std::string& dir)
{
    std::set<std::string> complete;
    std::vector<HistoryEntry> entries;
    std::string why;
    ReadHistory(dir, &entries, &why);  // an unreadable history holds nothing complete
    for (const HistoryEntry& e : entries) {
        // A recording that has not ended, or ended otherwise, stays out of the set, so its
        // programme can still be caught up.
        if (e.ended && e.record.outcome == "complete") {
            complete.insert(std::to_string(e.record.type) + "\t" + e.record.title + "\t" + e.record.date);
        }
    }
    return complete;
}

RecentMinutes::RecentMinutes(time_t now, IClock& clock) : m_now(now), m_by_time_of_day(24 * 60)
{
    const time_t this_minute = (now / 60) * 60;
    // Counting back from the newest minute leaves each slot newest first, which LiveWindowHolding
    // needs to stop early. A slot holds about seven entries, one for each day.
    for (int64_t back = 1; back <= kLongestWindowMinutes; ++back) {
        const time_t start = this_minute - static_cast<time_t>(back * 60);
        struct tm local {};
        if (clock.LocalTime(start, &local) && local.tm_hour >= 0 && local.tm_hour < 24 && local.tm_min >= 0 &&
            local.tm_min < 60) {
            m_by_time_of_day[static_cast<size_t>(local.tm_hour * 60 + local.tm_min)].push_back({start, local});
        }
    }
}

bool RecentMinutes::LiveWindowHolding(const ScheduleItem& item, LateStart* late) const
{
    if (item.enabled == 0 || item.hour < 0 || item.hour >= 24 || item.minute < 0 || item.minute >= 60) {
        return false;  // never due
    }
    const time_t this_minute = (m_now / 60) * 60;
    // Limits only how far back a start is looked for; the time left below still uses the full
    // duration.
    const int64_t minutes = item.duration_min < kLongestWindowMinutes ? item.duration_min : kLongestWindowMinutes;
    for (const auto& [start, local] : m_by_time_of_day[static_cast<size_t>(item.hour * 60 + item.minute)]) {
        // A start at 20:00 with 60 minutes leaves 870 s at 20:45:30. A window that ends exactly
        // now leaves 0 and counts as over.
        const int64_t left = static_cast<int64_t>(start) + static_cast<int64_t>(item.duration_min) * 60 - m_now;
        if (this_minute - start > minutes * 60 || left <= 0) {
            return false;  // newest first: every one after it began longer ago
        }
        if (IsDueAt(item, local)) {
            // The index 0 is only a placeholder: this class does not know the list, and
            // PlanMissedTime sets the real one.
            late->occurrence = OccurrenceAt(0, item, start, local);
            late->seconds_left = left;
            return true;
        }
    }
    return false;
}

MissedTimePlan PlanMissedTime(const std::vector<ScheduleItem>& items, time_t from, time_t now,
                              const Settings& settings, const std::set<std::string>& complete, IClock& clock,
                              const StopSignal& stop)
{
    MissedTimePlan plan;
    // Due minutes are multiples of 60, so -1 matches none of them.
    std::vector<time_t> late_from(items.size(), -1);  // the start of each item's late programme
    std::optional<RecentMinutes> recent;  // found at the first schedule that may be on
    // This pass does not look at `from`: a live programme that began before it is found as well.
    for (size_t i = 0; i < items.size() && settings.late_start && !stop.IsRequested(); ++i) {
        if (items[i].enabled == 0 || !IsLive(items[i])) {
            continue;
        }
        if (!recent) {
            recent.emplace(now, clock);
        }
        LateStart start;
        if (recent->LiveWindowHolding(items[i], &start)) {
            start.occurrence.index = i;
            late_from[i] = start.occurrence.start;
            plan.late_starts.push_back(start);
        }
    }
    std::set<std::string> planned;  // two entries of one programme fetch it once
    ForEachDueMinute(items, from, now, clock, [&](size_t i, time_t minute, const struct tm& local) {
        // ForEachDueMinute cannot be ended from the callback, so the remaining calls just return.
        if (stop.IsRequested()) {
            return;  // nothing is started after a stop: the rest of the plan is not needed
        }
        const Occurrence o = OccurrenceAt(i, items[i], minute, local);
        const std::string key = ProgrammeKey(o.item, o.when.year, o.when.month, o.when.day);
        // Only the occurrence being started late is left out; an earlier one of the same schedule
        // still goes on to the lists.
        if (minute == late_from[i] || complete.count(key) != 0) {
            return;
        }
        // With catch-up off, on-demand programmes land here too. Repeated keys are dropped only
        // among the catch-ups, where the first occurrence in time order stays.
        if (!settings.catch_up || !IsOnDemand(o.item)) {
            plan.missed.push_back(o);
        } else if (planned.insert(key).second) {
            plan.catch_ups.push_back(o);
        }
    });
    return plan;
}
