#include "schedule_file.h"

#include "platform/byte_order.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kBackupSuffix = ".bak";
constexpr int kBackupsAtMost = 99;
constexpr mode_t kNewFileMode = 0644;

ScheduleItem DefaultEntry(const char* title, int hour, int minute, int duration)
{
    ScheduleItem item{};
    item.type = 0;
    item.enabled = 1;
    for (int d = 0; d < 6; ++d) {
        item.weekday[d] = 1;
    }
    strncpy(item.title, title, sizeof item.title - 1);
    item.hour = hour;
    item.minute = minute;
    item.duration_min = duration;
    return item;
}

// Renames the file to the first free backup name: ".bak", then ".bak.1" up to
// ".bak.99", never over one, so every file we could not read is kept.
// *backup is the name it took, or the last one tried (errno says why).
bool KeepAsBackup(const std::string& path, std::string* backup)
{
    for (int n = 0; n <= kBackupsAtMost; ++n) {
        *backup = path + kBackupSuffix;
        if (n > 0) {
            backup->append(".").append(std::to_string(n));  // appended: g++ 12 warns falsely (-Wrestrict) on "." + ...
        }
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, backup->c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

}  // namespace

std::string ScheduleFilePath(const std::string& dir)
{
    return JoinPath(dir, kConfigFileName);
}

std::vector<ScheduleItem> DefaultScheduleItems()
{
    return {DefaultEntry("Orvan_Drill", 5, 40, 20), DefaultEntry("Ketrim", 6, 0, 60), DefaultEntry("Zonami", 7, 0, 20),
            DefaultEntry("Pelurin", 7, 20, 20)};
}

std::vector<uint8_t> EncodeScheduleFile(const std::vector<ScheduleItem>& items)
{
    std::vector<uint8_t> bytes(kConfigHeaderSize + items.size() * kScheduleItemSize, 0);
    PutLe32(bytes.data(), kConfigMagic);
    PutLe32(bytes.data() + 4, kConfigVersion);
    uint8_t* p = bytes.data() + kConfigHeaderSize;
    for (const ScheduleItem& item : items) {
        EncodeScheduleItem(item, p);
        p += kScheduleItemSize;
    }
    return bytes;
}

bool DecodeScheduleFile(const std::vector<uint8_t>& bytes, std::vector<ScheduleItem>* items)
{
    // A file too short to hold the magic and the version is no valid file,
    // even where zero padding would make "version 1" out of 7 bytes.
    if (bytes.size() < 8 || GetLe32(bytes.data()) != kConfigMagic || GetLe32(bytes.data() + 4) != kConfigVersion) {
        return false;
    }
    for (size_t off = kConfigHeaderSize; off + kScheduleItemSize <= bytes.size(); off += kScheduleItemSize) {
        ScheduleItem item;
        DecodeScheduleItem(bytes.data() + off, &item);
        item.recording = 0;
        items->push_back(item);
    }
    return true;
}

ScheduleFileRead ReadScheduleFile(const std::string& dir, bool read_only)
{
    const std::string path = ScheduleFilePath(dir);
    if (!read_only) {
        unlink((path + kTempSuffix).c_str());  // left by a save that did not finish
    }
    ScheduleFileRead read;
    struct stat st {};
    read.wants_writer = read_only && lstat((path + kTempSuffix).c_str(), &st) == 0;
    std::vector<uint8_t> bytes;
    int error = 0;
    const FileRead result = ReadRegularFile(path, kMaxScheduleFileSize, &bytes, &error);
    if (result == FileRead::kRead && DecodeScheduleFile(bytes, &read.items)) {
        return read;
    }
    read.items = DefaultScheduleItems();
    if (result != FileRead::kRead && result != FileRead::kMissing) {
        // Never replace the user's file because of a passing error or a file
        // we will not read.
        read.kept_because = "could not be read at start";
        read.problem = "cannot read " + path + ": " + FileReadProblem(result, error, kMaxScheduleFileSize) +
                       "; the built-in schedules are used and the file is left as it is";
        return read;
    }
    if (result == FileRead::kRead && !read_only) {
        std::string backup;
        if (!KeepAsBackup(path, &backup)) {
            read.kept_because = "could not be kept as " + backup + " at start";
            read.problem = "cannot keep " + path + " as " + backup + ": " + strerror(errno) +
                           "; the built-in schedules are used, not saved, and the file is left as it is";
            return read;
        }
    }
    read.write_defaults = !read_only;
    read.wants_writer = read_only;
    return read;
}

std::string ReadScheduleFileAgain(const std::string& dir, std::vector<ScheduleItem>* items, bool* missing)
{
    const std::string path = ScheduleFilePath(dir);
    std::vector<uint8_t> bytes;
    int error = 0;
    const FileRead result = ReadRegularFile(path, kMaxScheduleFileSize, &bytes, &error);
    std::string why;
    if (missing != nullptr) {
        *missing = result == FileRead::kMissing;
    }
    if (result == FileRead::kMissing) {
        why = "it is not there";
    } else if (result != FileRead::kRead) {
        why = FileReadProblem(result, error, kMaxScheduleFileSize);
    } else if (!DecodeScheduleFile(bytes, items)) {
        why = "its header is not a schedule file's";
    }
    return why.empty() ? "" : "cannot read " + path + " again: " + why;
}

int WriteScheduleFile(const std::string& dir, const std::vector<ScheduleItem>& items)
{
    const std::string path = ScheduleFilePath(dir);
    return WriteFileAtomically(path, path + kTempSuffix, EncodeScheduleFile(items), kNewFileMode);
}
