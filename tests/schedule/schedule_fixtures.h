#pragma once

// Small helpers shared by the schedule tests: a clock the test moves by
// hand and a recorder that only writes what it is told to, beside the
// scratch folder, file and schedule-file helpers all tests share.

#include "clock.h"
#include "recorder.h"
#include "runnable.h"
#include "schedule_item.h"
#include "stop_signal.h"
#include "support/file_bytes.h"
#include "support/schedule_file.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fixtures {

using test_support::ReadAll;
using test_support::ScheduleFileBytes;
using test_support::TempDir;
using test_support::WriteBytes;

inline bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

inline int64_t SizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

inline std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Seconds since the epoch of a UTC date; FakeClock shows it as local time.
inline time_t Utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// Local time is UTC here, so tests do not depend on the machine's zone.
class FakeClock : public IClock {
public:
    explicit FakeClock(time_t start = 0) : now(start) {}
    time_t Now() override { return now.load(); }
    int64_t BootTimeMs() override { return static_cast<int64_t>(Now()) * 1000; }
    bool LocalTime(time_t t, struct tm* out) override
    {
        if (local_fails.load()) {
            return false;
        }
        return gmtime_r(&t, out) != nullptr;
    }
    void SleepMs(int) override
    {
        const int ms = real_sleep_ms.load();
        if (ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        now += advance_per_sleep.load();
        sleeps += 1;
    }

    std::atomic<time_t> now;
    std::atomic<bool> local_fails{false};
    std::atomic<int> advance_per_sleep{0};
    std::atomic<int> real_sleep_ms{0};
    std::atomic<int> sleeps{0};
};

struct RecordCall {
    int32_t type;
    std::string source;
    int64_t seconds;
    std::string path;
    struct stat file;       // of the descriptor given (st_ino 0 when it was not open)
    bool locked_elsewhere;  // another open of path could not take the lock
    std::string renamed = {};       // what set_extension gave, when the script asked for an extension
    bool renamed_locked = false;    // the same lock test on the renamed file
};

// What the fake recorders did, and what they are to do.
struct RecorderScript {
    std::mutex lock;
    std::vector<RecordCall> calls;
    std::string write;             // bytes each recording writes into its file
    int result = 0;                // what Record gives
    int sleep_ms = 0;              // how long a recording lasts
    const StopSignal* wait_for = nullptr;  // when set, a recording lasts until it fires (bounded)
    std::string extension;  // when set, each recording asks for it through set_extension first

    std::vector<RecordCall> Calls()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
};

class FakeRecorder : public IRecorder {
public:
    FakeRecorder(RecorderScript* script, int32_t type) : m_script(script), m_type(type) {}
    using IRecorder::RecordFor;
    RecordingOutcome RecordFor(const char* source, int64_t seconds, RecordingFile file) override
    {
        RecordCall call{m_type, source, seconds, file.path, {}, LockedElsewhere(file.path)};
        if (fstat(file.fd, &call.file) != 0) {
            call.file = {};
        }
        std::string write;
        int result = 0;
        int sleep_ms = 0;
        const StopSignal* wait_for = nullptr;
        std::string extension;
        {
            std::lock_guard<std::mutex> g(m_script->lock);
            write = m_script->write;
            result = m_script->result;
            sleep_ms = m_script->sleep_ms;
            wait_for = m_script->wait_for;
            extension = m_script->extension;
        }
        if (!extension.empty() && file.set_extension) {
            call.renamed = file.set_extension(extension);
            call.renamed_locked = !call.renamed.empty() && LockedElsewhere(call.renamed.c_str());
        }
        {
            std::lock_guard<std::mutex> g(m_script->lock);
            m_script->calls.push_back(call);
        }
        if (!write.empty() && file.fd >= 0) {
            EXPECT_EQ(::write(file.fd, write.data(), write.size()), static_cast<ssize_t>(write.size()));
        }
        if (sleep_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
        }
        if (wait_for != nullptr) {
            wait_for->WaitFor(30000);
        }
        RecordingOutcome outcome;
        if (result == 0) {
            outcome.status = RecordingOutcome::Status::kComplete;
        }
        return outcome;
    }

private:
    static bool LockedElsewhere(const char* path)
    {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        return locked;
    }

    RecorderScript* m_script;
    int32_t m_type;
};

inline RecorderFactory FakeFactory(RecorderScript* script)
{
    return [script](int32_t type) -> std::unique_ptr<IRecorder> { return std::make_unique<FakeRecorder>(script, type); };
}

// Starts each job on a std::thread the test joins, so a test knows when every
// job of a pass has ended.
class JobThreads {
public:
    ~JobThreads() { JoinAll(); }
    std::function<int(IRunnable*)> Starter()
    {
        return [this](IRunnable* job) {
            std::lock_guard<std::mutex> g(m_lock);
            m_threads.emplace_back([job] { job->Run(); });
            return 0;
        };
    }
    int JoinAll()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> g(m_lock);
            threads.swap(m_threads);
        }
        for (auto& t : threads) {
            t.join();
        }
        return static_cast<int>(threads.size());
    }

private:
    std::mutex m_lock;
    std::vector<std::thread> m_threads;
};

inline ScheduleItem Entry(const char* title, int32_t type, int hour, int minute, int duration,
                          std::initializer_list<int> days)
{
    ScheduleItem item{};
    item.type = type;
    item.enabled = 1;
    for (int d : days) {
        item.weekday[d] = 1;
    }
    memcpy(item.title, title, std::min(strlen(title), sizeof item.title));  // 20 bytes: no NUL
    item.hour = hour;
    item.minute = minute;
    item.duration_min = duration;
    return item;
}

// One record as the program itself encodes it.
inline std::vector<uint8_t> ItemBytes(const ScheduleItem& item)
{
    std::vector<uint8_t> out(kScheduleItemSize);
    EncodeScheduleItem(item, out.data());
    return out;
}

}  // namespace fixtures
