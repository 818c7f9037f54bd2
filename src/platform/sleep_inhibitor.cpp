#include "sleep_inhibitor.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kMaySleep = "; the machine may sleep during a recording";

std::string ErrorText(int r, const sd_bus_error& error)
{
    if (sd_bus_error_is_set(&error) != 0) {
        return std::string(error.name) + (error.message != nullptr ? std::string(": ") + error.message : "");
    }
    return strerror(-r);
}

// sd-bus would wait up to its own 90 s for a bus that takes the connection
// and never answers: the hello is waited for here, for the time-out only.
int WaitUntilReady(sd_bus* bus, uint64_t timeout_us)
{
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::microseconds(timeout_us);
    while (sd_bus_is_ready(bus) <= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            return -ETIMEDOUT;
        }
        int r = sd_bus_process(bus, nullptr);
        if (r == 0) {
            r = sd_bus_wait(bus, static_cast<uint64_t>(left));
        }
        if (r < 0) {
            return r;
        }
    }
    return 0;
}

}  // namespace

SleepInhibitor::SleepInhibitor(int timeout_ms) : m_timeout_us(static_cast<uint64_t>(timeout_ms) * 1000) {}

SleepInhibitor::~SleepInhibitor()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
    sd_bus_close_unref(m_bus);
}

std::string SleepInhibitor::Open()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bus != nullptr) {
        return "";
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        return std::string("no system bus (") + strerror(-r) + ")" + kMaySleep;
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    r = WaitUntilReady(bus, m_timeout_us);
    if (r >= 0) {
        r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "NameHasOwner");
    }
    if (r >= 0) {
        r = sd_bus_message_append(call, "s", kLogind);
    }
    if (r >= 0) {
        r = sd_bus_call(bus, call, m_timeout_us, &error, &reply);
    }
    int has_owner = 0;
    if (r >= 0) {
        r = sd_bus_message_read(reply, "b", &has_owner);
    }
    std::string problem;
    if (r < 0) {
        problem = "the system bus does not answer (" + ErrorText(r, error) + ")" + kMaySleep;
    } else if (has_owner == 0) {
        problem = std::string("no logind on the system bus") + kMaySleep;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    if (problem.empty()) {
        m_bus = bus;
    } else {
        sd_bus_close_unref(bus);
    }
    return problem;
}

std::string SleepInhibitor::RecordingStarted(const std::string& title)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_running;
    if (m_bus == nullptr || m_fd >= 0) {
        return "";
    }
    const std::string problem = TakeLocked("Recording " + title);
    if (problem.empty() || m_refusal_told) {
        return "";
    }
    m_refusal_told = true;
    return problem;
}

void SleepInhibitor::RecordingEnded()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_running > 0 && --m_running == 0 && m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

bool SleepInhibitor::Held()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fd >= 0;
}

std::string SleepInhibitor::TakeLocked(const std::string& why)
{
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(m_bus, &call, kLogind, "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
    if (r >= 0) {
        r = sd_bus_message_append(call, "ssss", "sleep", "MmsScheduler", why.c_str(), "block");
    }
    if (r >= 0) {
        r = sd_bus_call(m_bus, call, m_timeout_us, &error, &reply);
    }
    int fd = -1;
    if (r >= 0) {
        r = sd_bus_message_read(reply, "h", &fd);
    }
    if (r >= 0) {
        // The reply owns its descriptor: the lock lasts as long as our copy.
        m_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        r = m_fd >= 0 ? 0 : -errno;
    }
    const std::string problem =
        r < 0 ? "logind did not give the sleep lock (" + ErrorText(r, error) + ")" + kMaySleep : "";
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return problem;
}

SleepInhibitor& ProcessSleepInhibitor()
{
    static SleepInhibitor inhibitor;
    return inhibitor;
}
