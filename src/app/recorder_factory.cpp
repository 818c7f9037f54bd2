#include "recorder_factory.h"

#include "module_path.h"
#include "mms/mms_recorder.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "radio/radio_recorder.h"
#include "schedule/source_types.h"
#include "web/web_module.h"

#include <dlfcn.h>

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
    // False when there was no recorder to wrap (a module that did not load).
    bool Ready() const { return m_inner != nullptr; }

private:
    QuietSink m_sink;
    std::unique_ptr<IRecorder> m_inner;
};

// The web recorder's entry, from its module opened the first time it is
// needed and kept open; null with *why when it cannot be loaded.
MmsWebRecorderCreateFn WebRecorderEntry(std::string* why)
{
    static std::string problem;
    static const MmsWebRecorderCreateFn entry = [] {
        std::string path;
        void* module = OpenProgramModule(MMS_WEB_MODULE_FILE, &path, &problem);
        if (module == nullptr) {
            return MmsWebRecorderCreateFn{nullptr};
        }
        auto create = reinterpret_cast<MmsWebRecorderCreateFn>(dlsym(module, MMS_WEB_MODULE_ENTRY));
        if (create == nullptr) {
            problem = path + " has no web recorder in it";
        }
        return create;
    }();
    *why = problem;
    return entry;
}

// The module is given the program's own clock, sink and stop request for the null members.
std::unique_ptr<IRecorder> MakeWebRecorder(RecorderContext given)
{
    const RecorderContext context = FilledContext(given);
    std::string why;
    const MmsWebRecorderCreateFn create = WebRecorderEntry(&why);
    IRecorder* recorder = create != nullptr ? create(MMS_WEB_MODULE_ABI, &context) : nullptr;
    if (recorder == nullptr) {
        Diagnose(*context.sink, DiagnosticKind::kError,
                 "the web stream recorder cannot be loaded (%s)",
                 why.empty() ? "its module is of another version" : why.c_str());
    }
    return std::unique_ptr<IRecorder>(recorder);
}

}  // namespace

RecorderFactory MakeRecorderFactory(const StopSignal* stop, bool verbose, DiagnosticSink* lines)
{
    return [stop, verbose, lines](int32_t type, const Settings& settings) -> std::unique_ptr<IRecorder> {
        const SourceType* row = FindSourceType(type);
        if (row == nullptr) {
            return nullptr;
        }
        auto make = [&settings, stop, kind = row->kind](DiagnosticSink* sink) -> std::unique_ptr<IRecorder> {
            const RecorderContext context{nullptr, sink, stop};
            switch (kind) {
            case SourceKind::kRadio:
                return std::make_unique<CRadioRecorder>(settings.radio_client_identification, context);
            case SourceKind::kMms:
                return std::make_unique<CMmsRecorder>(context);
            case SourceKind::kWeb:
                return MakeWebRecorder(context);
            }
            return nullptr;
        };
        if (verbose) {
            return make(lines);
        }
        auto quiet = std::make_unique<QuietRecorder>(lines != nullptr ? *lines : StandardSink(), make);
        return quiet->Ready() ? std::move(quiet) : nullptr;
    };
}
