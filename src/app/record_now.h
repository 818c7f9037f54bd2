#pragma once

#include "clock.h"
#include "command_line.h"
#include "recorder.h"

#include <cstdint>
#include <string>

// `record`: one recording of cl.source of the type now, with the recorder a
// schedule of that type uses, into the file -o names (or the usual name of
// a schedule titled "record") or standard output. Gives the exit status.
int RecordNow(const CommandLine& cl, int32_t type, IClock& clock);

// ": REASON" after a failure or nothing received that has one; "" otherwise.
std::string ReasonSuffix(const RecordingOutcome& outcome);
