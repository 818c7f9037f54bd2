#pragma once

#include <cstdint>
#include <mutex>
#include <string>

struct sd_bus;

// Keeps the machine awake while recordings run: a "sleep" lock of
// systemd-logind, taken over the system D-Bus when the first recording
// starts and let go when the last one ends. Every bus call waits at most the
// time-out; without the bus or logind the recordings go on as before.
class SleepInhibitor {
public:
    explicit SleepInhibitor(int timeout_ms = 2000);
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Connects to the system bus and looks for logind there. Gives "" or the
    // one line that says why the machine may sleep during a recording.
    std::string Open();
    // A recording starts; the first takes the lock. Gives "" or, the first
    // time only, why logind did not give it.
    std::string RecordingStarted(const std::string& title);
    // A recording ended; the last lets the lock go.
    void RecordingEnded();
    bool Held();

private:
    std::string TakeLocked(const std::string& why);

    std::mutex m_lock;
    sd_bus* m_bus = nullptr;  // null without a bus or logind
    int m_fd = -1;            // the lock while held
    int m_running = 0;
    uint64_t m_timeout_us;
    bool m_refusal_told = false;
};
