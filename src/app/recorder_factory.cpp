#include "recorder_factory.h"

#include "mms_recorder.h"
#include "radio_recorder.h"

RecorderFactory MakeRecorderFactory(const Settings& settings, const StopSignal* stop)
{
    return [settings, stop](int32_t type) -> std::unique_ptr<IRecorder> {
        if (type == 0) {
            return std::make_unique<CRadioRecorder>(settings.radio_client_identification, RecorderContext{nullptr, nullptr, stop});
        }
        if (type == 1 || type == 2) {
            return std::make_unique<CMmsRecorder>(RecorderContext{nullptr, nullptr, stop});
        }
        return nullptr;
    };
}
