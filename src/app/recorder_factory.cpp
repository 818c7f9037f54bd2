#include "recorder_factory.h"

#include "clock.h"
#include "diagnostics.h"
#include "mms_recorder.h"
#include "radio_recorder.h"

namespace {

// A recorder whose lines go through its own QuietSink, summarised when it ends.
class QuietRecorder : public IRecorder {
public:
    template <typename Make>
    QuietRecorder(DiagnosticSink& lines, Make make) : m_sink(lines, DefaultClock()), m_inner(make(&m_sink))
    {
    }
    using IRecorder::RecordFor;
    RecordingOutcome RecordFor(const char* source, int64_t seconds, RecordingFile file) override
    {
        RecordingOutcome outcome = m_inner->RecordFor(source, seconds, file);
        m_sink.Finish();
        return outcome;
    }

private:
    QuietSink m_sink;
    std::unique_ptr<IRecorder> m_inner;
};

}  // namespace

RecorderFactory MakeRecorderFactory(const Settings& settings, const StopSignal* stop, bool verbose,
                                    DiagnosticSink* lines)
{
    return [settings, stop, verbose, lines](int32_t type) -> std::unique_ptr<IRecorder> {
        auto make = [&settings, stop, type](DiagnosticSink* sink) -> std::unique_ptr<IRecorder> {
            if (type == 0) {
                return std::make_unique<CRadioRecorder>(settings.radio_client_identification,
                                                        RecorderContext{nullptr, sink, stop});
            }
            return std::make_unique<CMmsRecorder>(RecorderContext{nullptr, sink, stop});
        };
        if (type < 0 || type > 2) {
            return nullptr;
        }
        if (verbose) {
            return make(lines);
        }
        return std::make_unique<QuietRecorder>(lines != nullptr ? *lines : StandardSink(), make);
    };
}
