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
