#include "files.h"

#include "paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t n)
{
    while (n > 0) {
        const ssize_t r = write(fd, data, n);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void SyncFolder(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The size is checked before and during the read, so a file that grows while
// it is read still ends the read once it passes max_bytes.
FileRead ReadOpenFile(int fd, size_t max_bytes, std::vector<uint8_t>* out, int* error)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *error = errno;
        return FileRead::kFailed;
    }
    if (!S_ISREG(st.st_mode)) {
        return FileRead::kNotRegular;
    }
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        return FileRead::kTooLarge;
    }
    out->reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[65536];
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            *error = errno;
            return FileRead::kFailed;
        }
        if (r == 0) {
            return FileRead::kRead;
        }
        if (out->size() + static_cast<size_t>(r) > max_bytes) {
            out->clear();
            return FileRead::kTooLarge;
        }
        out->insert(out->end(), buf, buf + r);
    }
}

}  // namespace

FileStamp StampOf(const std::string& path)
{
    FileStamp stamp;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return stamp;
    }
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = static_cast<int64_t>(st.st_size);
    stamp.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

bool IsRegularFileIn(const struct stat& folder, const std::string& path, int64_t* bytes)
{
    struct stat parent {};
    struct stat file {};
    if (stat(FolderOf(path).c_str(), &parent) != 0 || parent.st_dev != folder.st_dev ||
        parent.st_ino != folder.st_ino || lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
        return false;
    }
    *bytes = file.st_size;
    return true;
}

bool IsOpenFileAt(int fd, const std::string& path)
{
    struct stat open_file {};
    struct stat named {};
    return fd >= 0 && fstat(fd, &open_file) == 0 && lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

int64_t FileSize(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

FileRead ReadRegularFile(const std::string& path, size_t max_bytes, std::vector<uint8_t>* out, int* error)
{
    *error = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        if (errno == ELOOP) {
            return FileRead::kNotRegular;  // a link at the name: never followed
        }
        return errno == ENOENT ? FileRead::kMissing : FileRead::kFailed;
    }
    const FileRead result = ReadOpenFile(fd, max_bytes, out, error);
    close(fd);
    return result;
}

std::string FileReadProblem(FileRead result, int error, size_t max_bytes)
{
    switch (result) {
    case FileRead::kNotRegular:
        return "it is not a regular file";
    case FileRead::kTooLarge:
        return "it is larger than " + std::to_string(max_bytes) + " bytes";
    default:
        return strerror(error);
    }
}

int WriteFileAtomically(const std::string& path, const std::string& temp, const std::vector<uint8_t>& bytes,
                        mode_t new_mode)
{
    // Only a regular file at the name itself lends its permissions, and never
    // a setuid, setgid or sticky bit.
    struct stat old {};
    const bool keep = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const mode_t mode = keep ? (old.st_mode & 0777) : new_mode;
    unlink(temp.c_str());  // left by a write that did not finish
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        return error;
    }
    SyncFolder(FolderOf(path));
    return 0;
}
