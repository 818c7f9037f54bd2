#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IClock;
class DiagnosticSink;
class StopSignal;

// What one recording gave, the same for every recorder.
struct RecordingOutcome {
    // kNothingReceived: the recording ran its course without a byte of media
    // (no MP3 after the preamble, no ASF data packet; a header alone is none).
    enum class Status { kComplete, kFailed, kStopped, kNothingReceived };
    Status status = Status::kFailed;
    int64_t bytes = 0;        // written to the file
    int64_t media_bytes = 0;  // of them, MP3 data or ASF data packets (not the ASF header)
    std::string reason;  // one line when failed: "connect(): Connection refused (192.0.2.7:5056)"

    // The integer result of Record: 0 complete, nothing received or stopped on
    // request, -1 failed.
    int Result() const { return status == Status::kFailed ? -1 : 0; }
    // The word for the end lines and the history: "complete", "failed",
    // "stopped" or "nothing received".
    const char* Word() const;
};

// What every recorder is given: its clock, where its diagnostic lines go and
// the stop request it obeys. Null members mean the system clock, standard
// error and output, and the process's stop request.
struct RecorderContext {
    IClock* clock = nullptr;
    DiagnosticSink* sink = nullptr;
    const StopSignal* stop = nullptr;
};

// The file a recording writes: a descriptor open for writing, and its path
// for the texts. fd is -1 when the file could not be opened; open_error then
// holds the errno of the open.
struct RecordingFile {
    int fd = -1;
    const char* path = nullptr;
    int open_error = 0;
    // Set when the recorder may choose the file's extension once it knows
    // what it receives (a web stream's content type): renames the file to
    // its name with that extension (".aac"), keeping the claim, and gives the
    // new path, or "" when the file keeps its name. Unset for a file whose
    // name the user chose.
    std::function<std::string(const std::string& extension)> set_extension = nullptr;
};

// Records one broadcast into a file; blocks until the recording is over.
class IRecorder {
public:
    virtual ~IRecorder() = default;

    // minutes 0: no time limit; a negative length records nothing.
    // Gives 0 when the recording ended complete (deadline reached or the
    // server ended the stream) or was stopped on request, -1 when it failed.
    int Record(const char* source, int32_t minutes, const char* path)
    {
        return RecordSeconds(source, static_cast<int64_t>(minutes) * 60, path);
    }
    int RecordSeconds(const char* source, int64_t seconds, const char* path)
    {
        return RecordFor(source, seconds, path).Result();
    }
    // Opens path as the program opens a recording's file (ClaimFile in
    // output_names.h; nothing is opened for a negative length), records into
    // it and closes it. A path that cannot be claimed is an open failure.
    RecordingOutcome RecordFor(const char* source, int64_t seconds, const char* path);

    // The recording itself, with the length in seconds (0: no limit). The
    // recorder writes file.fd and leaves it open: closing it is the caller's.
    virtual RecordingOutcome RecordFor(const char* source, int64_t seconds, RecordingFile file) = 0;
};

// The outcome of a call a recorder cannot carry out at all: no source, no
// file, or a negative length. False (outcome untouched) when it can go on.
bool RefusedAtOnce(const char* source, int64_t seconds, const RecordingFile& file, RecordingOutcome* outcome);

// Makes the recorder for a schedule type; null when there is none for it.
using RecorderFactory = std::function<std::unique_ptr<IRecorder>(int32_t type)>;
