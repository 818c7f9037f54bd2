#pragma once

#include "missed_recordings.h"
#include "schedule_item.h"
#include "settings.h"
#include "platform/clock.h"
#include "platform/stop_signal.h"

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A gap of more than this between two passes of the scheduler, on the wall
// clock or the boot-time clock, is missed time: the machine slept or the
// clock jumped forward.
constexpr int64_t kMissedTimeGapMs = 90 * 1000;

// One programme of a schedule: the schedule and the local minute it came due in.
struct Occurrence {
    size_t index = 0;  // of the schedule in the list the plan was made from
    ScheduleItem item{};
    time_t start = 0;
    MissedRecording when;
};

// A live programme whose window still holds now: the rest of it can be recorded.
struct LateStart {
    Occurrence occurrence;
    int64_t seconds_left = 0;
};

// What becomes of the programmes that came due in missed time.
struct MissedTimePlan {
    std::vector<Occurrence> catch_ups;   // on-demand programmes to fetch now, oldest first
    std::vector<LateStart> late_starts;  // live programmes still on
    std::vector<Occurrence> missed;      // what cannot be recorded any more, in time order
};

// Names one programme: a schedule's type and title and the programme's date.
std::string ProgrammeKey(const ScheduleItem& item, int year, int month, int day);
// The programmes with a complete recording in the history of dir.
std::set<std::string> CompleteProgrammes(const std::string& dir);

// The local times of the week of minutes before the minute of now, each
// found once, by their time of day: a schedule's live window is then
// looked for in the days of the week, not in every minute.
class RecentMinutes {
public:
    RecentMinutes(time_t now, IClock& clock);
    // The live programme of item whose window holds now and began before the
    // minute of now (that minute is the due rule's); false when there is none.
    bool LiveWindowHolding(const ScheduleItem& item, LateStart* late) const;

private:
    time_t m_now;
    // By hour * 60 + minute, newest first.
    std::vector<std::vector<std::pair<time_t, struct tm>>> m_by_time_of_day;
};

// Sorts the programmes that came due after `from` and before the minute of
// now, and the live programmes still on at now, by what the settings allow.
// A programme in `complete` is neither caught up nor missed. After a stop
// request the plan is left unfinished.
MissedTimePlan PlanMissedTime(const std::vector<ScheduleItem>& items, time_t from, time_t now,
                              const Settings& settings, const std::set<std::string>& complete, IClock& clock,
                              const StopSignal& stop);
