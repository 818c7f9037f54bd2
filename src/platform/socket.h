#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

class IResolver;
class StopSignal;

// Owns one socket descriptor; closing happens exactly once, in Close() or the destructor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : m_fd(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    void ShutdownBoth();
    void Close();
    int Release();

private:
    int m_fd = -1;
};

// How long one socket operation may block. It ends early, failing with errno
// ECANCELED, once either stop signal is requested; it fails with ETIMEDOUT
// after timeout_ms (negative: no time limit of its own).
struct Wait {
    int timeout_ms = -1;
    const StopSignal* stop = nullptr;
    const StopSignal* wake = nullptr;
};

// Connects a TCP socket to a dotted IPv4 address (no name lookup). Gives 0 and
// the socket in *out, or -1 with errno set. With report set, a failure prints
// "socket()" or "connect()" with the system's text, the way perror does.
int ConnectIPv4(const char* dotted, uint16_t port, const Wait& wait, Socket* out, bool report);

// Looks the host up through the resolver (null: the system's, names and
// numeric addresses alike), within the wait, and tries its addresses in
// order, each within what is left of the wait. Gives 0 and the socket in
// *out, or -1 with errno set and, unless the wait was stopped (ECANCELED),
// what failed in *why: "cannot look up HOST: ...", "name lookup timed out" or
// "connect(): ..." with the system's text.
int ConnectHost(const std::string& host, uint16_t port, const Wait& wait, Socket* out, IResolver* resolver = nullptr,
                std::string* why = nullptr);

// Sends all n bytes (never raising SIGPIPE), all within one wait's time; only
// a full socket costs a poll. A stop already requested ends it first. Gives
// n, or -1 with errno set.
ssize_t SendAll(const Socket& sock, const void* data, size_t n, const Wait& wait);

// One receive of at most n bytes: the count, 0 once the peer has closed, or -1
// with errno set (ETIMEDOUT, ECANCELED or the system's error).
ssize_t ReceiveSome(const Socket& sock, void* buf, size_t n, const Wait& wait);

// Waits until fd is readable: 0, or -1 with errno ETIMEDOUT, ECANCELED or the poll error.
int WaitReadable(int fd, const Wait& wait);

// Takes what is waiting at once, without a wait; only an empty socket costs
// the bounded wait of ReceiveSome. A stop already requested ends it first.
ssize_t ReceiveWaiting(const Socket& sock, void* buf, size_t n, const Wait& wait);

// Takes what is waiting, without a wait, with up to two receives of at most n
// bytes each in one system call, the second into buf over the first. Gives
// how many receives were made (1 or 2, their results in got[]: the count, 0
// once the peer has closed), or -1 with errno set (EAGAIN: nothing waiting).
int TakeWaitingTwice(const Socket& sock, void* buf, size_t n, ssize_t got[2]);
