/*
 * Runs a program or a function in a forked child and gathers its output and the way it ended. A
 * ChildProcess writes to files named after its prefix, and its status stays -1 until waitpid has
 * delivered one; Running() does that collecting, so the waiting, signalling and killing methods go
 * through it first. RunProgram builds on this with a time bound and an optional SIGTERM, while
 * RunOnTerminal forks on a pseudo-terminal and reads the output directly.
 */
#include "support/process.h"

#include "support/file_bytes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test_support {

namespace {

// When the file cannot be opened, the descriptor stays as it was inherited.
void Redirect(int fd, const std::string& path)
{
    const int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f >= 0) {
        dup2(f, fd);
        close(f);
    }
}

// As a user's shell leaves them, whatever the test process chose: the
// program under test sets these itself.
void ShellSignals()
{
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
}

// The pointers lead into args, which must live until execv. It returns only on failure, and the
// child then leaves with 127, as a shell does for a command it cannot run.
[[noreturn]] void ExecOrExit(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    perror("execv");
    _exit(127);
}

bool HasAll(const std::string& text, const std::vector<std::string>& parts)
{
    for (const std::string& p : parts) {
        if (text.find(p) == std::string::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& out_prefix, const std::function<int()>& body, const ChildOptions& o)
    : m_prefix(out_prefix)
{
    // Text still buffered at the fork would be copied into the child and could be written twice.
    fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        if (o.out_fd >= 0) {
            dup2(o.out_fd, 1);
        } else {
            Redirect(1, m_prefix + ".out");
        }
        Redirect(2, m_prefix + ".err");
        if (o.file_limit >= 0) {
            // Only the child is limited. A write past the limit raises SIGXFSZ, which ends a
            // program that has not changed its default action.
            const struct rlimit lim {static_cast<rlim_t>(o.file_limit), RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        // _exit keeps the child from returning into the test's code or running its exit handlers.
        _exit(body());
    }
}

ChildProcess ChildProcess::Exec(const std::string& out_prefix, const std::vector<std::string>& args,
                                const ChildOptions& o)
{
    // Capturing args by reference holds because the body runs inside this constructor call, in the
    // child's copy of memory.
    return ChildProcess(
        out_prefix,
        [&args]() -> int {
            ShellSignals();
            ExecOrExit(args);
        },
        o);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_prefix(other.m_prefix), m_pid(other.m_pid), m_status(other.m_status)
{
    // The emptied source counts as not running, so its destructor does not kill the child that has
    // moved.
    other.m_pid = -1;
}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Running()
{
    // A child is not asked for again once its status is stored, since its pid may by then belong
    // to another process.
    if (m_pid <= 0 || m_status != -1) {
        return false;
    }
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = status;
        return false;
    }
    return true;
}

void ChildProcess::Signal(int sig)
{
    if (Running()) {
        kill(m_pid, sig);
    }
}

int ChildProcess::WaitExit(int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms && Running(); waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // -1 stands for a child still running, one that never started and one ended by a signal;
    // DiedOf tells the last apart.
    if (Running() || m_status == -1 || !WIFEXITED(m_status)) {
        return -1;
    }
    return WEXITSTATUS(m_status);
}

void ChildProcess::Kill()
{
    if (Running()) {
        kill(m_pid, SIGKILL);
        int status = 0;
        // This wait blocks until the killed child is collected, so no zombie is left.
        waitpid(m_pid, &status, 0);
        m_status = status;
    }
}

int ChildProcess::DiedOf() const { return m_status != -1 && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }

std::string ChildProcess::Out() const { return ReadText(m_prefix + ".out"); }

std::string ChildProcess::Err() const { return ReadText(m_prefix + ".err"); }

RunResult RunProgram(const std::vector<std::string>& args, const std::string& prefix, const RunOptions& o)
{
    RunResult r;
    const auto start = std::chrono::steady_clock::now();
    ChildOptions co;
    co.file_limit = o.file_limit;
    ChildProcess child = ChildProcess::Exec(prefix, args, co);
    if (!child.Started()) {
        return r;
    }
    bool termed = false;
    int waited = 0;
    for (; waited < o.bound_s * 1000 && child.Running(); waited += 10) {
        // SIGTERM is sent once at most. The output is looked at only every 100 ms, as each look
        // reads the whole file again.
        if (!termed && ((o.term_after_ms >= 0 && waited >= o.term_after_ms) ||
                        (!o.term_when_out_has.empty() && waited % 100 == 0 && HasAll(child.Out(), o.term_when_out_has)))) {
            child.Signal(SIGTERM);
            termed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Noted before Kill(), after which every child has ended. One stopped at the bound gets status
    // -1 and died_of SIGKILL.
    const bool ended = !child.Running();
    child.Kill();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = ended ? child.WaitExit(0) : -1;
    r.died_of = child.DiedOf();
    r.out = child.Out();
    r.err = child.Err();
    return r;
}

TerminalRun RunOnTerminal(const std::vector<std::string>& args, int bound_s)
{
    TerminalRun run;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ShellSignals();
        ExecOrExit(args);
    }
    if (pid < 0) {
        return run;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(bound_s);
    // Read until the terminal's last writer has gone (EIO), or the bound.
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        // The short poll brings the loop back to its time check even when the program prints
        // nothing.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        run.text.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    bool ended = false;
    // Shares the bound with the reading above: if that used it up, this loop is skipped and the
    // child is killed, giving status -1.
    while (!ended && std::chrono::steady_clock::now() < until) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        usleep(ended ? 0 : 10000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    run.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(master);
    return run;
}

bool WaitUntil(const std::function<bool()>& cond, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        if (cond()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the final sleep: with a timeout of 20, cond is asked at 0, 10 and 20 and
    // then once more.
    return cond();
}

}  // namespace test_support
