#include "edit_lock.h"

#include "output_names.h"
#include "platform/paths.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

int EditLock::Acquire(const std::string& dir, int timeout_ms, std::string* why)
{
    Release();
    const std::string path = JoinPath(dir, kEditLockFileName);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = "cannot open " + path + ": " + strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "cannot use " + path + ": it is not a regular file";
        close(fd);
        return -1;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *why = "cannot lock " + path + ": " + strerror(errno);
            close(fd);
            return -1;
        }
        if (std::chrono::steady_clock::now() >= until) {
            *why = "another editor kept " + path + " locked for " + std::to_string(timeout_ms) + " ms";
            close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // writers hold it briefly
    }
    m_fd = fd;
    return 0;
}

void EditLock::Release()
{
    if (m_fd >= 0) {
        close(m_fd);  // closing the descriptor lets go of the lock
        m_fd = -1;
    }
}
