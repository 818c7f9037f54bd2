/*
 * Keeps the time of the last run in a one-line text file and works out which schedule items came
 * due between two times. ForEachDueMinute does the search: it steps through the minutes of the
 * range and hands each due item to a callback, from which FindMissedRecordings builds its list
 * through MissedAt. The last two functions share one limit, so the lines one writes and the number
 * the other counts add up to the whole list. Only the file outlives a call.
 */
#include "missed_recordings.h"

#include "output_names.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr time_t kLookBack = 7 * 24 * 60 * 60;
constexpr size_t kLastRunMaxSize = 32;  // a time in seconds and a newline

}  // namespace

bool ReadLastRun(const std::string& dir, time_t* when)
{
    std::vector<uint8_t> bytes;
    int error = 0;
    if (ReadRegularFile(JoinPath(dir, kLastRunFileName), kLastRunMaxSize, &bytes, &error) != FileRead::kRead) {
        return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    // strtoll sets errno on overflow but leaves it alone on success, so an earlier error would
    // otherwise be taken for one.
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll(text.c_str(), &end, 10);
    // The number must be followed by a newline or the end of the text: "1700000000\n" is taken,
    // "17x" is not. An empty text leaves end at its start. *when is untouched on every false
    // return.
    if (errno != 0 || end == text.c_str() || (*end != '\n' && *end != '\0') || value <= 0) {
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

MissedRecording MissedAt(const ScheduleItem& item, const struct tm& local)
{
    MissedRecording m;
    m.title = TitleUtf8(item);
    // struct tm counts years from 1900 and months from 0: 126 and 11 become 2026-12.
    m.year = local.tm_year + 1900;
    m.month = local.tm_mon + 1;
    m.day = local.tm_mday;
    m.hour = local.tm_hour;
    m.minute = local.tm_min;
    return m;
}

void ForEachDueMinute(const std::vector<ScheduleItem>& items, time_t from, time_t to, IClock& clock,
                      const std::function<void(size_t index, time_t minute, const struct tm& local)>& due)
{
    if (from >= to) {
        return;
    }
    // The enabled items by their time of day, so that each minute looks only
    // at the items that can be due in it.
    std::vector<std::vector<size_t>> at(24 * 60);
    for (size_t i = 0; i < items.size(); ++i) {
        const ScheduleItem& item = items[i];
        // The range check keeps the index within the 1440 slots; 23:59 is the last, 1439.
        if (item.enabled != 0 && item.hour >= 0 && item.hour < 24 && item.minute >= 0 && item.minute < 60) {
            at[static_cast<size_t>(item.hour * 60 + item.minute)].push_back(i);
        }
    }
    from = from < to - kLookBack ? to - kLookBack : from;
    // Starts at the next whole minute and stops before the minute of `to`: from 125 to 305 gives
    // 180 and 240, as 300 is the minute of `to` itself.
    for (time_t t = (from / 60 + 1) * 60; t < (to / 60) * 60; t += 60) {
        struct tm local {};
        if (!clock.LocalTime(t, &local) || local.tm_hour < 0 || local.tm_hour >= 24 || local.tm_min < 0 ||
            local.tm_min >= 60) {
            continue;
        }
        for (size_t i : at[static_cast<size_t>(local.tm_hour * 60 + local.tm_min)]) {
            if (IsDueAt(items[i], local)) {
                due(i, t, local);
            }
        }
    }
}

std::vector<MissedRecording> FindMissedRecordings(const std::vector<ScheduleItem>& items, time_t last, time_t now,
                                                  IClock& clock)
{
    std::vector<MissedRecording> missed;
    ForEachDueMinute(items, last, now, clock,
                     [&](size_t i, time_t, const struct tm& local) { missed.push_back(MissedAt(items[i], local)); });
    return missed;
}

std::string DescribeMissedRecordings(const std::vector<MissedRecording>& missed)
{
    std::string text;
    const size_t named = missed.size() - UnnamedMissedRecordings(missed);
    for (size_t i = 0; i < named; ++i) {
        const MissedRecording& m = missed[i];
        char when[64];
        // The title stays out of the fixed buffer, so its length does not matter here.
        snprintf(when, sizeof when, " %04d-%02d-%02d %02d:%02d\n", m.year, m.month, m.day, m.hour, m.minute);
        text += m.title + when;
    }
    return text;
}

size_t UnnamedMissedRecordings(const std::vector<MissedRecording>& missed)
{
    // Compared first because the sizes are unsigned: 5 - 20 would wrap to a huge count. With 23
    // missed, 3 are left unnamed and 20 are named.
    return missed.size() > kMissedNamedAtMost ? missed.size() - kMissedNamedAtMost : 0;
}
