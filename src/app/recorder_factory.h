#pragma once

#include "recorder.h"
#include "settings.h"

class StopSignal;

// The recorders of the program: type 0 radio, types 1 and 2 MMS.
RecorderFactory MakeRecorderFactory(const Settings& settings, const StopSignal* stop);
