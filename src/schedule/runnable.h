#pragma once

#include <pthread.h>

class IRunnable {
public:
    virtual ~IRunnable() = default;
    virtual void Run() = 0;
};

// Runs one IRunnable on one new thread. The thread never refers to the
// runner, so the runner may be deleted as soon as Start has returned.
class CThreadRunner {
public:
    explicit CThreadRunner(IRunnable* target) : m_target(target) {}
    virtual ~CThreadRunner() = default;

    // Starts a detached thread (joinable when asked). Gives 0, or -1 when the
    // thread could not be started: that is a result, never an exception.
    virtual int Start(bool joinable = false);
    pthread_t Handle() const { return m_handle; }

private:
    IRunnable* m_target;
    pthread_t m_handle{};
};
