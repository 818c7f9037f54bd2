#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// What retention keeps: the recordings of the last keep_days days (0: all)
// and the newest keep_per_schedule of each schedule (0: all).
struct RetentionRules {
    int64_t keep_days = 0;
    int64_t keep_per_schedule = 0;
    bool Any() const { return keep_days > 0 || keep_per_schedule > 0; }
};

// Removes the files of dir's recordings that the rules no longer keep, each
// with a "removed" line in the history. Only a file that is still the one an
// ended line names is ever removed: a regular file with no other link,
// directly in dir (by device and inode), of the size the ended line gives,
// named as a recording is, and not being recorded; a schedule's (its title
// and type) newest complete recording stays whatever the rules say. now is
// the clock's time. Gives one line for each problem (the history cannot be
// read or written, a file cannot be removed).
std::vector<std::string> ApplyRetention(const std::string& dir, const RetentionRules& rules, time_t now);
