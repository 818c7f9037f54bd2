/*
 * Builds the file names of recordings and claims the files behind them. A schedule's title and
 * date become a CP949 name, which FileSystemName turns into a plain UTF-8 one; ClaimOutputFile
 * then tries it and its numbered variants until ClaimFile gives an open, locked, empty file.
 * RenameOutputFile and GiveExtension can change the name later while the same descriptor stays
 * open, and the lock stays with it. Many failures are told through errno, so it must survive until
 * the caller has read it.
 */
#include "output_names.h"

#include "schedule_item.h"
#include "source_types.h"
#include "platform/cp949.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxNumber = 999;

// "년", "월", "일" in CP949.
const char kYear[] = "\xB3\xE2";
const char kMonth[] = "\xBF\xF9";
const char kDay[] = "\xC0\xCF";

constexpr RecordingExtension kRecordingExtensions[] = {
    {"mp3", "audio/mpeg", true}, {"aac", "audio/aac", true},  {"m4a", "audio/mp4", true},
    {"ogg", "audio/ogg", true},  {"opus", "audio/ogg", true}, {"ts", "video/mp2t", true},
    {"asf", "video/x-ms-asf", false},
};

std::string LowerCase(std::string text)
{
    // Taken as unsigned char because tolower is undefined for the negative values a plain char may
    // give for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return text;
}

std::string NumberedName(const std::string& name, int number)
{
    if (number == 1) {
        return name;
    }
    // Without a dot rfind gives npos, and min turns that into the end of the name: "show.mp3" with
    // 2 becomes "show_2.mp3", "show" becomes "show_2".
    const size_t dot = std::min(name.rfind('.'), name.size());
    std::string numbered = name.substr(0, dot);
    numbered += '_';  // appended, not "_" + ...: g++ 12 warns falsely (-Wrestrict) on the latter
    numbered += std::to_string(number);
    numbered += name.substr(dot);
    return numbered;
}

FileClaim Fail(int fd, FileClaim claim)
{
    // close may change errno, which the callers read for kError. The descriptor is used up here,
    // so nobody else may close it.
    const int e = errno;
    close(fd);
    errno = e;
    return claim;
}

// fd is the file that was at path when lstat gave `before`, still a single
// regular file; then it is locked and still empty.
FileClaim Check(int fd, const struct stat& before)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return Fail(fd, FileClaim::kError);
    }
    if (!S_ISREG(st.st_mode)) {
        return Fail(fd, FileClaim::kNotRegular);
    }
    // Between lstat and open the path may have come to name another file, or the file may have
    // gained a second name; device and inode together tell whether it is the same one.
    if (st.st_nlink != 1 || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
        return Fail(fd, FileClaim::kLink);
    }
    // LOCK_NB gives up at once; a blocking lock would wait until the other holder lets go, perhaps
    // for a whole recording.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return Fail(fd, errno == EWOULDBLOCK ? FileClaim::kLocked : FileClaim::kError);
    }
    // Another process may have written it before it let go of its lock.
    if (fstat(fd, &st) != 0) {
        return Fail(fd, FileClaim::kError);
    }
    return st.st_size == 0 ? FileClaim::kClaimed : Fail(fd, FileClaim::kHoldsData);
}

FileClaim TakeExisting(const std::string& path, int* fd)
{
    struct stat before {};
    // lstat looks at the path itself, so a link is seen as a link and not as its target. Files of
    // the wrong kind or with data are turned away here without being opened.
    if (lstat(path.c_str(), &before) != 0) {
        return FileClaim::kError;
    }
    if (S_ISLNK(before.st_mode)) {
        return FileClaim::kLink;
    }
    if (!S_ISREG(before.st_mode)) {
        return FileClaim::kNotRegular;
    }
    if (before.st_nlink != 1) {
        return FileClaim::kLink;
    }
    if (before.st_size != 0) {
        return FileClaim::kHoldsData;
    }
    // O_NONBLOCK: a FIFO put in its place must not block the open.
    const int opened = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        // O_NOFOLLOW makes open fail with ELOOP when the path has become a symbolic link since the
        // lstat.
        return errno == ELOOP ? FileClaim::kLink : FileClaim::kError;
    }
    const FileClaim claim = Check(opened, before);
    if (claim == FileClaim::kClaimed) {
        // Clears O_NONBLOCK, which was wanted only for the open. F_SETFL leaves the access mode
        // alone, and close-on-exec is a flag of the descriptor, so both stay.
        fcntl(opened, F_SETFL, 0);
        *fd = opened;
    }
    return claim;
}

}  // namespace

FileClaim ClaimFile(const std::string& path, int* fd, bool* created)
{
    // A file removed between the two opens is tried again, a few times.
    for (int attempt = 0;; ++attempt) {
        // O_EXCL makes the test for an existing file and its creation one step. It also fails with
        // EEXIST on a symbolic link, even one that leads nowhere, so links end up in TakeExisting.
        const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (made < 0) {
            if (errno != EEXIST) {
                return FileClaim::kError;
            }
            const FileClaim claim = TakeExisting(path, fd);
            // ENOENT means the file that made the first open fail is gone again. Attempts 0 to 2
            // go round once more, the fourth gives the error back.
            if (claim == FileClaim::kError && errno == ENOENT && attempt < 3) {
                continue;
            }
            if (claim == FileClaim::kClaimed && created != nullptr) {
                *created = false;
            }
            return claim;
        }
        // Another process may open and lock the new file before this one does.
        if (flock(made, LOCK_EX | LOCK_NB) != 0) {
            return Fail(made, errno == EWOULDBLOCK ? FileClaim::kLocked : FileClaim::kError);
        }
        *fd = made;
        if (created != nullptr) {
            *created = true;
        }
        return FileClaim::kClaimed;
    }
}

int ClaimErrno(FileClaim claim)
{
    switch (claim) {
    case FileClaim::kHoldsData:
        return EEXIST;
    case FileClaim::kLink:
        return ELOOP;
    case FileClaim::kNotRegular:
        return EINVAL;
    case FileClaim::kLocked:
        return EWOULDBLOCK;
    default:
        // For kError nothing that may change errno can come between the claim and this call.
        return errno;
    }
}

std::span<const RecordingExtension> RecordingExtensions()
{
    return kRecordingExtensions;
}

const RecordingExtension* FindRecordingExtension(const std::string& extension)
{
    const std::string lower = LowerCase(extension);
    for (const RecordingExtension& row : kRecordingExtensions) {
        if (lower == row.extension) {
            // Points into a table that lasts as long as the program, so the caller may keep the
            // pointer.
            return &row;
        }
    }
    return nullptr;
}

const RecordingExtension* RecordingExtensionOfName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    // A slash after the last dot means the dot belongs to a folder: "a.b/file" has no extension.
    return dot == std::string::npos || name.find('/', dot) != std::string::npos ? nullptr
                                                                                : FindRecordingExtension(name.substr(dot + 1));
}

std::string WebStreamExtension(const std::string& url)
{
    const size_t scheme = url.find("://");
    // The search starts behind "://", whose own slashes would otherwise be taken for the start of
    // the path. Without a path the answer is mp3, so the end of a host name is never read as an
    // extension.
    const size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (path == std::string::npos) {
        return "mp3";
    }
    // Cuts off query and fragment: "host/live.aac?x=1" gives "/live.aac" and so aac. When neither
    // is there, the length is larger than what remains and substr takes all of it.
    const std::string segment = url.substr(path, url.find_first_of("?#", path) - path);
    const RecordingExtension* known = RecordingExtensionOfName(segment);
    // A known extension that is not a web one, such as asf, gives mp3 as well.
    return known != nullptr && known->web ? known->extension : "mp3";
}

std::string WithExtension(const std::string& name, const std::string& extension)
{
    // The size is tested first, so that reading the first character and starting at the second are
    // valid even for an empty text. ".aac" passes; "aac", "." and ".AAC" do not.
    const bool plain = extension.size() >= 2 && extension.size() <= 8 && extension[0] == '.' &&
                       std::all_of(extension.begin() + 1, extension.end(),
                                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
    if (!plain) {
        return "";
    }
    // A name without a dot gets the extension added at its end: "show" becomes "show.aac".
    return name.substr(0, std::min(name.rfind('.'), name.size())) + extension;
}

std::string OutputNameCp949(const ScheduleItem& item, int year, int month, int day)
{
    const std::string ext = SourceExtension(item);
    if (ext.empty()) {
        return "";
    }
    char date[64];
    snprintf(date, sizeof date, "_%04d%s_%02d%s_%02d%s.%s", year, kYear, month, kMonth, day, kDay, ext.c_str());
    return std::string(static_cast<const char*>(item.title), TitleEnd(item)) + date;
}

std::string FileSystemName(const std::string& cp949_name)
{
    std::string name = Cp949ToUtf8Lossy(cp949_name, '_');
    for (char& c : name) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    // Examples: "" becomes "_", ".." becomes "_.." and ".show" becomes "_show".
    if (name.empty() || name == "." || name == "..") {
        name = "_" + name;
    } else if (name[0] == '.') {
        name[0] = '_';
    }
    return name;
}

namespace {

// Renames without replacing: renameat2 where the file system has it, else a
// second link that cannot replace either.
int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // These two errors say that the flag or the call is not supported. Any other, EEXIST above
    // all, goes to the caller, who picks the next number by it.
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // link fails with EEXIST when the target exists, just as the call above does. Until the unlink
    // the file has two names.
    if (link(from.c_str(), to.c_str()) != 0) {
        return -1;
    }
    unlink(from.c_str());
    return 0;
}

bool IsOpenFile(const std::string& path, int fd)
{
    struct stat open_file {};
    struct stat named {};
    // lstat keeps a symbolic link to the open file from passing as the file itself.
    return fstat(fd, &open_file) == 0 && lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

}  // namespace

int RenameOutputFile(const std::string& dir, const std::string& name, int fd, const std::string& wanted,
                     const std::set<std::string>& held, std::string* chosen, std::string* why)
{
    const std::string from = JoinPath(dir, name);
    // Without this check, a different file put under the old name meanwhile would be renamed
    // instead of the recording.
    if (!IsOpenFile(from, fd)) {
        *why = "cannot rename " + from + ": it is no longer the file being recorded";
        return -1;
    }
    for (int number = 1; number <= kMaxNumber; ++number) {
        const std::string candidate = NumberedName(wanted, number);
        if (held.count(candidate) != 0) {
            continue;
        }
        if (RenameNoReplace(from, JoinPath(dir, candidate)) == 0) {
            *chosen = candidate;
            return 0;
        }
        // Only a taken name is worth another number; other errors end the search at once.
        if (errno != EEXIST) {
            *why = "cannot rename " + from + " to " + JoinPath(dir, candidate) + ": " + strerror(errno);
            return -1;
        }
    }
    *why = "cannot rename " + from + ": " + NumberedName(wanted, kMaxNumber) + " is taken as well";
    return -1;
}

int GiveExtension(const std::string& dir, const std::string& wanted, int fd, const std::string& extension,
                  const std::set<std::string>& held, std::string* name, std::string* why)
{
    // Built from the name first wanted, not the current one, so numbering starts afresh: with
    // "show.mp3" wanted and "show_2.mp3" claimed, ".aac" gives "show.aac" when that is free.
    const std::string target = WithExtension(wanted, extension);
    if (target.empty()) {
        *why = "cannot give " + JoinPath(dir, *name) + " the extension '" + extension + "'";
        return -1;
    }
    // A file that already has the extension must not go on to the rename: its own name would count
    // as taken there and it would move to another number.
    if (WithExtension(*name, extension) == *name) {
        return 0;
    }
    // A copy, because RenameOutputFile takes the old name by reference and writes the new one
    // through `name`.
    const std::string current = *name;
    return RenameOutputFile(dir, current, fd, target, held, name, why) == 0 ? 1 : -1;
}

int ClaimOutputFile(const std::string& dir, const std::string& name, const std::set<std::string>& held,
                    std::string* chosen, int* fd, std::string* why, bool* created)
{
    for (int number = 1; number <= kMaxNumber; ++number) {
        std::string candidate = NumberedName(name, number);
        if (held.count(candidate) != 0) {
            continue;
        }
        // A file with data, a link, a locked file or something that is no regular file just leads
        // to the next number. kError ends the search, since a cause such as a missing folder would
        // be met again under each name.
        const FileClaim claim = ClaimFile(JoinPath(dir, candidate), fd, created);
        if (claim == FileClaim::kClaimed) {
            *chosen = candidate;
            return 0;
        }
        if (claim == FileClaim::kError) {
            *why = "cannot create " + JoinPath(dir, candidate) + ": " + strerror(errno);
            return -1;
        }
    }
    *why = "no free file name: " + NumberedName(name, kMaxNumber) + " is taken as well";
    return -1;
}
