#include "folder_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FolderLock::~FolderLock()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

int FolderLock::Acquire(const std::string& dir, bool* busy, std::string* why)
{
    *busy = false;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot open the folder " + dir + ": " + strerror(errno);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *busy = errno == EWOULDBLOCK;
        *why = *busy ? "the folder " + dir + " is in use by another MmsScheduler"
                     : "cannot lock the folder " + dir + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    m_fd = fd;
    return 0;
}
