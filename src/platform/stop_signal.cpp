/*
 * Pairs an atomic flag with a pipe so that both plain checks and poll() notice a stop. The byte
 * Request() writes is not read back here, so the pipe stays readable for later polls. If the pipe
 * cannot be made, both ends are -1 and WaitFor samples the flag instead.
 */
#include "stop_signal.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

StopSignal::StopSignal()
{
    if (pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_fds[0] = m_fds[1] = -1;
    }
}

StopSignal::~StopSignal()
{
    for (int fd : m_fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void StopSignal::Request()
{
    // Only the first request writes. The flag is set before the byte, so a waiter woken by the
    // pipe finds it set.
    if (m_requested.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    if (m_fds[1] >= 0) {
        const char byte = 1;
        ssize_t ignored = write(m_fds[1], &byte, 1);
        (void)ignored;
    }
}

bool StopSignal::WaitFor(int ms) const
{
    if (IsRequested()) {
        return true;
    }
    if (m_fds[0] < 0) {
        // No pipe to poll: look at the flag every 10 ms (ms < 0: until requested).
        for (int waited = 0; (ms < 0 || waited < ms) && !IsRequested(); waited += 10) {
            usleep(10 * 1000);
        }
        return IsRequested();
    }
    pollfd p{m_fds[0], POLLIN, 0};
    while (poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
    return IsRequested();
}
