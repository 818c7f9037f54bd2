#include "recorder.h"

#include "clock.h"
#include "diagnostics.h"
#include "stop_signal.h"

RecorderContext FilledContext(RecorderContext context)
{
    if (context.clock == nullptr) {
        context.clock = &DefaultClock();
    }
    if (context.sink == nullptr) {
        context.sink = &StandardSink();
    }
    if (context.stop == nullptr) {
        context.stop = &ProcessStop();
    }
    return context;
}
