#pragma once

#include "command_line.h"

// `history [--wide | --json] [--last N]`: the recordings of the folder, newest
// first; by default in 80 columns, with --wide or --json every field.
// A recording without its end line is "running" while its file is still
// being recorded, else "interrupted", with the size its file has now. A
// recording whose file retention removed says "removed" where its size would
// be, and why in the column "removed" (--wide, --json; empty and null for the
// others). Gives the exit status.
int RunHistory(const CommandLine& cl);
