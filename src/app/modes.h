#pragma once

#include "command_line.h"
#include "session.h"

// What the process does first, before any mode: a closed peer and a
// file-size limit become failed writes the recorders report, never the end of
// the program (SIGPIPE and SIGXFSZ ignored).
void PrepareProcess();

// Each gives the process's exit status.
int RunHeadless(const CommandLine& cl);
int RunHeadless(const CommandLine& cl, const SessionHooks& hooks);
int RunList(const CommandLine& cl);
int RunRecord(const CommandLine& cl);
