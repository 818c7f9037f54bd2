#pragma once

// One table of what a schedule's fields may be, run through the core's
// checks, the editor and the add command alike, so the three never decide
// differently.

#include "schedule_checks.h"

#include <cstdint>
#include <vector>

namespace check_cases {

struct CheckCase {
    const char* name;
    const char* title;  // UTF-8 as typed
    bool monday;        // whether a day is set (Monday)
    int hour;           // -1: no time could be read (the editor's picker always holds one)
    int minute;
    int64_t minutes;
    ScheduleRefusal editor;   // the editor cuts a long title
    ScheduleRefusal command;  // a command refuses one
    const char* saved_title;  // UTF-8, what the editor saves; its CP949 fits 19 bytes
};

inline std::vector<CheckCase> Cases()
{
    using R = ScheduleRefusal;
    return {
        {"all good", "Ketrim", true, 6, 0, 60, R::kNone, R::kNone, "Ketrim"},
        {"spaces only", "   ", true, 0, 0, 1, R::kNone, R::kNone, "   "},
        {"empty title first of three", "", false, 6, 0, 0, R::kNoTitle, R::kNoTitle, ""},
        {"no day", "A", false, 6, 0, 5, R::kNoDay, R::kNoDay, ""},
        {"zero length", "A", true, 6, 0, 0, R::kBadLength, R::kBadLength, ""},
        {"negative length", "A", true, 6, 0, -5, R::kBadLength, R::kBadLength, ""},
        {"largest length", "A", true, 23, 59, 2147483647, R::kNone, R::kNone, "A"},
        {"length past the largest", "A", true, 6, 0, 2147483648, R::kBadLength, R::kBadLength, ""},
        {"19 bytes", "A가나다라마바사아자", true, 6, 0, 5, R::kNone, R::kNone, "A가나다라마바사아자"},
        {"20 letters", "ABCDEFGHIJKLMNOPQRST", true, 6, 0, 5, R::kNone, R::kTitleTooLong, "ABCDEFGHIJKLMNOPQRS"},
        {"no half character", "AB가나다라마바사아자", true, 6, 0, 5, R::kNone, R::kTitleTooLong, "AB가나다라마바사아"},
        {"not in CP949, before the other checks", "\u00e9\U0001F600", false, 6, 0, 0, R::kTitleNotCp949,
         R::kTitleNotCp949, ""},
        {"no time", "A", true, -1, -1, 5, R::kBadStart, R::kBadStart, ""},
        {"hour 24", "A", true, 24, 0, 5, R::kBadStart, R::kBadStart, ""},
        {"minute 60", "A", true, 23, 60, 5, R::kBadStart, R::kBadStart, ""},
        {"the start before the length", "A", true, 24, 0, 0, R::kBadStart, R::kBadStart, ""},
    };
}

// The editor's picker can show only a time of the clock.
inline bool EditorCanEnter(const CheckCase& c)
{
    return c.hour >= 0 && c.hour <= 23 && c.minute >= 0 && c.minute <= 59;
}

}  // namespace check_cases
