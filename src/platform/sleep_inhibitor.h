#pragma once

#include <cstdint>
#include <mutex>
#include <string>

struct sd_bus;

// What a recording asks of the lock that keeps the machine awake.
class ISleepLock {
public:
    virtual ~ISleepLock() = default;
    // A recording starts; gives "" or the one line that says why the machine
    // may sleep during it.
    virtual std::string RecordingStarted(const std::string& title) = 0;
    virtual void RecordingEnded() = 0;
};

// Keeps the machine awake while recordings run: a "sleep" lock of
// systemd-logind, taken over the system D-Bus when the first recording
// starts and let go when the last one ends. Every bus call waits at most the
// time-out; without the bus or logind the recordings go on as before.
class SleepInhibitor : public ISleepLock {
public:
    explicit SleepInhibitor(int timeout_ms = 2000);
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Connects to the system bus and looks for logind there (once: "" when
    // connected already). Gives "" or the one line that says why the machine
    // may sleep during a recording. Until it is open, recordings are only
    // counted.
    std::string Open();
    // A recording starts; the first takes the lock. Gives "" or, the first
    // time only, why logind did not give it.
    std::string RecordingStarted(const std::string& title) override;
    // A recording ended; the last lets the lock go.
    void RecordingEnded() override;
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

// The process's sleep lock: every recording of the process counts on it,
// the scheduler's jobs and `record` alike.
SleepInhibitor& ProcessSleepInhibitor();
