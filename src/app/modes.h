#pragma once

#include "command_line.h"
#include "settings.h"

// Each gives the process's exit status.
int RunHeadless(const CommandLine& cl);
int RunList(const CommandLine& cl);
int RunRecord(const CommandLine& cl);

// Checks that the working folder exists; prints the error when it does not.
bool CheckFolder(const std::string& dir);
// Reads DIR/MmsScheduler.conf; problems go to standard error (and *problems).
Settings ReadSettings(const std::string& dir, std::string* problems);
// SIGINT and SIGTERM request the process's stop.
void InstallStopHandlers();
