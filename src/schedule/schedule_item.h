#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// One schedule: the same 584 bytes in memory and in "MmsScheduler.cfg".
struct ScheduleItem {
    int32_t type;
    int32_t enabled;
    int32_t recording;
    int32_t weekday[7];  // Monday first
    char title[20];      // CP949, NUL-terminated when it fits
    int32_t hour;
    int32_t minute;
    int32_t duration_min;
    uint8_t reserved[512];
};

constexpr size_t kScheduleItemSize = 584;
// The days of weekday[], Monday first: the letters the window and list show
// (UTF-8), and the names the command line and list --json use.
inline constexpr const char* kDayLetters[7] = {"월", "화", "수", "목", "금", "토", "일"};
inline constexpr const char* kDayNames[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
// The URL's bytes before its NUL.
constexpr size_t kLargestUrlBytes = sizeof(ScheduleItem::reserved) - 1;
static_assert(sizeof(ScheduleItem) == kScheduleItemSize);
static_assert(offsetof(ScheduleItem, type) == 0);
static_assert(offsetof(ScheduleItem, enabled) == 4);
static_assert(offsetof(ScheduleItem, recording) == 8);
static_assert(offsetof(ScheduleItem, weekday) == 12);
static_assert(offsetof(ScheduleItem, title) == 40);
static_assert(offsetof(ScheduleItem, hour) == 60);
static_assert(offsetof(ScheduleItem, minute) == 64);
static_assert(offsetof(ScheduleItem, duration_min) == 68);
static_assert(offsetof(ScheduleItem, reserved) == 72);

// The record's file form, little-endian whatever the host.
void EncodeScheduleItem(const ScheduleItem& item, uint8_t out[kScheduleItemSize]);
void DecodeScheduleItem(const uint8_t in[kScheduleItemSize], ScheduleItem* item);

// The title as text: up to its NUL, or all 20 bytes when it has none.
const char* TitleEnd(const ScheduleItem& item);
// The same schedule, whether or not it is recording.
bool SameSchedule(ScheduleItem a, ScheduleItem b);

// The title for the list and the job lines: UTF-8, '?' for a byte that does
// not convert.
std::string TitleUtf8(const ScheduleItem& item);

// The URL held in reserved (UTF-8): up to its NUL, or all 512 bytes when
// there is none.
std::string ScheduleUrl(const ScheduleItem& item);
// Puts url and its NUL into reserved with zeros after them (a longer URL is
// cut at kLargestUrlBytes). A record that holds this URL already is left as it
// is, so an unchanged schedule is saved byte for byte.
void SetScheduleUrl(const std::string& url, ScheduleItem* item);

// Whether an enabled entry starts at this local minute: its weekday flag
// (Monday first) is set and its hour and minute are the clock's.
bool IsDueAt(const ScheduleItem& item, const struct tm& local);

// An on-demand programme: its URL names the programme's date, so a missed
// one can be fetched later. Every catch-up decision asks this. (The table of
// source types decides; a type outside it is neither.)
bool IsOnDemand(const ScheduleItem& item);
// A live broadcast: only the rest of its window can still be recorded.
bool IsLive(const ScheduleItem& item);
