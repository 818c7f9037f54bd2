#include "child_process.h"

#include "stop_signal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kKillGraceMs = 1000;

int64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the command with its output into write_end; gives the pid or -1 with errno.
pid_t Spawn(const ChildCommand& command, int write_end, int* error)
{
    std::vector<std::string> args = command.argv;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.insert(env.end(), command.extra_env.begin(), command.extra_env.end());
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end, 1);
    posix_spawn_file_actions_adddup2(&actions, write_end, 2);
    // The child starts with the default signal dispositions and mask, and
    // in a group of its own so that a kill reaches what it starts.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    *error = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return *error == 0 ? pid : -1;
}

// Reads what the child writes until it closes its end or until_ms passes;
// gives false when the time ran out or a stop came.
bool Collect(int fd, const ChildCommand& command, int64_t until_ms, std::string* output, bool* stopped)
{
    for (;;) {
        const int64_t left = until_ms - NowMs();
        if (left <= 0) {
            return false;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {command.stop ? command.stop->PollFd() : -1, POLLIN, 0}};
        const int ready = poll(fds, 2, static_cast<int>(left > 1000 ? 1000 : left));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (command.stop != nullptr && command.stop->IsRequested()) {
            *stopped = true;
            return false;
        }
        if (ready <= 0 || fds[0].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        const size_t room = command.output_kept > output->size() ? command.output_kept - output->size() : 0;
        output->append(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
}

// Waits for pid until until_ms; gives true with *status when it ended.
bool WaitUntil(pid_t pid, int64_t until_ms, int* status)
{
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid) {
            return true;
        }
        if (done < 0 && errno != EINTR) {
            *status = 0;
            return true;
        }
        if (NowMs() >= until_ms) {
            return false;
        }
        usleep(10 * 1000);
    }
}

void Kill(pid_t pid, int* status)
{
    kill(-pid, SIGTERM);
    if (!WaitUntil(pid, NowMs() + kKillGraceMs, status)) {
        kill(-pid, SIGKILL);
        WaitUntil(pid, NowMs() + 60 * 1000, status);
    }
}

}  // namespace

ChildResult RunChild(const ChildCommand& command)
{
    ChildResult result;
    if (command.argv.empty() || command.argv[0].empty()) {
        result.status = ENOENT;
        return result;
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.status = errno;
        return result;
    }
    const int64_t until_ms = NowMs() + command.limit_ms;
    int error = 0;
    const pid_t pid = Spawn(command, pipe_fds[1], &error);
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        result.status = error;
        return result;
    }
    bool stopped = false;
    const bool closed = Collect(pipe_fds[0], command, until_ms, &result.output, &stopped);
    close(pipe_fds[0]);
    int status = 0;
    // A child that closed its output may still run on; it has the rest of its time.
    if (closed && WaitUntil(pid, until_ms, &status)) {
        result.ending = WIFSIGNALED(status) ? ChildResult::kSignalled : ChildResult::kExited;
        result.status = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
        return result;
    }
    Kill(pid, &status);
    result.ending = stopped || (command.stop != nullptr && command.stop->IsRequested()) ? ChildResult::kStopped
                                                                                         : ChildResult::kTimedOut;
    return result;
}

std::string ChildEndingText(const ChildResult& result, int64_t limit_ms)
{
    switch (result.ending) {
    case ChildResult::kExited:
        return "exit status " + std::to_string(result.status);
    case ChildResult::kSignalled:
        return std::string("killed by signal ") + std::to_string(result.status) + " (" + strsignal(result.status) + ")";
    case ChildResult::kTimedOut:
        return limit_ms % 60000 == 0 ? "did not end within " + std::to_string(limit_ms / 60000) + " min"
                                     : "did not end within " + std::to_string(limit_ms / 1000) + " s";
    case ChildResult::kStopped:
        return "stopped";
    case ChildResult::kNotStarted:
        break;
    }
    return std::string("could not start: ") + strerror(result.status);
}
