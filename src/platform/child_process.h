#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class StopSignal;

// A program run beside the recorder: never through a shell, with a time
// limit, its output kept for a message.
struct ChildCommand {
    std::vector<std::string> argv;       // argv[0] is looked up in PATH when it has no '/'
    std::vector<std::string> extra_env;  // "NAME=value", added to the program's own environment
    int64_t limit_ms = 0;                // the child's whole time; past it the child is killed
    const StopSignal* stop = nullptr;    // a stop request kills the child at once
    size_t output_kept = 4096;           // the first bytes of standard output and error, together
};

struct ChildResult {
    enum Ending { kExited, kSignalled, kTimedOut, kStopped, kNotStarted } ending = kNotStarted;
    int status = 0;      // the exit status (kExited), the signal (kSignalled), errno (kNotStarted)
    std::string output;  // at most output_kept bytes; what came after is dropped
    bool Succeeded() const { return ending == kExited && status == 0; }
};

// Runs the command in a process group of its own with standard input from
// /dev/null and its output collected, and waits for it. On the limit or a
// stop request the whole group gets SIGTERM, then SIGKILL a second later.
// Blocks at most limit_ms plus about a second.
ChildResult RunChild(const ChildCommand& command);

// What happened, for a history reason: "exit status 1", "killed by signal 9",
// "did not end within 10 min", "stopped", "could not start: No such file or
// directory".
std::string ChildEndingText(const ChildResult& result, int64_t limit_ms);
