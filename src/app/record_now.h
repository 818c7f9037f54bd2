#pragma once

#include "command_line.h"
#include "platform/clock.h"
#include "schedule/recorder.h"

#include <cstdint>
#include <string>

// `record`: one recording of cl.source of the type now, with the recorder a
// schedule of that type uses, into the file -o names (or the usual name of
// a schedule titled "record") or standard output. Gives the exit status.
int RecordNow(const CommandLine& cl, int32_t type, IClock& clock);

// ": " and the reason with the notes (ReasonAndNotes), escaped; "" when
// there is neither.
std::string ReasonSuffix(const RecordingOutcome& outcome);
// The exit status of `record` after its recording, with the bytes that went
// to the file or standard output: 0 complete (or stopped on request) with
// media, 3 partial, 1 nothing received or failed.
int RecordExitStatus(const RecordingOutcome& outcome, int64_t bytes);
