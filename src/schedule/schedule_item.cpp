#include "schedule_item.h"

#include "source_types.h"
#include "platform/byte_order.h"
#include "platform/cp949.h"

#include <algorithm>
#include <cstring>

namespace {

void PutInt(uint8_t* p, int32_t v)
{
    PutLe32(p, static_cast<uint32_t>(v));
}

int32_t GetInt(const uint8_t* p)
{
    return static_cast<int32_t>(GetLe32(p));
}

}  // namespace

void EncodeScheduleItem(const ScheduleItem& item, uint8_t out[kScheduleItemSize])
{
    PutInt(out + 0, item.type);
    PutInt(out + 4, item.enabled);
    PutInt(out + 8, item.recording);
    for (int d = 0; d < 7; ++d) {
        PutInt(out + 12 + 4 * d, item.weekday[d]);
    }
    memcpy(out + 40, item.title, sizeof item.title);
    PutInt(out + 60, item.hour);
    PutInt(out + 64, item.minute);
    PutInt(out + 68, item.duration_min);
    memcpy(out + 72, item.reserved, sizeof item.reserved);
}

void DecodeScheduleItem(const uint8_t in[kScheduleItemSize], ScheduleItem* item)
{
    item->type = GetInt(in + 0);
    item->enabled = GetInt(in + 4);
    item->recording = GetInt(in + 8);
    for (int d = 0; d < 7; ++d) {
        item->weekday[d] = GetInt(in + 12 + 4 * d);
    }
    memcpy(item->title, in + 40, sizeof item->title);
    item->hour = GetInt(in + 60);
    item->minute = GetInt(in + 64);
    item->duration_min = GetInt(in + 68);
    memcpy(item->reserved, in + 72, sizeof item->reserved);
}

bool SameSchedule(ScheduleItem a, ScheduleItem b)
{
    a.recording = 0;
    b.recording = 0;
    return memcmp(&a, &b, sizeof a) == 0;
}

const char* TitleEnd(const ScheduleItem& item)
{
    const void* nul = memchr(item.title, '\0', sizeof item.title);
    return nul != nullptr ? static_cast<const char*>(nul) : item.title + sizeof item.title;
}

std::string TitleUtf8(const ScheduleItem& item)
{
    return Cp949ToUtf8Lossy(std::string(static_cast<const char*>(item.title), TitleEnd(item)), '?');
}

std::string ScheduleUrl(const ScheduleItem& item)
{
    const auto* begin = reinterpret_cast<const char*>(item.reserved);
    const void* nul = memchr(begin, '\0', sizeof item.reserved);
    return std::string(begin, nul != nullptr ? static_cast<const char*>(nul) : begin + sizeof item.reserved);
}

void SetScheduleUrl(const std::string& url, ScheduleItem* item)
{
    if (ScheduleUrl(*item) == url) {
        return;
    }
    memset(item->reserved, 0, sizeof item->reserved);
    memcpy(item->reserved, url.data(), std::min(url.size(), kLargestUrlBytes));
}

bool IsDueAt(const ScheduleItem& item, const struct tm& local)
{
    if (item.enabled == 0) {
        return false;
    }
    const int d = local.tm_wday == 0 ? 6 : local.tm_wday - 1;
    return d >= 0 && d <= 6 && item.weekday[d] != 0 && item.hour == local.tm_hour && item.minute == local.tm_min;
}

bool IsOnDemand(const ScheduleItem& item)
{
    const SourceType* row = FindSourceType(item.type);
    return row != nullptr && row->on_demand(item);
}

bool IsLive(const ScheduleItem& item)
{
    const SourceType* row = FindSourceType(item.type);
    return row != nullptr && !row->on_demand(item);
}
