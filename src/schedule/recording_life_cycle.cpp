#include "recording_life_cycle.h"

#include "after_recording.h"
#include "history.h"
#include "retention.h"
#include "source_types.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/url_host.h"

#include <unistd.h>

namespace {

HistoryRecord StartedRecord(const RecordingRequest& request, time_t now)
{
    HistoryRecord record;
    record.id = NewHistoryId(now);
    record.kind = request.kind;
    record.title = request.title;
    record.type = request.type;
    record.start = IsoLocalTime(now);
    record.date = request.date.empty() ? record.start.substr(0, 10) : request.date;
    record.source = request.source;
    record.file = request.into_pipe ? "-" : request.file.path == nullptr ? "" : AbsolutePath(request.file.path);
    return record;
}

bool IsTidied(const RecordingRequest& request, int64_t bytes)
{
    const SourceType* row = FindSourceType(request.type);
    return request.settings != nullptr && request.settings->tidy_files && row != nullptr &&
           row->kind == SourceKind::kWeb && !request.into_pipe && bytes > 0 && !request.tidy.program.empty();
}

// Tidies the ended recording's file (its path and bytes in event); a failure
// becomes a note of its outcome.
TidyResult Tidy(const RecordingRequest& request, const HistoryRecord& record, const RecordingFile& file,
                JobEvent* event)
{
    TidyTarget target;
    target.fd = file.fd;
    target.path = event->path;
    target.title = request.title;
    target.date = record.date;
    target.station = UrlHost(request.source);
    target.set_extension = file.set_extension;
    TidyResult tidy = TidyRecording(request.tidy, target);
    if (tidy.tidied) {
        event->bytes = tidy.bytes;
    } else {
        std::string& notes = event->outcome.notes;
        notes += (notes.empty() ? "" : "; ") + tidy.failure;
    }
    return tidy;
}

constexpr int64_t kMsPerMinute = 60 * 1000;

// The after-recording command of the ended record; its failure goes to the
// history and to the watcher. The recording's file is left as it is.
void RunAfterRecordingStep(const RecordingRequest& request, const HistoryRecord& ended, RecordingHistory& history,
                           IRecordingWatcher& watcher)
{
    const int64_t limit_ms = request.after_recording_limit_ms > 0 ? request.after_recording_limit_ms
                                                                   : request.settings->after_recording_minutes * kMsPerMinute;
    const std::string failure = RunAfterRecording(request.settings->after_recording, ended, limit_ms,
                                                  request.stop != nullptr ? request.stop : &ProcessStop());
    if (failure.empty()) {
        return;
    }
    watcher.Report(ended.title + ": " + failure);
    std::string problem;
    if (!history.AfterRecordingFailed(ended, failure, &problem)) {
        watcher.Report(problem);
    }
}

}  // namespace

bool RemoveIfStillEmpty(int fd, const std::string& path)
{
    return IsOpenFileAt(fd, path) && FileSize(fd) == 0 && unlink(path.c_str()) == 0;
}

bool WriteRefusedRecording(const RecordingRequest& request, const std::string& reason, IClock& clock,
                           std::string* why)
{
    RecordingHistory history(request.folder);
    HistoryRecord record = StartedRecord(request, clock.Now());
    if (!history.Started(record, why)) {
        return false;
    }
    RecordingOutcome outcome;
    outcome.reason = reason;
    SetHistoryOutcome(outcome, 0, clock.Now(), &record);
    return history.Ended(record, why);
}

RecordingOutcome RunRecordingLifeCycle(IRecorder& recorder, const RecordingRequest& request,
                                       IRecordingWatcher& watcher, IClock& clock, ISleepLock& sleep_lock)
{
    RecordingHistory history(request.folder);
    HistoryRecord record = StartedRecord(request, clock.Now());
    std::string problem;
    const bool written = history.Started(record, &problem);
    if (!written) {
        watcher.Report(problem);  // the recording goes on without its history
    }
    if (const std::string refused = sleep_lock.RecordingStarted(request.title); !refused.empty()) {
        watcher.Report(refused);
    }
    JobEvent event;
    event.title = request.title;
    event.type = request.type;
    event.path = request.file.path;
    watcher.Started(event);

    // A renamed file is followed by the end and, from a line of its own, by
    // whoever reads the history while it records.
    RecordingFile file = request.file;
    if (file.set_extension) {
        file.set_extension = [&, rename = request.file.set_extension](const std::string& extension) {
            std::string renamed = rename(extension);
            if (!renamed.empty()) {
                event.path = renamed;
                record.file = AbsolutePath(renamed);
                if (!history.Renamed(record, &problem) && written) {
                    watcher.Report(problem);
                }
            }
            return renamed;
        };
    }
    const RecordingOutcome outcome = recorder.RecordFor(request.source.c_str(), request.seconds, file);
    sleep_lock.RecordingEnded();

    event.kind = JobEvent::kEnded;
    event.bytes = watcher.RecorderReturned();
    event.outcome = outcome;
    if (!request.into_pipe && request.made_file) {
        RemoveIfStillEmpty(file.fd, event.path);
    }
    TidyResult tidy;
    if (IsTidied(request, event.bytes)) {
        tidy = Tidy(request, record, file, &event);
    }
    event.renamed = event.path != request.file.path;
    if (!request.into_pipe) {
        record.file = AbsolutePath(event.path);
    }
    SetHistoryOutcome(event.outcome, event.bytes, clock.Now(), &record);
    if (!history.Ended(record, &problem) && written) {
        watcher.Report(problem);
    }
    if (tidy.fd >= 0) {
        close(tidy.fd);  // its claim lasts to the ended line, as the recording's own does
    }
    watcher.Ended(event);
    if (request.settings != nullptr) {
        if (!request.settings->after_recording.empty() && !request.into_pipe) {
            RunAfterRecordingStep(request, record, history, watcher);
        }
        const RetentionRules rules{request.settings->keep_days, request.settings->keep_per_schedule};
        for (const std::string& retention_problem : ApplyRetention(request.folder, rules, clock.Now())) {
            watcher.Report(retention_problem);
        }
    }
    return event.outcome;
}
