#pragma once

#include <atomic>

// A one-way "stop now" flag that blocked waits can see: it owns a pipe whose
// read end becomes readable once Request() has been called, so poll() on
// PollFd() wakes up. Request() only stores an atomic and writes one byte, so
// it is safe to call from a signal handler.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Request();
    bool IsRequested() const { return m_requested.load(std::memory_order_acquire); }
    // Sleeps up to ms milliseconds; returns true at once when stop was requested.
    bool WaitFor(int ms) const;
    int PollFd() const { return m_fds[0]; }
    bool Ok() const { return m_fds[0] >= 0; }

private:
    std::atomic<bool> m_requested{false};
    int m_fds[2] = {-1, -1};
};

// The process-wide stop request: SIGINT/SIGTERM in headless mode, the window
// closing. Recorders and the scheduler use it unless a test gives them their own.
StopSignal& ProcessStop();
