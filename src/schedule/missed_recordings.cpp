#include "missed_recordings.h"

#include "files.h"
#include "output_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr time_t kLookBack = 7 * 24 * 60 * 60;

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
    const std::string text = std::to_string(static_cast<long long>(when)) + "\n";
    return WriteFileAtomically(path, path + ".tmp", std::vector<uint8_t>(text.begin(), text.end()), 0644) == 0;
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
                m.title = TitleUtf8(item);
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
