#include "recorder_factory.h"

RecorderFactory MakeRecorderFactory(const Settings& settings, const StopSignal* stop)
{
    (void)settings;
    (void)stop;
    return [](int32_t) -> std::unique_ptr<IRecorder> { return nullptr; };
}
