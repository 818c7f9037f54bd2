#include "free_space.h"

#include <limits>
#include <sys/statvfs.h>

int64_t FreeSpaceOf(int fd)
{
    struct statvfs fs {};
    if (fstatvfs(fd, &fs) != 0 || fs.f_blocks == 0) {
        return -1;
    }
    const uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    constexpr uint64_t kMost = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (block != 0 && fs.f_bavail > kMost / block) {
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(fs.f_bavail * block);
}
