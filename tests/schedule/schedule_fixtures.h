#pragma once

// Small helpers shared by the schedule tests, beside the store rig (a clock
// the test moves by hand, recorders that only write what they are told to)
// and the scratch folder, file and schedule-file helpers all tests share.

#include "clock.h"
#include "recorder.h"
#include "runnable.h"
#include "schedule_item.h"
#include "stop_signal.h"
#include "support/file_bytes.h"
#include "support/schedule_file.h"
#include "support/store_rig.h"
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

using test_support::FakeClock;
using test_support::FakeFactory;
using test_support::FakeRecorder;
using test_support::JobThreads;
using test_support::ReadAll;
using test_support::RecordCall;
using test_support::RecorderScript;
using test_support::ScheduleFileBytes;
using test_support::StoreRig;
using test_support::TempDir;
using test_support::Utc;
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
