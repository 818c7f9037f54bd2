#include "output_names.h"

#include "cp949.h"
#include "schedule_item.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxNumber = 999;

// "년", "월", "일" in CP949.
const char kYear[] = "\xB3\xE2";
const char kMonth[] = "\xBF\xF9";
const char kDay[] = "\xC0\xCF";

std::string NumberedName(const std::string& name, int number)
{
    if (number == 1) {
        return name;
    }
    const size_t dot = std::min(name.rfind('.'), name.size());
    std::string numbered = name.substr(0, dot);
    numbered += '_';  // appended, not "_" + ...: g++ 12 warns falsely (-Wrestrict) on the latter
    numbered += std::to_string(number);
    numbered += name.substr(dot);
    return numbered;
}

// 1: created or taken (empty); 0: in use, try the next number; -1: error.
int TryClaim(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
        return 1;
    }
    if (errno != EEXIST) {
        return -1;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        return 1;
    }
    return 0;
}

}  // namespace

std::string OutputNameCp949(const ScheduleItem& item, int year, int month, int day)
{
    const char* ext = nullptr;
    if (item.type == 0) {
        ext = "mp3";
    } else if (item.type == 1 || item.type == 2) {
        ext = "asf";
    } else {
        return "";
    }
    char date[64];
    snprintf(date, sizeof date, "_%04d%s_%02d%s_%02d%s.%s", year, kYear, month, kMonth, day, kDay, ext);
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
    if (name.empty() || name == "." || name == "..") {
        name = "_" + name;
    }
    return name;
}

std::string JoinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty() || dir == ".") {
        return name;
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

int ClaimOutputFile(const std::string& dir, const std::string& name, const std::set<std::string>& held,
                    std::string* chosen, std::string* why)
{
    for (int number = 1; number <= kMaxNumber; ++number) {
        std::string candidate = NumberedName(name, number);
        if (held.count(candidate) != 0) {
            continue;
        }
        int r = TryClaim(JoinPath(dir, candidate));
        if (r == 1) {
            *chosen = candidate;
            return 0;
        }
        if (r < 0) {
            *why = "cannot create " + JoinPath(dir, candidate) + ": " + strerror(errno);
            return -1;
        }
    }
    *why = "no free file name: " + NumberedName(name, kMaxNumber) + " is taken as well";
    return -1;
}
