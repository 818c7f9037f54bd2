#pragma once

#include "command_line.h"
#include "session.h"

// Each gives the process's exit status.
int RunHeadless(const CommandLine& cl);
int RunHeadless(const CommandLine& cl, const SessionHooks& hooks);
int RunList(const CommandLine& cl);
int RunRecord(const CommandLine& cl);
