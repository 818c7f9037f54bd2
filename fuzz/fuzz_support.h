#pragma once

// Helpers shared by the fuzz targets: a scratch folder per process, a sink
// for diagnostic lines, and an in-memory peer that plays a server's bytes.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fuzz {

// One folder for the whole run; every iteration overwrites the same files.
inline const std::string& ScratchDir()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/mms-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            abort();
        }
        return std::string(made);
    }();
    return dir;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
        abort();
    }
}

// Where the code under test prints its lines; kept open for the whole run.
inline FILE* Sink()
{
    static FILE* sink = fopen("/dev/null", "w");
    return sink;
}

// The far end of a connected socket pair: sends the input, then ends its
// side, and reads (and drops) whatever the code under test sends, until the
// code under test closes its end. The code under test reads through the real
// socket calls and sees the end of the stream where the input ends.
class InputPeer {
public:
    InputPeer(const uint8_t* data, size_t size)
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0) {
            abort();
        }
        fcntl(m_fds[1], F_SETFL, O_NONBLOCK);
        m_thread = std::thread([this, data, size] { Pump(data, size); });
    }
    ~InputPeer()
    {
        CloseLocal();
        m_thread.join();
        close(m_fds[1]);
    }
    InputPeer(const InputPeer&) = delete;
    InputPeer& operator=(const InputPeer&) = delete;

    // The end for the code under test; it takes ownership.
    int Release()
    {
        const int fd = m_fds[0];
        m_released = true;
        return fd;
    }
    // Closes the local end unless it was released.
    void CloseLocal()
    {
        if (!m_released && m_fds[0] >= 0) {
            close(m_fds[0]);
            m_fds[0] = -1;
        }
    }

private:
    void Pump(const uint8_t* data, size_t size)
    {
        size_t sent = 0;
        bool shut = false;
        char drain[65536];
        // Ends when the code under test closes its end (read gives 0 or an error).
        for (;;) {
            if (!shut && sent == size) {
                shutdown(m_fds[1], SHUT_WR);
                shut = true;
            }
            pollfd p{m_fds[1], static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
            if (poll(&p, 1, 1000) < 0 && errno != EINTR) {
                return;
            }
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t r = read(m_fds[1], drain, sizeof drain);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                    return;
                }
            }
            if (!shut && (p.revents & POLLOUT)) {
                const ssize_t w = send(m_fds[1], data + sent, size - sent, MSG_NOSIGNAL);
                if (w > 0) {
                    sent += static_cast<size_t>(w);
                } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    shut = true;
                }
            }
        }
    }

    int m_fds[2] = {-1, -1};
    bool m_released = false;
    std::thread m_thread;
};

}  // namespace fuzz
