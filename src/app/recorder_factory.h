#pragma once

#include "recorder.h"
#include "settings.h"

class DiagnosticSink;
class StopSignal;

// The recorders of the program: type 0 radio, types 1 and 2 MMS. Without
// verbose their lines go through a QuietSink (errors only, repeats
// summarised); with it every line is printed. The lines go to `lines`, or
// when it is null to standard error (restarts to standard output).
RecorderFactory MakeRecorderFactory(const Settings& settings, const StopSignal* stop, bool verbose = false,
                                    DiagnosticSink* lines = nullptr);
