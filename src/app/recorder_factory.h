#pragma once

#include "schedule/recorder.h"
#include "schedule/settings.h"

class DiagnosticSink;
class StopSignal;

// The recorders of the program, one for each kind of the table of source
// types: radio (type 0), MMS (types 1 and 2) and web streams (type 3, from
// the web module, opened at the first web recording). Null for a type outside
// the table, or when the web module cannot be loaded. Without verbose their
// lines go through a QuietSink (errors only, repeats summarised); with it
// every line is printed. The lines go to `lines`, or when it is null to
// standard error (restarts to standard output).
// Each recorder is made with the settings it is given.
RecorderFactory MakeRecorderFactory(const StopSignal* stop, bool verbose = false, DiagnosticSink* lines = nullptr);
