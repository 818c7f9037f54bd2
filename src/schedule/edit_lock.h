#pragma once

#include <string>

constexpr const char* kEditLockFileName = "MmsScheduler.cfg.lock";

// Held by every writer of the schedule file for one edit: lock, read the
// file again, change it, write it, unlock. Writers hold it only that long, so
// a wait for it is short. The lock file is made in the folder and never
// opened through a link.
class EditLock {
public:
    EditLock() = default;
    ~EditLock() { Release(); }
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;

    // Waits up to timeout_ms for the lock. Gives 0 once it is held, or -1
    // with *why set (another writer kept it, or the file cannot be used).
    int Acquire(const std::string& dir, int timeout_ms, std::string* why);
    void Release();
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
