#pragma once

// "MmsScheduler.cfg" as the tests write it: an 88-byte header, then one
// 584-byte record per entry. The layout is spelled out here field by field,
// apart from the program's own encoder, so that a test never agrees with the
// program merely because both share one mistake.

#include "schedule_item.h"

#include <array>
#include <cstdint>
#include <vector>

namespace test_support {

// The first 8 header bytes: the magic and the version, little-endian.
using ScheduleFileStart = std::array<uint8_t, 8>;
constexpr ScheduleFileStart kScheduleFileStart = {0xBA, 0xBE, 0xBE, 0xAE, 0x01, 0x00, 0x00, 0x00};

// One entry's record: type, enabled, recording, the seven weekdays, the
// 20-byte title, hour, minute, duration and 512 reserved bytes.
std::vector<uint8_t> ScheduleRecordBytes(const ScheduleItem& item);

// The whole file: the header (start, then zeros to 88 bytes) and the records.
std::vector<uint8_t> ScheduleFileBytes(const std::vector<ScheduleItem>& items,
                                       const ScheduleFileStart& start = kScheduleFileStart);

}  // namespace test_support
