#pragma once

#include <cstdint>
#include <functional>
#include <string>

class StopSignal;

// The helper program that tidies a web recording once it ends (remuxes it
// into a clean file of the same codec), and what ends it early.
struct TidyHelper {
    std::string program;  // its path; "": recordings are not tidied
    const StopSignal* stop = nullptr;  // ends it at once; null: the process's stop request
    int64_t limit_ms = 0;  // its time; 0: TidyLimitMs of the recording's size
};

// The helper's time for a recording of that many bytes: a minute, and a
// second more for each 4 MB.
int64_t TidyLimitMs(int64_t bytes);

// The recording to tidy, as its life cycle knows it once the recorder returned.
struct TidyTarget {
    int fd = -1;       // its file, open
    std::string path;  // the file's name now
    std::string title;
    std::string date;     // YYYY-MM-DD
    std::string station;  // the host it was recorded from
    // Renames the file to its name with another extension (".m4a"), keeping
    // its claim, and gives the new path, or "" (RecordingFile::set_extension);
    // unset when the name is the user's: the file then keeps its container.
    std::function<std::string(const std::string& extension)> set_extension;
};

struct TidyResult {
    bool tidied = false;
    std::string failure;  // "tidying failed: ..." when it was tried and failed
    std::string path;     // the recording's file now
    int64_t bytes = 0;    // what it holds now
    // The tidied file, open and locked like a recording's file until the one
    // who tidied it closes it (after the history's ended line); -1: none.
    int fd = -1;
};

// Runs the helper on the recording into a fresh file of the folder, checks
// what it wrote and puts it in the recording's place at once (renamed through
// set_extension first when the helper chose another container). On any
// failure the recording's file stays as it was and only the failure is set.
TidyResult TidyRecording(const TidyHelper& helper, const TidyTarget& target);
