#pragma once

#include "clock.h"
#include "command_line.h"
#include "recorder.h"
#include "settings.h"

class CScheduleStore;

// What a headless run may be given in place of the real clock and recorders
// (tests run the whole mode on a clock of their own).
struct HeadlessHooks {
    IClock* clock = nullptr;     // null: the system clock
    RecorderFactory factory;     // empty: the program's recorders
};

// Each gives the process's exit status.
int RunHeadless(const CommandLine& cl);
int RunHeadless(const CommandLine& cl, const HeadlessHooks& hooks);
int RunList(const CommandLine& cl);
int RunRecord(const CommandLine& cl);

// Makes the working folder of --user-dir when it is missing; false (and the
// error printed) when it cannot be made.
bool PrepareFolder(const CommandLine& cl);
// Checks that the working folder exists; prints the error when it does not.
bool CheckFolder(const std::string& dir);
// Reads DIR/MmsScheduler.conf; problems go to standard error (and *problems).
Settings ReadSettings(const std::string& dir, std::string* problems);
// Says on standard error which schedules came due while the program was not
// running; gives the same as a message for the window ("" when none).
std::string ReportMissedRecordings(CScheduleStore* store);
// SIGINT and SIGTERM request the process's stop.
void InstallStopHandlers();
