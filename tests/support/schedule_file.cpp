#include "support/schedule_file.h"

namespace test_support {

namespace {

constexpr size_t kHeaderBytes = 88;
constexpr size_t kRecordBytes = 584;

void AppendLe32(std::vector<uint8_t>* out, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

}  // namespace

std::vector<uint8_t> ScheduleRecordBytes(const ScheduleItem& item)
{
    std::vector<uint8_t> out;
    out.reserve(kRecordBytes);
    AppendLe32(&out, item.type);
    AppendLe32(&out, item.enabled);
    AppendLe32(&out, item.recording);
    for (int32_t day : item.weekday) {
        AppendLe32(&out, day);
    }
    out.insert(out.end(), item.title, item.title + 20);
    AppendLe32(&out, item.hour);
    AppendLe32(&out, item.minute);
    AppendLe32(&out, item.duration_min);
    out.insert(out.end(), item.reserved, item.reserved + 512);
    return out;
}

std::vector<uint8_t> ScheduleFileBytes(const std::vector<ScheduleItem>& items, const ScheduleFileStart& start)
{
    std::vector<uint8_t> out(start.begin(), start.end());
    out.resize(kHeaderBytes, 0);
    for (const ScheduleItem& item : items) {
        const std::vector<uint8_t> record = ScheduleRecordBytes(item);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

}  // namespace test_support
