#include "recorder.h"

#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/stop_signal.h"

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
