#include "schedule_item.h"

#include <cstring>

namespace {

void PutLe32(uint8_t* p, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

int32_t GetLe32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void EncodeScheduleItem(const ScheduleItem& item, uint8_t out[kScheduleItemSize])
{
    PutLe32(out + 0, item.type);
    PutLe32(out + 4, item.enabled);
    PutLe32(out + 8, item.recording);
    for (int d = 0; d < 7; ++d) {
        PutLe32(out + 12 + 4 * d, item.weekday[d]);
    }
    memcpy(out + 40, item.title, sizeof item.title);
    PutLe32(out + 60, item.hour);
    PutLe32(out + 64, item.minute);
    PutLe32(out + 68, item.duration_min);
    memcpy(out + 72, item.reserved, sizeof item.reserved);
}

void DecodeScheduleItem(const uint8_t in[kScheduleItemSize], ScheduleItem* item)
{
    item->type = GetLe32(in + 0);
    item->enabled = GetLe32(in + 4);
    item->recording = GetLe32(in + 8);
    for (int d = 0; d < 7; ++d) {
        item->weekday[d] = GetLe32(in + 12 + 4 * d);
    }
    memcpy(item->title, in + 40, sizeof item->title);
    item->hour = GetLe32(in + 60);
    item->minute = GetLe32(in + 64);
    item->duration_min = GetLe32(in + 68);
    memcpy(item->reserved, in + 72, sizeof item->reserved);
}

const char* TitleEnd(const ScheduleItem& item)
{
    const void* nul = memchr(item.title, '\0', sizeof item.title);
    return nul != nullptr ? static_cast<const char*>(nul) : item.title + sizeof item.title;
}
