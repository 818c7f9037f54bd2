// The process's own clock, diagnostic sink and stop request. They are in an
// object of their own, so that a module that links this library and is handed
// the program's (the web recorder) holds no copies of them.
#include "clock.h"
#include "diagnostics.h"
#include "stop_signal.h"

IClock& DefaultClock()
{
    static SystemClock clock;
    return clock;
}

DiagnosticSink& StandardSink()
{
    static StreamSink sink(stderr, stdout);
    return sink;
}

StopSignal& ProcessStop()
{
    static StopSignal* stop = new StopSignal();  // lives until exit, also for signal handlers
    return *stop;
}
