#pragma once

#include "recorder.h"
#include "settings.h"
#include "tidy_step.h"
#include "platform/clock.h"
#include "platform/stop_signal.h"
#include "platform/sleep_inhibitor.h"

#include <cstdint>
#include <string>

// What a recording tells the front end (the headless mode prints it).
struct JobEvent {
    enum Kind { kStarted, kEnded } kind = kStarted;
    std::string title;  // UTF-8
    int32_t type = 0;
    std::string path;   // as opened, inside the working directory; at the end, as renamed
    bool renamed = false;  // the ended recording's file has another name than it was opened under
    int64_t bytes = 0;  // what the recording kept when it ended
    RecordingOutcome outcome;  // of the ended recording

    // Ended with Record's 0, so it is not tried again: complete, nothing
    // received, or stopped on request.
    bool NotFailed() const { return outcome.Result() == 0; }
};

// Removes the file at path when it is still the one open as fd and still
// empty: a recording that wrote nothing leaves no file behind. Gives true
// when it was removed.
bool RemoveIfStillEmpty(int fd, const std::string& path);

// One recording, as the one who starts it describes it.
struct RecordingRequest {
    std::string folder;  // whose history keeps the recording
    std::string kind;    // the history's word: "scheduled", "catch-up", "late", "record"
    std::string title;   // UTF-8; the sleep lock is taken in its name
    int32_t type = 0;
    std::string date;    // of the programme, YYYY-MM-DD; "": the local date it starts
    std::string source;  // what the recorder records
    int64_t seconds = 0;
    // What the recorder writes (open; closing it stays the caller's). Its
    // set_extension, when set, may rename the file: the new name is followed.
    RecordingFile file;
    bool into_pipe = false;  // file.fd is a pipe: the history names it "-", and nothing is removed
    // The file was made for this recording; one that was there before (an
    // empty file taken) is the user's, and is never removed.
    bool made_file = true;
    // The settings in use when it started, for what follows a recording
    // (tidying, the after-recording command, retention); null: nothing follows.
    const Settings* settings = nullptr;
    // What tidies a web recording's file when settings->tidy_files is on.
    TidyHelper tidy;
    // Ends the after-recording command at once; null: the process's stop request.
    const StopSignal* stop = nullptr;
    // The after-recording command's time limit; 0: settings->after_recording_minutes.
    int64_t after_recording_limit_ms = 0;
};

// What a recording's life cycle tells the one who started it, on the
// recording's thread, in this order.
class IRecordingWatcher {
public:
    virtual ~IRecordingWatcher() = default;
    // One line about a problem the recording goes on past (its history
    // cannot be written, the sleep lock was refused).
    virtual void Report(const std::string& problem) = 0;
    // The started line is written and the sleep lock taken; the recorder starts next.
    virtual void Started(const JobEvent& event) = 0;
    // The recorder has returned and the sleep lock is let go: ends what rode
    // on the recording, and gives the bytes it kept.
    virtual int64_t RecorderReturned() = 0;
    // The empty file is removed and the ended line written.
    virtual void Ended(const JobEvent& event) = 0;
};

// The history's two lines of a recording refused before it began (the
// schedule cannot be recorded): failed, with reason, and the request's file
// (none when its path is null). False with *why
// when the history cannot be written.
bool WriteRefusedRecording(const RecordingRequest& request, const std::string& reason, IClock& clock,
                           std::string* why);

// One recording from its history's started line to its ended line, the same
// for a schedule's job and for `record`: the started line, the sleep lock
// held while the recorder runs, a rename by the recorder followed, a file it
// made and wrote nothing into removed, a web recording's file tidied (a
// failure to tidy is a note), and the ended line with the outcome, both
// lines at the clock's time. Then, with request.settings, the after-recording
// command (not for a pipe) and retention, each problem of theirs written to
// the history and reported. Gives the recorder's outcome, with the tidy note.
RecordingOutcome RunRecordingLifeCycle(IRecorder& recorder, const RecordingRequest& request,
                                       IRecordingWatcher& watcher, IClock& clock, ISleepLock& sleep_lock);
