#pragma once

#include <string>

class CScheduleStore;

// The notice at the start of a run that records, the same for the headless
// mode and the window: says on standard error which schedules that came due
// while the program was not running are caught up, start late or are
// missed, and gives the same as a message for the window ("" when none).
std::string ReportMissedRecordings(CScheduleStore* store);
