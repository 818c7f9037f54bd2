#pragma once

#include "schedule_item.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// What the editor and the editing commands check before a schedule is saved.

// The record keeps 19 bytes of title before its NUL.
constexpr size_t kLargestTitleBytes = 19;
// The largest length the editor saves, in minutes.
constexpr int64_t kLargestMinutes = INT32_MAX;

enum class ScheduleRefusal {
    kNone,
    kTitleNotCp949,
    kNoTitle,
    kTitleTooLong,
    kNoDay,
    kBadStart,
    kBadLength,
    kNoUrl,
    kUrlTooLong,
    kUrlBadByte,
    kUrlNotHttp,
    kUrlBadPercent,
    kUrlForOtherType,
    kUrlHasSpace,
    kUrlBadHost,
    kUnknownType,
};

// The editor cuts a long title between characters; a command refuses it.
enum class TitleFit { kCut, kWhole };

struct ClockTime {
    int hour = -1;  // -1 when no time could be read
    int minute = -1;
};

// The fields a user gives, as read and before any range check. A field left
// empty is neither checked nor changed.
struct ScheduleFields {
    std::optional<std::string> title;  // UTF-8
    std::optional<std::array<int32_t, 7>> weekday;
    std::optional<ClockTime> start;
    std::optional<int64_t> minutes;
    std::optional<int32_t> type;
    std::optional<std::string> url;  // only for type 3
};

// Checks the given fields in the editor's order: the type (one of the
// table's), the title's characters,
// the title, the days, the start, the length, then the URL of a type-3
// schedule (the one given, else the one the record holds; a URL given for
// another type is refused). Gives the first refusal, or kNone after writing
// the given fields into *item.
ScheduleRefusal ApplyScheduleFields(const ScheduleFields& fields, TitleFit fit, ScheduleItem* item);

// What every web address is, the one rule for a schedule's URL, for record
// url and for the web recorder: UTF-8 without a control character or a
// space, http:// or https://, and a host that is a name (letters, digits,
// '-', '.', '_', or UTF-8 letters) or an IPv6 address in brackets, with a
// port from 1 to 65535 when one is given. kNone when it is one.
ScheduleRefusal CheckWebAddress(const std::string& url);

// A type-3 URL as a schedule keeps it: a web address (CheckWebAddress) of at
// most 511 bytes, and either no % or exactly two %02d (month, day), filled in
// as the MMS templates are. kNone when it may be saved.
ScheduleRefusal CheckScheduleUrl(const std::string& url);

// The editor's message for a refusal, and the same in English for the
// command line.
const char* RefusalKorean(ScheduleRefusal refusal);
std::string RefusalEnglish(ScheduleRefusal refusal);
