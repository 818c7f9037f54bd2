/*
 * Forks a child whose stdout and stderr go to two files, then lets the parent poll, signal and
 * wait for it with a bound. Running() is the centre: it reaps the child and keeps the raw status
 * in m_status, and WaitExit, Signal and the destructor all ask it first. Output is read back from
 * the files, so it can be looked at while the child still runs.
 */
#pragma once

// Runs a program (or a function in a forked child) with its output streams in
// files, and waits for it with a bound.

#include "support/file_bytes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class ChildProcess {
public:
    // out_prefix: stdout goes to out_prefix + ".out", stderr to ".err".
    ChildProcess(const std::string& out_prefix, const std::function<int()>& body) : m_prefix(out_prefix)
    {
        // Unflushed stdio data would be copied into the child and could be written twice.
        fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            Redirect(1, m_prefix + ".out");
            Redirect(2, m_prefix + ".err");
            // _exit skips the parent's exit handlers and destructors, and flushes no stdio
            // buffers.
            _exit(body());
        }
    }
    static ChildProcess Exec(const std::string& out_prefix, const std::vector<std::string>& args)
    {
        return ChildProcess(out_prefix, [args] {
            std::vector<char*> argv;
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            // Returns only on failure.
            execv(argv[0], argv.data());
            perror("execv");
            return 127;
        });
    }
    ChildProcess(ChildProcess&& other) noexcept : m_prefix(other.m_prefix), m_pid(other.m_pid), m_status(other.m_status)
    {
        // The moved-from object must not kill the child.
        other.m_pid = -1;
    }
    ~ChildProcess()
    {
        if (Running()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool Started() const { return m_pid > 0; }
    bool Running()
    {
        // Once reaped, the pid may belong to another process, so it is not waited for again.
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
    void Signal(int sig)
    {
        if (Running()) {
            kill(m_pid, sig);
        }
    }
    // The exit status, or -1 when it has not ended within timeout_ms (or died of a signal).
    int WaitExit(int timeout_ms)
    {
        // Counts sleeps, not clock time: 30000 allows up to 3001 sleeps of 10 ms.
        for (int waited = 0; waited <= timeout_ms && Running(); waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (Running() || m_status == -1 || !WIFEXITED(m_status)) {
            return -1;
        }
        return WEXITSTATUS(m_status);
    }
    std::string Out() const { return test_support::ReadText(m_prefix + ".out"); }
    std::string Err() const { return test_support::ReadText(m_prefix + ".err"); }

private:
    static void Redirect(int fd, const std::string& path)
    {
        int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (f >= 0) {
            dup2(f, fd);
            close(f);
        }
    }

    std::string m_prefix;
    pid_t m_pid = -1;
    int m_status = -1;
};

// Polls cond every 10 ms for at most timeout_ms.
inline bool WaitUntil(const std::function<bool()>& cond, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        if (cond()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the final sleep.
    return cond();
}
