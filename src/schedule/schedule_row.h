#pragma once

#include <array>
#include <string>

struct ScheduleItem;

// The seven cell texts (UTF-8) of row `index` as the schedule list shows it:
// ID, title, weekdays, start time, length, enabled, recording.
std::array<std::string, 7> ScheduleRowTexts(int index, const ScheduleItem& item);

// The seven column titles, in the same order.
const std::array<std::string, 7>& ScheduleColumnTitles();
