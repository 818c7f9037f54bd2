#pragma once

#include <string>

// Holds an exclusive lock on a folder for as long as it lives, so that only
// one scheduler runs per folder. The lock is on the folder itself, so no file
// in it can be removed or replaced to lift it.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // 0 when the lock is held; -1 when another process holds it (*busy set)
    // or the folder cannot be opened or locked (*why set).
    int Acquire(const std::string& dir, bool* busy, std::string* why);

private:
    int m_fd = -1;
};
