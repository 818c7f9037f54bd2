/*
 * Runs TCP connects, sends and receives that look blocking to the caller but obey a time limit and
 * up to two stop signals. Waits on a descriptor go through WaitReady, which polls it together with
 * the signals' pipes and takes its timeouts from a WaitBound, so several polls of one operation
 * share one limit. The data calls pass MSG_DONTWAIT, so the kernel call does not block and only
 * the poll waits. A connected socket is handed out in blocking mode inside an owning Socket; a
 * failed attempt closes its descriptor by leaving scope.
 */
#include "socket.h"

#include "resolver.h"
#include "stop_signal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Assigning a socket to itself must not reach Close(), which would close the very descriptor
    // that is to be kept.
    if (this != &other) {
        Close();
        // Release() leaves the other side at -1, so its destructor cannot close the descriptor
        // that now belongs here.
        m_fd = other.Release();
    }
    return *this;
}

// Ends both directions but keeps the descriptor open, so its number cannot be given to another
// file before Close().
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
        // With -1 stored, a second Close() or the destructor after it does nothing.
        m_fd = -1;
    }
}

// Gives up ownership: from here on the caller has to close the descriptor. An empty socket gives
// -1.
int Socket::Release()
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// The time limit of one operation, counted from its first wait, so that an
// operation that never has to wait never reads the clock.
class WaitBound {
public:
    explicit WaitBound(int timeout_ms) : m_timeout_ms(timeout_ms) {}

    // The timeout of the next poll; -1 without a limit.
    int NextMs()
    {
        if (m_timeout_ms < 0) {
            return -1;
        }
        const SteadyClock::time_point now = SteadyClock::now();
        // The first call fixes the deadline; later calls only measure what is left until it.
        if (!m_started) {
            m_started = true;
            m_until = now + std::chrono::milliseconds(m_timeout_ms);
            return m_timeout_ms;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_until - now).count();
        // With a limit of 2000 ms and 300 ms gone this gives 1700. Past the deadline it gives 0,
        // because a negative timeout would make poll wait without end.
        return left < 0 ? 0 : static_cast<int>(left);
    }

private:
    int m_timeout_ms;
    bool m_started = false;
    SteadyClock::time_point m_until;
};

// True, with errno ECANCELED, once either stop signal has been requested.
bool StopAlreadyRequested(const Wait& wait)
{
    for (const StopSignal* s : {wait.stop, wait.wake}) {
        if (s != nullptr && s->IsRequested()) {
            errno = ECANCELED;
            return true;
        }
    }
    return false;
}

// Waits until fd is ready for `events`, a stop signal fires or the bound has
// run out. Gives 0 when ready, -1 with errno ECANCELED, ETIMEDOUT or the poll
// error.
int WaitReady(int fd, short events, const Wait& wait, WaitBound* bound)
{
    for (;;) {
        // Looked at on each turn, before the poll: this also catches a request made by a signal
        // handler that interrupted the poll, and one from a signal that has no pipe.
        if (StopAlreadyRequested(wait)) {
            return -1;
        }
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {fd, events, 0};
        for (const StopSignal* s : {wait.stop, wait.wake}) {
            if (s != nullptr && s->Ok()) {
                fds[count++] = {s->PollFd(), POLLIN, 0};
            }
        }
        // After EINTR the loop comes back here and NextMs() gives only the time left, so
        // interruptions do not lengthen the wait.
        const int r = poll(fds, count, bound->NextMs());
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        // The signals are checked before the descriptor, so a stop wins when both are ready in the
        // same poll.
        for (nfds_t i = 1; i < count; ++i) {
            if (fds[i].revents != 0) {
                errno = ECANCELED;
                return -1;
            }
        }
        // POLLERR and POLLHUP count as ready too; the caller's next system call on the descriptor
        // then gives the actual result.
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
    // In non-blocking mode connect() returns at once with EINPROGRESS, which leaves the waiting to
    // the poll, where the limit and the stop signals apply.
    if (SetNonBlocking(fd, true) != 0) {
        return -1;
    }
    if (connect(fd, addr, len) != 0) {
        if (errno != EINPROGRESS) {
            return -1;
        }
        WaitBound bound(wait.timeout_ms);
        if (WaitReady(fd, POLLOUT, wait, &bound) != 0) {
            return -1;
        }
        // Becoming writable only says that the attempt is over. SO_ERROR holds how it ended, for
        // example ECONNREFUSED, and that is moved to errno for the caller.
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
    // The failure returns above leave the descriptor non-blocking; both callers drop the socket in
    // that case.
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
    // A host name makes inet_pton give 0 without setting errno, so the error is set by hand before
    // it is reported.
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

namespace {

void Explain(std::string* why, const std::string& text)
{
    if (why != nullptr) {
        *why = text;
    }
}

// The wait with the time since `since` taken off its bound.
Wait Rest(const Wait& wait, SteadyClock::time_point since)
{
    Wait rest = wait;
    if (wait.timeout_ms >= 0) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
        // With a limit of 2000 ms, 500 ms spent leaves 1500 and 2500 ms spent leaves 0, never a
        // negative value, which would mean no limit.
        rest.timeout_ms = spent >= wait.timeout_ms ? 0 : wait.timeout_ms - static_cast<int>(spent);
    }
    return rest;
}

}  // namespace

int ConnectHost(const std::string& host, uint16_t port, const Wait& wait, Socket* out, IResolver* resolver,
                std::string* why)
{
    // Taken before the lookup, so a slow lookup shortens the time for connecting.
    const SteadyClock::time_point started = SteadyClock::now();
    const LookupResult found = (resolver != nullptr ? *resolver : SystemResolver()).Lookup(host, port, wait);
    switch (found.status) {
    case LookupResult::Status::kStopped:
        errno = ECANCELED;
        return -1;
    case LookupResult::Status::kTimedOut:
        Explain(why, "name lookup timed out");
        errno = ETIMEDOUT;
        return -1;
    case LookupResult::Status::kFailed:
        Explain(why, "cannot look up " + host + ": " + found.error);
        errno = EHOSTUNREACH;
        return -1;
    case LookupResult::Status::kFound:
        break;
    }
    if (found.addresses.empty()) {
        Explain(why, "cannot look up " + host + ": no address");
        errno = EHOSTUNREACH;
        return -1;
    }
    // Worked out once, so each address gets the same limit: if the lookup used 500 of 2000 ms,
    // each attempt may take up to 1500 ms.
    const Wait rest = Rest(wait, started);
    for (const ResolvedAddress& a : found.addresses) {
        Socket sock(socket(a.family, a.socktype | SOCK_CLOEXEC, a.protocol));
        if (sock.Valid() &&
            ConnectBounded(sock.Fd(), reinterpret_cast<const sockaddr*>(&a.address), a.length, rest) == 0) {
            *out = std::move(sock);
            return 0;
        }
        // A stop ends the whole call. After another error the next address is tried, and the last
        // error is the one reported below.
        if (errno == ECANCELED) {
            return -1;
        }
    }
    Explain(why, std::string("connect(): ") + strerror(errno));
    return -1;
}

int WaitReadable(int fd, const Wait& wait)
{
    WaitBound bound(wait.timeout_ms);
    return WaitReady(fd, POLLIN, wait, &bound);
}

ssize_t SendAll(const Socket& sock, const void* data, size_t n, const Wait& wait)
{
    if (StopAlreadyRequested(wait)) {
        return -1;
    }
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    // The send is tried first: a socket with room takes the bytes without a
    // poll. One bound covers every wait of the whole send, so a peer that
    // takes a few bytes now and then cannot stretch it without end.
    WaitBound bound(wait.timeout_ms);
    while (sent < n) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a signal. The kernel may take
        // only part: after 10000 of 16384 bytes the next turn offers the remaining 6384.
        const ssize_t r = send(sock.Fd(), p + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) {
            sent += static_cast<size_t>(r);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
        // A failure here may come after part of the data has gone out, and the count is not given,
        // so the caller cannot resume the message.
        if (WaitReady(sock.Fd(), POLLOUT, wait, &bound) != 0) {
            return -1;
        }
    }
    return static_cast<ssize_t>(n);
}

ssize_t ReceiveSome(const Socket& sock, void* buf, size_t n, const Wait& wait)
{
    WaitBound bound(wait.timeout_ms);
    for (;;) {
        if (WaitReady(sock.Fd(), POLLIN, wait, &bound) != 0) {
            return -1;
        }
        ssize_t r = recv(sock.Fd(), buf, n, MSG_DONTWAIT);
        // A socket reported readable can still have nothing to give, so this goes back to the poll
        // under the same bound.
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        return r;
    }
}

ssize_t ReceiveWaiting(const Socket& sock, void* buf, size_t n, const Wait& wait)
{
    // The direct receive below does not poll, so without this check a steady flow of data would
    // hide a stop request.
    if (StopAlreadyRequested(wait)) {
        return -1;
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
        // The time limit starts to count only here, once the socket has proved empty.
        return ReceiveSome(sock, buf, n, wait);
    }
}

int TakeWaitingTwice(const Socket& sock, void* buf, size_t n, ssize_t got[2])
{
    // Both messages share this one buffer, so the second receive overwrites the first and only the
    // lengths of both survive.
    iovec iov{buf, n};
    mmsghdr msgs[2] = {};
    for (mmsghdr& m : msgs) {
        m.msg_hdr.msg_iov = &iov;
        m.msg_hdr.msg_iovlen = 1;
    }
    int r;
    do {
        r = recvmmsg(sock.Fd(), msgs, 2, MSG_DONTWAIT, nullptr);
    } while (r < 0 && errno == EINTR);
    // On -1 the loop does not run and got[] stays as the caller left it.
    for (int i = 0; i < r; ++i) {
        got[i] = static_cast<ssize_t>(msgs[i].msg_len);
    }
    return r;
}
