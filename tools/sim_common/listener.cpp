/*
 * Opens TCP listening sockets and accepts connections with a time limit. ListenOn's descriptor
 * goes to AcceptWithin, which a caller can repeat and end early through wake_fd.
 */
#include "listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int ListenOn(const std::string& address, uint16_t port, int backlog, std::string* why)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
        // Kept before the text is built and the socket closed, since both may change errno; the
        // caller finds it restored.
        const int error = errno;
        *why = "cannot listen on " + address + ":" + std::to_string(port) + ": " + strerror(error);
        if (fd >= 0) {
            close(fd);
        }
        errno = error;
        return -1;
    }
    return fd;
}

int AcceptWithin(int listen_fd, int timeout_ms, int wake_fd)
{
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // Without a wake descriptor only the first entry is polled. With one, a wake-up wins even over
    // a connection that is already waiting.
    const nfds_t count = wake_fd >= 0 ? 2 : 1;
    if (poll(fds, count, timeout_ms) <= 0 || (count == 2 && fds[1].revents != 0) || (fds[0].revents & POLLIN) == 0) {
        return -1;
    }
    return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}
