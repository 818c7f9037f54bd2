#pragma once

#include "schedule_item.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kConfigFileName = "MmsScheduler.cfg";
constexpr uint32_t kConfigMagic = 0xAEBEBEBA;
constexpr uint32_t kConfigVersion = 1;
constexpr size_t kConfigHeaderSize = 88;
// The largest file read: the header and 100,000 schedules. A larger one is
// reported and kept as it is.
constexpr size_t kMaxScheduleFileSize = kConfigHeaderSize + 100000 * kScheduleItemSize;

// DIR/MmsScheduler.cfg, as the program names it in its messages.
std::string ScheduleFilePath(const std::string& dir);

// The four built-in schedules, in their order.
std::vector<ScheduleItem> DefaultScheduleItems();

// The file's bytes: the header (magic, version, zeros), then every record.
std::vector<uint8_t> EncodeScheduleFile(const std::vector<ScheduleItem>& items);

// The records of a file with a good header (a partial record at the end is
// ignored; recording is cleared, since nothing records at start-up). False
// when the header is not ours.
bool DecodeScheduleFile(const std::vector<uint8_t>& bytes, std::vector<ScheduleItem>* items);

// What reading DIR/MmsScheduler.cfg at start gave.
struct ScheduleFileRead {
    std::vector<ScheduleItem> items;
    // The file is there but its schedules are not in items (it could not be
    // read, is no regular file, is too large, or could not be kept as the
    // backup): the items are the defaults, and the file must never be replaced
    // by them. Set to why, as in "PATH could not be read at start".
    std::string kept_because;
    // The items are the defaults and belong in the file (there was none, or
    // its header was wrong and it is now the backup).
    bool write_defaults = false;
    std::string problem;  // set with kept_because
    // Read only: a read that may write would remove a stale temporary file,
    // keep the file as the backup or write the defaults.
    bool wants_writer = false;
};

// Reads the schedule file. Unless read_only, a stale temporary file is removed
// and a file with a wrong header is kept as the first free of
// "MmsScheduler.cfg.bak", "MmsScheduler.cfg.bak.1" ... ".bak.99"; when that
// rename fails the file stays where it is and kept_because is set.
ScheduleFileRead ReadScheduleFile(const std::string& dir, bool read_only);

// Reads the schedule file as it is now, touching nothing: "" with *items, or
// "cannot read PATH again: " and why (missing, unreadable, too large, or not
// a schedule file). *missing, when given, tells whether it is not there.
std::string ReadScheduleFileAgain(const std::string& dir, std::vector<ScheduleItem>* items, bool* missing = nullptr);

// Writes the whole file atomically, keeping the old file's mode. Gives 0 or
// the errno of the step that failed; the old file is then whole.
int WriteScheduleFile(const std::string& dir, const std::vector<ScheduleItem>& items);
