#include "folder_lock.h"

#include "output_names.h"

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
    const std::string path = JoinPath(dir, kLockFileName);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = "cannot open " + path + ": " + strerror(errno);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *busy = errno == EWOULDBLOCK;
        *why = *busy ? "the folder " + dir + " is in use by another MmsScheduler" : "cannot lock " + path + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    m_fd = fd;
    return 0;
}
