#pragma once

#include "schedule_item.h"
#include "platform/clock.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

constexpr const char* kLastRunFileName = "MmsScheduler.lastrun";

// A schedule that came due while the program was not running.
struct MissedRecording {
    std::string title;  // UTF-8
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};

// The time the program was last running, from DIR/MmsScheduler.lastrun; false
// when there is no such file or it does not hold a time.
bool ReadLastRun(const std::string& dir, time_t* when);

// Writes the time atomically (a synced temporary file renamed over the old one).
bool WriteLastRun(const std::string& dir, time_t when);

// The local date and time of t for a schedule's title.
MissedRecording MissedAt(const ScheduleItem& item, const struct tm& local);

// Calls due(index, minute, local) for every item that IsDueAt a whole minute
// strictly after the minute of `from` and before the minute of `to`, in time
// order. Only the week before `to` is looked at.
void ForEachDueMinute(const std::vector<ScheduleItem>& items, time_t from, time_t to, IClock& clock,
                      const std::function<void(size_t index, time_t minute, const struct tm& local)>& due);

// Every enabled schedule whose weekday, hour and minute fell after `last`
// and before the minute of `now`, in time order. Only the last week is
// looked at: a weekly schedule missed earlier was missed again since.
std::vector<MissedRecording> FindMissedRecordings(const std::vector<ScheduleItem>& items, time_t last, time_t now,
                                                  IClock& clock);

// A notice names at most this many missed recordings and counts the rest.
constexpr size_t kMissedNamedAtMost = 20;

// "Orvan_Drill 2026-12-21 05:40" lines, one per missed recording, for the
// first kMissedNamedAtMost of them.
std::string DescribeMissedRecordings(const std::vector<MissedRecording>& missed);

// How many of missed DescribeMissedRecordings leaves out.
size_t UnnamedMissedRecordings(const std::vector<MissedRecording>& missed);
