#pragma once

#include "stop_signal.h"

// For a simulator run as a program: SIGINT and SIGTERM request the stop it
// gives back, and a client that goes away never kills it with SIGPIPE.
StopSignal& QuitOnSignals();
