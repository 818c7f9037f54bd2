#pragma once

#include "command_line.h"
#include "platform/clock.h"
#include "schedule/schedule_item.h"
#include "schedule/settings.h"

#include <string>
#include <vector>

class CScheduleStore;

// Where each schedule records from today: the radio server's address, or
// the URL filled for today's date; "" for one that cannot be recorded.
class TodaysSources {
public:
    TodaysSources(const std::string& dir, IClock& clock);  // reads the folder's settings; today is the clock's
    std::string Of(const ScheduleItem& item) const;

private:
    Settings m_settings;
    int m_month = 0;
    int m_day = 0;
};

// The columns of list: the window's seven, then the type's label and the source.
std::vector<std::string> ListColumnTitles();
std::vector<std::string> ListRowTexts(int index, const ScheduleItem& item, const TodaysSources& sources);
// list --json: an array with one object per schedule, one object a line.
void PrintSchedulesJson(CScheduleStore* store, const TodaysSources& sources);

// Each gives the process's exit status.
int RunShow(const CommandLine& cl);
// add, edit, remove, enable and disable.
int RunScheduleEdit(const CommandLine& cl);
