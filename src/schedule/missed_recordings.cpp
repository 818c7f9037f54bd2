#include "missed_recordings.h"

#include "cp949.h"
#include "output_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr time_t kLookBack = 7 * 24 * 60 * 60;

bool IsDueAt(const ScheduleItem& item, const struct tm& local)
{
    if (item.enabled == 0) {
        return false;
    }
    const int d = local.tm_wday == 0 ? 6 : local.tm_wday - 1;
    return d >= 0 && d <= 6 && item.weekday[d] != 0 && item.hour == local.tm_hour && item.minute == local.tm_min;
}

}  // namespace

bool ReadLastRun(const std::string& dir, time_t* when)
{
    FILE* f = fopen(JoinPath(dir, kLastRunFileName).c_str(), "r");
    if (f == nullptr) {
        return false;
    }
    char text[32] = {};
    const bool got = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    if (!got) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || end == text || (*end != '\n' && *end != '\0') || value <= 0) {
        return false;
    }
    *when = static_cast<time_t>(value);
    return true;
}

bool WriteLastRun(const std::string& dir, time_t when)
{
    const std::string path = JoinPath(dir, kLastRunFileName);
    const std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    char text[32];
    const int n = snprintf(text, sizeof text, "%lld\n", static_cast<long long>(when));
    bool ok = write(fd, text, static_cast<size_t>(n)) == n;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
    }
    return ok;
}

std::vector<MissedRecording> FindMissedRecordings(const std::vector<ScheduleItem>& items, time_t last, time_t now,
                                                  IClock& clock)
{
    std::vector<MissedRecording> missed;
    if (last >= now) {
        return missed;
    }
    time_t from = last < now - kLookBack ? now - kLookBack : last;
    // Whole minutes strictly after the last running minute, up to the one before now.
    for (time_t t = (from / 60 + 1) * 60; t < (now / 60) * 60; t += 60) {
        struct tm local {};
        if (!clock.LocalTime(t, &local)) {
            continue;
        }
        for (const ScheduleItem& item : items) {
            if (IsDueAt(item, local)) {
                MissedRecording m;
                m.title = Cp949ToUtf8Lossy(std::string(static_cast<const char*>(item.title), TitleEnd(item)), '?');
                m.year = local.tm_year + 1900;
                m.month = local.tm_mon + 1;
                m.day = local.tm_mday;
                m.hour = local.tm_hour;
                m.minute = local.tm_min;
                missed.push_back(m);
            }
        }
    }
    return missed;
}

std::string DescribeMissedRecordings(const std::vector<MissedRecording>& missed)
{
    std::string text;
    for (const MissedRecording& m : missed) {
        char when[64];
        snprintf(when, sizeof when, " %04d-%02d-%02d %02d:%02d\n", m.year, m.month, m.day, m.hour, m.minute);
        text += m.title + when;
    }
    return text;
}
