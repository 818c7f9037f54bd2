#pragma once

#include <string>

constexpr const char* kLockFileName = "MmsScheduler.lock";

// Holds an exclusive lock on a file in a folder for as long as it lives, so
// that only one scheduler runs per folder.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // 0 when the lock is held; -1 when another process holds it (*busy set)
    // or the lock file cannot be opened (*why set).
    int Acquire(const std::string& dir, bool* busy, std::string* why);

private:
    int m_fd = -1;
};
