#include "recorder.h"

#include "output_names.h"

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
