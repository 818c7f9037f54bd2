#include "recorder.h"

#include "output_names.h"

#include <cstring>
#include <unistd.h>

RecordingOutcome IRecorder::RecordFor(const char* source, int64_t seconds, const char* path)
{
    RecordingFile file;
    file.path = path;
    if (source != nullptr && path != nullptr && seconds >= 0) {
        const FileClaim claim = ClaimFile(path, &file.fd);
        if (claim != FileClaim::kClaimed) {
            file.open_error = ClaimErrno(claim);
        }
    }
    const RecordingOutcome outcome = RecordFor(source, seconds, file);
    if (file.fd >= 0) {
        close(file.fd);
    }
    return outcome;
}

bool RefusedAtOnce(const char* source, int64_t seconds, const RecordingFile& file, RecordingOutcome* outcome)
{
    if (source == nullptr || file.path == nullptr) {
        outcome->reason = "no source or no file given";
        return true;
    }
    if (seconds < 0) {
        outcome->reason = "a negative length records nothing";
        return true;
    }
    return false;
}

RecordingOutcome OutcomeOf(const RecordingFacts& facts)
{
    using Status = RecordingOutcome::Status;
    RecordingOutcome outcome;
    outcome.bytes = facts.bytes;
    outcome.media_bytes = facts.media_bytes;
    if (facts.write_error != 0) {
        outcome.reason = std::string("write failed: ") + strerror(facts.write_error);
    } else if (facts.stopped) {
        outcome.status = Status::kStopped;
    } else if (!facts.failure.empty()) {
        outcome.reason = facts.failure;
    } else if (facts.media_bytes > 0) {
        outcome.status = Status::kComplete;
        outcome.reason = facts.notes;
    } else if (!facts.last_cause.empty()) {
        outcome.reason = facts.last_cause;
    } else {
        outcome.status = Status::kNothingReceived;
        outcome.reason = facts.no_media;
    }
    return outcome;
}

const char* RecordingOutcome::Word() const
{
    switch (status) {
    case Status::kComplete:
        return "complete";
    case Status::kStopped:
        return "stopped";
    case Status::kNothingReceived:
        return "nothing received";
    case Status::kFailed:
        break;
    }
    return "failed";
}
