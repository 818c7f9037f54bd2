#pragma once

// A hostile server for the fault matrix: it listens on one loopback address
// and port and hands each connection to a function of the test's, on a
// thread of its own. Stop() closes everything and joins.

#include "listener.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace reliability {

class ScriptServer {
public:
    // index counts the connections from 0.
    using Handler = std::function<void(int fd, int index, const std::atomic<bool>& stop)>;

    ~ScriptServer() { Stop(); }

    bool Start(const std::string& address, uint16_t port, Handler handler)
    {
        m_handler = std::move(handler);
        std::string why;
        m_listen = ListenOn(address, port, 16, &why);
        if (m_listen < 0) {
            return false;
        }
        m_acceptor = std::thread([this] { Accept(); });
        return true;
    }

    void Stop()
    {
        m_stop = true;
        if (m_acceptor.joinable()) {
            m_acceptor.join();
        }
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& t : m_threads) {
            t.join();
        }
        m_threads.clear();
        if (m_listen >= 0) {
            close(m_listen);
            m_listen = -1;
        }
    }

    // Sends all of data unless stop is set; false when the peer went away.
    static bool SendAll(int fd, const uint8_t* data, size_t n, const std::atomic<bool>& stop)
    {
        size_t sent = 0;
        for (int spins = 0; sent < n && !stop && spins < 100000; ++spins) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            const ssize_t w = send(fd, data + sent, n - sent, MSG_NOSIGNAL);
            if (w < 0 && errno != EINTR && errno != EAGAIN) {
                return false;
            }
            sent += w > 0 ? static_cast<size_t>(w) : 0;
        }
        return sent == n;
    }

    // Reads exactly n bytes (or fewer once the peer closes or stop is set).
    static size_t ReadSome(int fd, uint8_t* buf, size_t n, const std::atomic<bool>& stop)
    {
        size_t got = 0;
        for (int spins = 0; got < n && !stop && spins < 100000; ++spins) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            const ssize_t r = recv(fd, buf + got, n - got, 0);
            if (r <= 0) {
                break;
            }
            got += static_cast<size_t>(r);
        }
        return got;
    }

    // Reads and drops until the peer closes or stop is set.
    static void Drain(int fd, const std::atomic<bool>& stop)
    {
        uint8_t buf[4096];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0 && recv(fd, buf, sizeof buf, 0) <= 0) {
                return;
            }
        }
    }

private:
    void Accept()
    {
        for (int index = 0; !m_stop;) {
            const int fd = AcceptWithin(m_listen, 50);
            if (fd < 0) {
                continue;
            }
            std::lock_guard<std::mutex> g(m_lock);
            const int i = index++;
            m_threads.emplace_back([this, fd, i] {
                m_handler(fd, i, m_stop);
                close(fd);
            });
        }
    }

    Handler m_handler;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<std::thread> m_threads;
};

}  // namespace reliability
