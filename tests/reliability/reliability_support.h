#pragma once

// Shared by the fault matrix and the load run: the program in a child with
// its output in files, on a clock of its own, and what the recordings left in
// their folders.

#include "schedule_item.h"
#include "support/file_bytes.h"
#include "support/process.h"
#include "test_addresses.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace reliability {

// Host 110 - 200 of the address table, where each file's hosts are listed.
inline std::string Address(int host) { return test_addresses::At(host); }

using test_support::ReadAll;
using test_support::ReadText;
using test_support::TempDir;

using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;

inline int CountLines(const std::string& text, const std::string& start)
{
    int n = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, start.size(), start) == 0) {
            ++n;
        }
        const size_t nl = text.find('\n', at);
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return n;
}

inline std::vector<std::string> ListFiles(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

inline int CountFiles(const std::string& dir, const std::vector<std::string>& suffixes)
{
    int n = 0;
    for (const std::string& name : ListFiles(dir)) {
        for (const std::string& s : suffixes) {
            if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
                ++n;
            }
        }
    }
    return n;
}

// Where the scheduler's clock starts in a test: Monday 21 December 2026,
// 06:00 local time, plus `seconds`. The program runs on it from then on at
// the real pace (headless_at), so no test waits for the wall clock.
inline time_t ClockStart(int seconds = 0)
{
    struct tm local {};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 21;
    local.tm_hour = 6;
    local.tm_isdst = -1;
    return mktime(&local) + seconds;
}

inline struct tm LocalAt(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    return local;
}

// The command line of the headless mode over dir on a clock from `start`.
inline std::vector<std::string> HeadlessAt(time_t start, const std::string& dir)
{
    return {HEADLESS_AT_BINARY, std::to_string(static_cast<long long>(start)), "--headless", "--dir", dir};
}

// An enabled schedule of every day at hour:minute, one minute long.
inline ScheduleItem EveryDay(int32_t type, const char* title, int hour, int minute)
{
    ScheduleItem item{};
    item.type = type;
    item.enabled = 1;
    for (int& d : item.weekday) {
        d = 1;
    }
    snprintf(item.title, sizeof item.title, "%s", title);
    item.hour = hour;
    item.minute = minute;
    item.duration_min = 1;
    return item;
}

inline bool StartsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& part)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

}  // namespace reliability
