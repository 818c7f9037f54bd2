#pragma once

#include "command_line.h"

// `history [--wide | --json] [--last N]`: the recordings of the folder, newest
// first; by default in 80 columns, with --wide or --json every field.
// A recording without its end line is "running" while its file is still
// being recorded, else "interrupted", with the size its file has now. Gives
// the exit status.
int RunHistory(const CommandLine& cl);
