#include "output_relay.h"

#include "platform/clock.h"
#include "platform/stop_signal.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

OutputRelay::OutputRelay(int out_fd, const StopSignal& stop, IClock& clock, int64_t give_up_at_ms)
    : m_out(out_fd), m_stop(stop), m_clock(clock), m_give_up_at_ms(give_up_at_ms)
{
}

OutputRelay::~OutputRelay()
{
    Finish();
}

int OutputRelay::Start()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    m_read = fds[0];
    m_write = fds[1];
    // Waits for the reader are the relay's own, bounded ones.
    m_out_flags = fcntl(m_out, F_GETFL);
    if (m_out_flags >= 0) {
        fcntl(m_out, F_SETFL, m_out_flags | O_NONBLOCK);
    }
    CThreadRunner runner(this);
    m_running = runner.Start(true) == 0;
    if (!m_running) {
        Finish();
        errno = EAGAIN;
        return -1;
    }
    m_thread = runner.Handle();
    return m_write;
}

void OutputRelay::Finish()
{
    if (m_write >= 0) {
        close(m_write);
        m_write = -1;
    }
    if (m_running) {
        pthread_join(m_thread, nullptr);
        m_running = false;
    }
    if (m_read >= 0) {
        close(m_read);
        m_read = -1;
    }
    if (m_out_flags >= 0) {
        fcntl(m_out, F_SETFL, m_out_flags);
        m_out_flags = -1;
    }
}

void OutputRelay::Run()
{
    char buf[65536];
    for (;;) {
        const ssize_t n = read(m_read, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // every writer has closed the pipe
        }
        if (!WriteAll(buf, static_cast<size_t>(n))) {
            // The recorder's next write fails (EPIPE, never a signal) and the recording ends.
            close(m_read);
            m_read = -1;
            return;
        }
    }
}

bool OutputRelay::WriteAll(const char* data, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(m_out, data + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            m_copied += w;
            continue;
        }
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0 && errno != EAGAIN) {
            m_error = errno;
            return false;
        }
        const int64_t left = m_give_up_at_ms - m_clock.BootTimeMs();
        if (left <= 0) {
            m_error = ETIMEDOUT;
            return false;
        }
        pollfd fds[2] = {{m_out, POLLOUT, 0}, {m_stop.PollFd(), POLLIN, 0}};
        poll(fds, 2, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        // A reader that takes it goes on being served after a stop request too.
        if (fds[0].revents == 0 && m_stop.IsRequested()) {
            m_error = ECANCELED;
            return false;
        }
    }
    return true;
}
