#pragma once

#include "schedule/recorder.h"

// The web recorder as a module of its own, which the program opens the first
// time it records a web stream: libcurl and the TLS libraries it brings cost
// a process several megabytes at start, which a scheduler that never records
// a web stream should not pay.

#define MMS_WEB_MODULE_ABI 3
#define MMS_WEB_MODULE_FILE "mmsscheduler-web.so"
#define MMS_WEB_MODULE_ENTRY "MmsWebRecorderCreate"

// A new CWebRecorder with the given context, to be deleted through IRecorder;
// null when abi is not this module's or a member of the context is null: the
// program hands in its own clock, sink and stop request, which the module
// holds no copies of.
extern "C" {
using MmsWebRecorderCreateFn = IRecorder* (*)(int abi, const RecorderContext* context);
}
