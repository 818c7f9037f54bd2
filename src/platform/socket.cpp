#include "socket.h"

#include "stop_signal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

void Socket::ShutdownBoth()
{
    if (m_fd >= 0) {
        shutdown(m_fd, SHUT_RDWR);
    }
}

void Socket::Close()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

int Socket::Release()
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// When an operation that began now must be over.
SteadyClock::time_point Deadline(const Wait& wait)
{
    return SteadyClock::now() + std::chrono::milliseconds(wait.timeout_ms);
}

// Waits until fd is ready for `events`, a stop signal fires or `until` (when
// wait.timeout_ms >= 0) has passed. Gives 0 when ready, -1 with errno
// ECANCELED, ETIMEDOUT or the poll error.
int WaitReady(int fd, short events, const Wait& wait, SteadyClock::time_point until)
{
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {fd, events, 0};
        for (const StopSignal* s : {wait.stop, wait.wake}) {
            if (s != nullptr) {
                if (s->IsRequested()) {
                    errno = ECANCELED;
                    return -1;
                }
                if (s->Ok()) {
                    fds[count++] = {s->PollFd(), POLLIN, 0};
                }
            }
        }
        int ms = -1;
        if (wait.timeout_ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
            ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        int r = poll(fds, count, ms);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        for (nfds_t i = 1; i < count; ++i) {
            if (fds[i].revents != 0) {
                errno = ECANCELED;
                return -1;
            }
        }
        if (fds[0].revents != 0) {
            return 0;
        }
        if (r == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

int SetNonBlocking(int fd, bool on)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags);
}

// Connects without letting a silent peer hold the caller past its wait.
int ConnectBounded(int fd, const sockaddr* addr, socklen_t len, const Wait& wait)
{
    if (SetNonBlocking(fd, true) != 0) {
        return -1;
    }
    if (connect(fd, addr, len) != 0) {
        if (errno != EINPROGRESS) {
            return -1;
        }
        if (WaitReady(fd, POLLOUT, wait, Deadline(wait)) != 0) {
            return -1;
        }
        int err = 0;
        socklen_t err_len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) {
            return -1;
        }
        if (err != 0) {
            errno = err;
            return -1;
        }
    }
    return SetNonBlocking(fd, false);
}

}  // namespace

int ConnectIPv4(const char* dotted, uint16_t port, const Wait& wait, Socket* out, bool report)
{
    Socket sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid()) {
        if (report) {
            perror("socket()");
        }
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, dotted, &addr.sin_addr) != 1) {
        // Not an address: the same outcome as the all-ones address of the original lookup.
        errno = EADDRNOTAVAIL;
        if (report) {
            perror("connect()");
        }
        return -1;
    }
    if (ConnectBounded(sock.Fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr, wait) != 0) {
        if (report) {
            perror("connect()");
        }
        return -1;
    }
    *out = std::move(sock);
    return 0;
}

int ConnectHost(const std::string& host, uint16_t port, const Wait& wait, Socket* out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) {
        errno = EHOSTUNREACH;
        return -1;
    }
    int result = -1;
    for (addrinfo* ai = list; ai != nullptr && result != 0; ai = ai->ai_next) {
        Socket sock(socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
        if (sock.Valid() && ConnectBounded(sock.Fd(), ai->ai_addr, ai->ai_addrlen, wait) == 0) {
            *out = std::move(sock);
            result = 0;
        }
        if (errno == ECANCELED) {
            break;
        }
    }
    freeaddrinfo(list);
    return result;
}

ssize_t SendAll(const Socket& sock, const void* data, size_t n, const Wait& wait)
{
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    // One bound for the whole send: a peer that takes a few bytes now and
    // then must not stretch it without end.
    const auto until = Deadline(wait);
    while (sent < n) {
        if (WaitReady(sock.Fd(), POLLOUT, wait, until) != 0) {
            return -1;
        }
        ssize_t r = send(sock.Fd(), p + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return -1;
        }
        sent += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(n);
}

ssize_t ReceiveSome(const Socket& sock, void* buf, size_t n, const Wait& wait)
{
    const auto until = Deadline(wait);
    for (;;) {
        if (WaitReady(sock.Fd(), POLLIN, wait, until) != 0) {
            return -1;
        }
        ssize_t r = recv(sock.Fd(), buf, n, MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        return r;
    }
}

ssize_t ReceiveWaiting(const Socket& sock, void* buf, size_t n, const Wait& wait)
{
    for (const StopSignal* s : {wait.stop, wait.wake}) {
        if (s != nullptr && s->IsRequested()) {
            errno = ECANCELED;
            return -1;
        }
    }
    for (;;) {
        const ssize_t r = recv(sock.Fd(), buf, n, MSG_DONTWAIT);
        if (r >= 0) {
            return r;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
        return ReceiveSome(sock, buf, n, wait);
    }
}

int MillisecondsUntil(time_t when, time_t now, int cap_ms)
{
    long long ms = (static_cast<long long>(when) - now) * 1000;
    if (ms < 0) {
        ms = 0;
    }
    if (cap_ms >= 0 && ms > cap_ms) {
        ms = cap_ms;
    }
    // Far deadlines without a cap must not wrap into a negative (endless) wait.
    if (ms > INT_MAX) {
        ms = INT_MAX;
    }
    return static_cast<int>(ms);
}
