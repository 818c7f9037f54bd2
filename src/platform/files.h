#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// Whether path names a regular file (not a link) directly in the folder
// whose stat is folder, compared by device and inode, so that no "..", link
// or second name of the folder leads elsewhere. *bytes is its size.
bool IsRegularFileIn(const struct stat& folder, const std::string& path, int64_t* bytes);

// Whether path still names the regular file open as fd (a link at path is
// not followed).
bool IsOpenFileAt(int fd, const std::string& path);

// The size of the open file fd; 0 when it cannot be read.
int64_t FileSize(int fd);

// What tells one version of a file from another: a replaced file has another
// inode, a rewritten one another size or modification time.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path (links followed); exists is false when there
// is nothing to stat.
FileStamp StampOf(const std::string& path);

// What ReadRegularFile found at a path.
enum class FileRead { kRead, kMissing, kFailed, kNotRegular, kTooLarge };

// Reads the whole file at path into *out when it is a regular file of at most
// max_bytes. A link at path is never followed, a FIFO or a device never read
// (kNotRegular), and the open never blocks. *error is the errno of the open or
// read for kFailed.
FileRead ReadRegularFile(const std::string& path, size_t max_bytes, std::vector<uint8_t>* out, int* error);

// Why a read that gave result (not kRead) failed, for a message: "it is not a
// regular file", "it is larger than N bytes", or the error's text.
std::string FileReadProblem(FileRead result, int error, size_t max_bytes);

// Replaces the file at path as one step, so a crash or a full disk leaves the
// old file whole: a stale temp is removed, temp is created fresh (never through
// a link) with the permission bits of the regular file at path (a link there
// is not followed; setuid and setgid are dropped; new_mode when there is no
// such file), written, synced and renamed over path, and the folder is synced.
// Gives 0, or the errno of the step that failed; temp is then removed and path
// is as it was.
int WriteFileAtomically(const std::string& path, const std::string& temp, const std::vector<uint8_t>& bytes,
                        mode_t new_mode);
