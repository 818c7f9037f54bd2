#pragma once

#include "schedule/runnable.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

class IClock;
class StopSignal;

// Carries a recording from a pipe on to standard output and counts what got
// there. A reader that stops taking it (a paused or stuck player) holds the
// recording back, but never past give_up_at_ms on the boot-time clock nor past
// a stop request: then the pipe is closed and the recorder's next write fails,
// so the recording still ends. A reader that has gone ends it at once.
class OutputRelay : public IRunnable {
public:
    OutputRelay(int out_fd, const StopSignal& stop, IClock& clock, int64_t give_up_at_ms);
    ~OutputRelay() override;
    OutputRelay(const OutputRelay&) = delete;
    OutputRelay& operator=(const OutputRelay&) = delete;

    // The end of the pipe for the recorder to write, or -1 with errno set.
    int Start();
    // Closes that end, then waits until everything in the pipe is copied or
    // given up on.
    void Finish();
    int64_t Copied() const { return m_copied.load(); }
    // Why copying ended early (EPIPE, ETIMEDOUT, ECANCELED, ...); 0 when it did not.
    int Error() const { return m_error; }

    void Run() override;

private:
    bool WriteAll(const char* data, size_t n);

    int m_out;
    const StopSignal& m_stop;
    IClock& m_clock;
    int64_t m_give_up_at_ms;
    int m_out_flags = -1;
    int m_read = -1;
    int m_write = -1;
    pthread_t m_thread{};
    bool m_running = false;
    std::atomic<int64_t> m_copied{0};
    int m_error = 0;  // set by the relay's thread, read once it has been joined
};
