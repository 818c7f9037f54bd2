#pragma once

#include "platform/diagnostics.h"
#include "platform/stop_signal.h"
#include "schedule/runnable.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>

class IClock;

// How far a recording is: "0:12 / 1:00, 196.6 kB, 16.0 kB/s" (the rate since
// the start). bytes below 0 (not known) leaves out the bytes and the rate.
std::string ProgressText(int64_t elapsed_s, int64_t length_s, int64_t bytes, int64_t bytes_per_s);

// The one line on a terminal that tells how a recording goes, drawn again in
// place once a second. The recorders' lines pass through it on their way to
// `lines`: the progress is cleared before each one and drawn again after it,
// so the two never share a row.
class ProgressLine : public DiagnosticSink, public IRunnable {
public:
    // bytes: what the recording has written so far, or -1 when not known.
    ProgressLine(FILE* terminal, DiagnosticSink& lines, IClock& clock, int64_t length_s,
                 std::function<int64_t()> bytes);
    ~ProgressLine() override;
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Draws the line and starts drawing it once a second. Without a thread
    // for it, nothing is drawn at all.
    void Start();
    // Draws the last figures and ends the line with a newline.
    void Finish();

    void Line(DiagnosticKind kind, const std::string& text) override;
    void Run() override;

private:
    void Draw();  // under m_lock

    FILE* m_terminal;
    DiagnosticSink& m_lines;
    IClock& m_clock;
    int64_t m_length_s;
    std::function<int64_t()> m_bytes;
    StopSignal m_finish;
    pthread_t m_thread{};
    bool m_running = false;
    std::mutex m_lock;
    bool m_shown = false;
    int64_t m_start_ms = 0;
};
