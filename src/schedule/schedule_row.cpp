#include "schedule_row.h"

#include "schedule_item.h"

#include <cstdio>

std::array<std::string, 7> ScheduleRowTexts(int index, const ScheduleItem& item)
{
    std::array<std::string, 7> cells;
    char buf[32];
    snprintf(buf, sizeof buf, "%d", index + 1);
    cells[0] = buf;
    cells[1] = TitleUtf8(item);
    for (int d = 0; d < 7; ++d) {
        if (item.weekday[d] != 0) {
            cells[2] += kDayLetters[d];
        }
    }
    snprintf(buf, sizeof buf, "%02d:%02d", item.hour, item.minute);
    cells[3] = buf;
    snprintf(buf, sizeof buf, "%d분", item.duration_min);
    cells[4] = buf;
    cells[5] = item.enabled != 0 ? "예" : "아니오";
    cells[6] = item.recording != 0 ? "예" : "아니오";
    return cells;
}

const std::array<std::string, 7>& ScheduleColumnTitles()
{
    static const std::array<std::string, 7> titles = {"ID", "타이틀", "요일", "시작시간", "녹화분량(분)", "동작", "녹화중"};
    return titles;
}
