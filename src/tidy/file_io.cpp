#include "file_io.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBufferSize = 64 * 1024;

// What one context reads or writes: its file, its own position, and where
// the errno of a failed read or write goes.
struct Side {
    int fd;
    int64_t position;
    int* error;
};

int ReadAt(void* opaque, uint8_t* buffer, int size)
{
    auto* side = static_cast<Side*>(opaque);
    const ssize_t got = pread(side->fd, buffer, static_cast<size_t>(size), side->position);
    if (got < 0) {
        *side->error = errno;
        return AVERROR(errno);
    }
    if (got == 0) {
        return AVERROR_EOF;
    }
    side->position += got;
    return static_cast<int>(got);
}

int WriteAt(void* opaque, uint8_t* buffer, int size)
{
    auto* side = static_cast<Side*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t put = pwrite(side->fd, buffer + done, static_cast<size_t>(size - done), side->position);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            *side->error = put < 0 ? errno : EIO;
            return AVERROR(*side->error);
        }
        done += static_cast<int>(put);
        side->position += put;
    }
    return done;
}

int64_t SeekTo(void* opaque, int64_t offset, int whence)
{
    auto* side = static_cast<Side*>(opaque);
    struct stat st {};
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        if (fstat(side->fd, &st) != 0) {
            return AVERROR(errno);
        }
        if (whence == AVSEEK_SIZE) {
            return st.st_size;
        }
        offset += st.st_size;
    } else if (whence == SEEK_CUR) {
        offset += side->position;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (offset < 0) {
        return AVERROR(EINVAL);
    }
    side->position = offset;
    return offset;
}

bool OpenRegular(const std::string& path, int flags, int* fd, std::string* why)
{
    // O_NONBLOCK: a FIFO in the file's place must not block the open.
    *fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st {};
    if (*fd < 0 || fstat(*fd, &st) != 0) {
        *why = path + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + ": not a regular file";
        return false;
    }
    return fcntl(*fd, F_SETFL, 0) == 0 || (*why = path + ": " + strerror(errno), false);
}

}  // namespace

FileIo::~FileIo()
{
    for (int fd : {m_in, m_out}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool FileIo::OpenInput(const std::string& path, std::string* why)
{
    return OpenRegular(path, O_RDONLY, &m_in, why);
}

bool FileIo::OpenOutput(const std::string& path, std::string* why)
{
    if (!OpenRegular(path, O_RDWR | O_CREAT, &m_out, why)) {
        return false;
    }
    if (ftruncate(m_out, 0) != 0) {
        *why = path + ": " + strerror(errno);
        return false;
    }
    return true;
}

AVIOContext* FileIo::Context(int fd, bool write)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    auto* side = static_cast<Side*>(av_malloc(sizeof(Side)));
    AVIOContext* context = buffer != nullptr && side != nullptr
                               ? avio_alloc_context(buffer, kBufferSize, write ? 1 : 0, side, write ? nullptr : ReadAt,
                                                    write ? WriteAt : nullptr, SeekTo)
                               : nullptr;
    if (context == nullptr) {
        av_free(buffer);
        av_free(side);
        return nullptr;
    }
    *side = Side{fd, 0, write ? &m_write_error : &m_read_error};
    return context;
}

void FileIo::Free(AVIOContext** context)
{
    if (*context == nullptr) {
        return;
    }
    av_freep(&(*context)->buffer);
    av_freep(&(*context)->opaque);
    avio_context_free(context);
}
