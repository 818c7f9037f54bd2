#pragma once

// A program, or a function in a forked child, run by a test: its standard
// output and error go to files (or standard output to a descriptor the test
// gives), and every wait for it has a bound.

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

struct ChildOptions {
    int64_t file_limit = -1;  // RLIMIT_FSIZE, set before exec as `prlimit --fsize` would
    int out_fd = -1;          // standard output goes here in place of its file
};

class ChildProcess {
public:
    // out_prefix: standard output goes to out_prefix + ".out", error to ".err".
    ChildProcess(const std::string& out_prefix, const std::function<int()>& body, const ChildOptions& o = {});
    // args[0] with the arguments, with SIGPIPE and SIGXFSZ as a user's shell leaves them.
    static ChildProcess Exec(const std::string& out_prefix, const std::vector<std::string>& args,
                             const ChildOptions& o = {});
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();  // kills it if it still runs

    bool Started() const { return m_pid > 0; }
    bool Running();
    void Signal(int sig);
    // The exit status, or -1 when it has not ended within timeout_ms or died of a signal.
    int WaitExit(int timeout_ms);
    // SIGKILL, then the wait.
    void Kill();
    // The signal it died of, 0 if it did not.
    int DiedOf() const;
    std::string Out() const;
    std::string Err() const;

private:
    std::string m_prefix;
    pid_t m_pid = -1;
    int m_status = -1;
};

struct RunOptions {
    int bound_s = 60;        // killed with SIGKILL after this
    int term_after_ms = -1;  // SIGTERM after this, as a user's stop request
    int64_t file_limit = -1;
    // SIGTERM once standard output holds every one of these texts
    std::vector<std::string> term_when_out_has;
};

struct RunResult {
    int status = -1;  // the exit status; -1 when it was killed or died of a signal
    int died_of = 0;  // the signal it died of, if it did
    double seconds = 0;
    std::string out;
    std::string err;
};

// Runs args[0] to its end (or the bound); its output goes to files beside
// `prefix` and is read back.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& prefix, const RunOptions& o = {});

// Runs args[0] with a pseudo-terminal as its standard input, output and
// error, as from a person's shell; gives its exit status (-1 when killed
// after bound_s or dead of a signal) and all it wrote there.
struct TerminalRun {
    int status = -1;
    std::string text;
};
TerminalRun RunOnTerminal(const std::vector<std::string>& args, int bound_s);

// Polls cond every 10 ms for at most timeout_ms.
bool WaitUntil(const std::function<bool()>& cond, int timeout_ms);

}  // namespace test_support
