#pragma once

#include "recorder.h"
#include "settings.h"

class StopSignal;

// The recorders of the program: type 0 radio, types 1 and 2 MMS. Without
// verbose their lines go through a QuietSink (errors only, repeats
// summarised); with it every line is printed.
RecorderFactory MakeRecorderFactory(const Settings& settings, const StopSignal* stop, bool verbose = false);
