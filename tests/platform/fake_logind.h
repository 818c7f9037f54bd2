#pragma once

// A private message bus that a test starts (Debian's dbus-daemon) and a
// logind of the test's own on it, whose Inhibit checks what it is asked and
// hands back one end of a pipe: the other end shows when the lock is let go.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fake_logind {

// A private message bus in a scratch folder, for the length of a test.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& dir) : m_socket(dir + "/bus")
    {
        const std::string config = dir + "/bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <listen>unix:path=" << m_socket << "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow user=\"*\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "    <allow send_destination=\"*\"/>\n"
                                 "    <allow receive_sender=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        const std::string config_arg = "--config-file=" + config;
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                        const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), nullptr};
        posix_spawn_file_actions_t quiet;  // its notes about fd limits are no concern of the tests
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&m_pid, "dbus-daemon", &quiet, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) {
            m_pid = -1;
            return;
        }
        struct stat st {};
        for (int i = 0; i < 500 && stat(m_socket.c_str(), &st) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PrivateBus()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string Address() const { return "unix:path=" + m_socket; }
    bool Running() const
    {
        struct stat st {};
        return m_pid > 0 && stat(m_socket.c_str(), &st) == 0;
    }

private:
    std::string m_socket;
    pid_t m_pid = -1;
};

// The system bus address the program follows, set for one test.
class SystemBusAddress {
public:
    explicit SystemBusAddress(const std::string& address)
    {
        const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_had = old != nullptr;
        m_old = m_had ? old : "";
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBusAddress()
    {
        if (m_had) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", m_old.c_str(), 1);
        } else {
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }

private:
    bool m_had = false;
    std::string m_old;
};

// logind's Inhibit on the private bus, on a thread of its own: checks what it
// is asked and hands back one end of a pipe, whose other end shows when the
// caller lets the lock go.
class FakeLogind {
public:
    explicit FakeLogind(const std::string& address, bool refuse = false) : m_refuse(refuse)
    {
        sd_bus_new(&m_bus);
        sd_bus_set_address(m_bus, address.c_str());
        sd_bus_set_bus_client(m_bus, 1);
        m_ready = sd_bus_start(m_bus) >= 0 &&
                  sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                           kVtable, this) >= 0 &&
                  sd_bus_request_name(m_bus, "org.freedesktop.login1", 0) >= 0;
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeLogind()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_read_ends) {
            close(fd);
        }
        sd_bus_flush_close_unref(m_bus);
    }
    bool Ready() const { return m_ready; }

    std::vector<std::vector<std::string>> Calls()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }

    // Whether the lock handed out by call n is still held (waits up to a second for its release).
    bool StillHeld(size_t n, bool expect_release)
    {
        int fd = -1;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (n >= m_read_ends.size()) {
                return false;
            }
            fd = m_read_ends[n];
        }
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, expect_release ? 1000 : 100) == 0;
    }

private:
    static int OnInhibit(sd_bus_message* m, void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<FakeLogind*>(userdata);
        const char* what = nullptr;
        const char* who = nullptr;
        const char* why = nullptr;
        const char* mode = nullptr;
        if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) {
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "not four strings");
        }
        std::lock_guard<std::mutex> g(self->m_lock);
        self->m_calls.push_back({what, who, why, mode});
        if (self->m_refuse) {
            return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "not for you");
        }
        if (std::string(what) != "sleep" || std::string(mode) != "block" || std::string(who) != "MmsScheduler") {
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "unexpected arguments");
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return -errno;
        }
        self->m_read_ends.push_back(ends[0]);
        const int r = sd_bus_reply_method_return(m, "h", ends[1]);  // the reply takes a copy
        close(ends[1]);
        return r;
    }

    void Serve()
    {
        for (int i = 0; i < 60000 && !m_stop; ++i) {  // a minute at most
            int r = sd_bus_process(m_bus, nullptr);
            if (r == 0) {
                sd_bus_wait(m_bus, 1000);
            } else if (r < 0) {
                return;
            }
        }
    }

    static const sd_bus_vtable kVtable[];

    sd_bus* m_bus = nullptr;
    bool m_refuse;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::vector<std::string>> m_calls;
    std::vector<int> m_read_ends;
    std::thread m_thread;
};

inline const sd_bus_vtable FakeLogind::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", FakeLogind::OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace fake_logind
