#pragma once

// What the feed's tests put into a folder: text files, and recordings that
// its history names as complete.

#include "schedule/history.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feed_test {

inline bool WriteText(const std::string& path, const std::string& text)
{
    return test_support::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The history's two lines of a complete recording into file.
inline void WriteCompleteRecording(const std::string& dir, const std::string& id, const std::string& file)
{
    HistoryRecord r;
    r.id = id;
    r.kind = "scheduled";
    r.title = "Planted";
    r.date = "2026-12-21";
    r.file = file;
    r.start = "2026-12-21T05:00:00+09:00";
    r.end = "2026-12-21T05:01:00+09:00";
    r.outcome = "complete";
    RecordingHistory history(dir);
    std::string why;
    ASSERT_TRUE(history.Started(r, &why)) << why;
    ASSERT_TRUE(history.Ended(r, &why)) << why;
}

}  // namespace feed_test
