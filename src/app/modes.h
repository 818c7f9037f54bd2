#pragma once

#include "command_line.h"
#include "session.h"

class CScheduleStore;

// Each gives the process's exit status.
int RunHeadless(const CommandLine& cl);
int RunHeadless(const CommandLine& cl, const SessionHooks& hooks);
int RunList(const CommandLine& cl);
int RunRecord(const CommandLine& cl);

// Says on standard error which schedules that came due while the program was
// not running are caught up, start late or are missed; gives the same as a
// message for the window ("" when none).
std::string ReportMissedRecordings(CScheduleStore* store);
