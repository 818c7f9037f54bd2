#pragma once

#include "schedule_item.h"
#include "settings.h"

#include <cstdint>
#include <span>
#include <string>

// What each source type of a schedule means: its names, its label, whether
// it is on demand, its file's extension and where it records from on a date.
// Everything that depends on a schedule's type asks this table.

// Internet radio over HTTP or HLS: the one type whose source is the record's
// own URL, kept in reserved.
constexpr int32_t kWebRadioType = 3;

// The recorder a type's recordings are made with.
enum class SourceKind { kRadio, kMms, kWeb };

struct SourceType {
    int32_t number;           // ScheduleItem::type
    const char* name;         // add and edit --type
    const char* record_name;  // the source word of record
    const char* label;        // list and the editor's type box (UTF-8)
    SourceKind kind;
    bool url_in_record;  // records from the URL the schedule keeps in reserved
    const char* setting;  // the settings key its source comes from; null for its own URL
    uint16_t port;        // where its server listens when the source names no port
    // Whether a schedule of this type is an on-demand programme (else live).
    bool (*on_demand)(const ScheduleItem& item);
    // The extension its file is named with at the start, without the dot.
    std::string (*extension)(const ScheduleItem& item);
    // Its source on a date: the radio server's address or a filled URL; ""
    // with *why when it cannot be recorded.
    std::string (*source)(const ScheduleItem& item, const Settings& settings, int month, int day, std::string* why);
};

// Every row, in the order of their numbers from 0.
std::span<const SourceType> SourceTypes();
// The row of a type number, or null when no row has it.
const SourceType* FindSourceType(int32_t number);
// The row a command line names by its name or its number, or null.
const SourceType* SourceTypeNamed(const std::string& text);
// The first row whose record word this is (mms: type 1), or null.
const SourceType* RecordSourceType(const std::string& word);

// The label of a type, or "" for a type outside the table.
const char* ScheduleTypeLabel(int32_t type);
// Whether schedules of this type keep their own URL (false outside the table).
bool TypeKeepsUrl(int32_t type);
// The extension of the schedule's file, without the dot; "" outside the table.
std::string SourceExtension(const ScheduleItem& item);
// Where the schedule records from on that date; "" with *why when it cannot be
// recorded (its URL does not pass the checks, or its type is outside the table).
std::string SourceOnDate(const ScheduleItem& item, const Settings& settings, int month, int day, std::string* why);
