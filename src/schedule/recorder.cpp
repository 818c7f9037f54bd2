#include "recorder.h"

#include "media_gaps.h"
#include "output_names.h"

#include <algorithm>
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

namespace {

// "missing 45 s of 60 s: " and the notes that say when and why.
std::string MissingText(const RecordingFacts& facts)
{
    // Gaps counted apart may overlap: never more than the recording's time.
    const int64_t missing = facts.length_ms > 0 ? std::min(facts.missing_ms, facts.length_ms) : facts.missing_ms;
    std::string text = "missing " + LengthText(missing);
    if (facts.length_ms > 0) {
        text += " of " + LengthText(facts.length_ms);
    }
    return facts.notes.empty() ? text : text + ": " + facts.notes;
}

}  // namespace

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
    } else if (facts.media_bytes > 0 && facts.missing_ms > kMostMissingMsOfComplete) {
        outcome.status = Status::kPartial;
        outcome.reason = MissingText(facts);
    } else if (facts.media_bytes > 0) {
        outcome.status = Status::kComplete;
    } else if (!facts.last_cause.empty()) {
        outcome.reason = facts.last_cause;
    } else {
        outcome.status = Status::kNothingReceived;
        outcome.reason = facts.no_media;
    }
    outcome.notes = facts.notes;
    return outcome;
}

std::string ReasonAndNotes(const std::string& reason, const std::string& notes)
{
    const bool held = reason.size() >= notes.size() && reason.compare(reason.size() - notes.size(), notes.size(), notes) == 0;
    if (held) {
        return reason;
    }
    return reason.empty() ? notes : reason + "; " + notes;
}

const char* RecordingOutcome::Word() const
{
    switch (status) {
    case Status::kComplete:
        return "complete";
    case Status::kPartial:
        return "partial";
    case Status::kStopped:
        return "stopped";
    case Status::kNothingReceived:
        return "nothing received";
    case Status::kFailed:
        break;
    }
    return "failed";
}
