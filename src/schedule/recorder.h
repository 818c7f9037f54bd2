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
    // kPartial: media, but more than kMostMissingMsOfComplete of its time
    // without any, not by a stop.
    enum class Status { kComplete, kFailed, kStopped, kNothingReceived, kPartial };
    Status status = Status::kFailed;
    int64_t bytes = 0;        // written to the file
    int64_t media_bytes = 0;  // of them, MP3 data or ASF data packets (not the ASF header)
    // One line when failed ("connect(): Connection refused (192.0.2.7:5056)"),
    // when nothing was received, and when partial: what is missing, with the
    // notes ("missing 45 s of 60 s: no media 12:03:15-12:04:00 (45 s): ...").
    std::string reason;
    // Every break and gap of the recording, whatever its outcome, joined by "; ".
    std::string notes;

    // The integer result of Record: 0 complete, partial, nothing received or
    // stopped on request, -1 failed.
    int Result() const { return status == Status::kFailed ? -1 : 0; }
    // The word for the end lines and the history: "complete", "partial",
    // "failed", "stopped" or "nothing received".
    const char* Word() const;
};

// A recording that holds media and misses at most this much of its time is complete.
constexpr int64_t kMostMissingMsOfComplete = 5000;

// What a recorder knows once its recording is over. OutcomeOf turns it into
// the outcome, by one rule for every type.
struct RecordingFacts {
    int write_error = 0;  // errno of the file's failed write, flush or close; 0: none
    bool stopped = false;  // the stop request ended the recording
    int64_t bytes = 0;
    int64_t media_bytes = 0;
    int64_t missing_ms = 0;     // of the recording's time, how long no media came (breaks, gaps; not a stop)
    // What ended the recording before its time, whatever it had received (a
    // stream that cannot be opened again, a playlist that is no good), with
    // the server; "" when nothing did.
    std::string failure;
    // Why the last attempt to reach the server or read from it ended, with the
    // server ("connect(): Connection refused (192.0.2.7:5056)"); "" when it
    // ended well or by the deadline.
    std::string last_cause;
    std::string notes;     // every break and gap, each with its time and length, joined by "; "
    std::string no_media;  // the reason when the server answered and sent no media
    int64_t length_ms = 0;  // the recording's time; 0: none given (the reason then names no length)
};

// The rule: a failed write is a failure; then a stop; then what ended the
// recording early; media make it complete, or partial when more than
// kMostMissingMsOfComplete of its time is missing; without media, a last
// cause (a connection that never came up, a server that never answered) is a
// failure with that cause, and otherwise nothing was received. The notes go
// with every outcome.
RecordingOutcome OutcomeOf(const RecordingFacts& facts);

// The reason and the notes as one line, for the end lines, the history's
// readers and the window; a partial recording's reason ends with its notes
// already.
std::string ReasonAndNotes(const std::string& reason, const std::string& notes);

// What every recorder is given: its clock, where its diagnostic lines go and
// the stop request it obeys. Null members mean the system clock, standard
// error and output, and the process's stop request (the web recorder, in a
// module of its own, takes no null member: see FilledContext).
struct RecorderContext {
    IClock* clock = nullptr;
    DiagnosticSink* sink = nullptr;
    const StopSignal* stop = nullptr;
};

// The context with each null member set to the process's own. In a file of
// its own, so that a module that links this library and is given the
// program's context holds no copies of them.
RecorderContext FilledContext(RecorderContext context);

// What a recording's file may hold (the settings min_free_mb and
// max_kbit_per_s): a WriteGuard made from them is asked before every write.
struct WriteLimits {
    int64_t min_free_mb = 0;     // the recording stops when its folder has less free space; 0: never
    int64_t max_kbit_per_s = 0;  // it holds at most its length times this; 0: no bound
    // The free space of the folder of the file open as fd, in bytes, or -1
    // when it is not known; unset: FreeSpaceOf (tests give their own).
    std::function<int64_t(int fd)> free_space = nullptr;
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
    WriteLimits limits = {};  // none unless the one who opened the file gives them
    // What is recorded is an on-demand programme (the source types' table
    // says so for a schedule): a body that ends is the whole of it. False for
    // a live source and for `record`, which has no schedule.
    bool on_demand = false;
};

// Records one broadcast into a file; blocks until the recording is over.
class IRecorder {
public:
    virtual ~IRecorder() = default;

    // minutes 0: no time limit; a negative length records nothing.
    // Gives -1 when the recording failed, 0 otherwise (RecordingOutcome::Result).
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

struct Settings;
// Makes the recorder for a schedule type with the settings of its
// recording; null when there is none for it.
using RecorderFactory = std::function<std::unique_ptr<IRecorder>(int32_t type, const Settings& settings)>;
