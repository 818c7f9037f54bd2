#pragma once

// Runs the program with a pseudo-terminal as its standard input, output and
// error, as from a person's shell, and keeps everything it wrote there.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace record_now {

struct TerminalRun {
    int status = -1;  // -1: killed after the bound, or died of a signal
    std::string text;
};

inline TerminalRun RunOnTerminal(const std::vector<std::string>& args, int bound_s)
{
    TerminalRun run;
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        return run;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(bound_s);
    // Read until the terminal's last writer has gone (EIO), or the bound.
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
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

}  // namespace record_now
