#pragma once

// One table of what a schedule's fields may be, run through the core's
// checks, the editor and the add command alike, so the three never decide
// differently.

#include "schedule_checks.h"

#include <cstdint>
#include <string>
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

// What an internet radio's URL may be.
struct UrlCase {
    const char* name;
    std::string url;
    ScheduleRefusal refusal;
    bool typeable;  // the editor's field and a command's argument can hold it
};

inline std::vector<UrlCase> UrlCases()
{
    using R = ScheduleRefusal;
    const std::string host = "http://127.0.0.13/";
    return {
        {"live", "http://127.0.0.13:8000/stream", R::kNone, true},
        {"on demand over https", "https://127.0.0.13/od/%02d%02d/index.m3u8", R::kNone, true},
        {"a Korean path", host + "라디오.mp3", R::kNone, true},
        {"511 bytes", host + std::string(511 - host.size(), 'a'), R::kNone, true},
        {"512 bytes", host + std::string(512 - host.size(), 'a'), R::kUrlTooLong, true},
        {"empty", "", R::kNoUrl, true},
        {"another scheme", "ftp://127.0.0.13/a.mp3", R::kUrlNotHttp, true},
        {"upper-case scheme", "HTTP://127.0.0.13/", R::kUrlNotHttp, true},
        {"no host", "http:///a.mp3", R::kUrlNotHttp, true},
        {"the scheme alone", "https://", R::kUrlNotHttp, true},
        {"a tab", host + "a\tb", R::kUrlBadByte, true},
        {"an escape", host + "\x1b[2J", R::kUrlBadByte, true},
        {"a C1 control", host + "\xC2\x85", R::kUrlBadByte, true},
        {"not UTF-8", host + "\xFF.mp3", R::kUrlBadByte, false},
        {"a NUL inside", host + std::string("a\0b", 3), R::kUrlBadByte, false},
        {"one date", host + "a_%02d.mp3", R::kUrlBadPercent, true},
        {"three dates", host + "%02d%02d%02d.mp3", R::kUrlBadPercent, true},
        {"an escaped space", host + "a%20b.mp3", R::kUrlBadPercent, true},
        {"%d", host + "%d%02d.mp3", R::kUrlBadPercent, true},
        {"a % at the end", host + "%02d%02d%", R::kUrlBadPercent, true},
        {"a space", host + "a b.mp3", R::kUrlHasSpace, true},
        {"a space after the host", "http://127.0.0.13 /a.mp3", R::kUrlHasSpace, true},
        {"a space before the percents", host + "a %02d%02d.mp3", R::kUrlHasSpace, true},
        {"an IPv6 address and a port", "http://[::1]:8000/live", R::kNone, true},
        {"a user and a password", "http://u:p@127.0.0.13/live", R::kNone, true},
        {"a port past 65535", "http://127.0.0.13:65536/", R::kUrlBadHost, true},
        {"a port that is no number", "http://127.0.0.13:80x/", R::kUrlBadHost, true},
        {"a comma in the host", "http://a,b/live", R::kUrlBadHost, true},
        {"no host before the port", "http://:8000/live", R::kUrlBadHost, true},
        {"an IPv6 address not closed", "http://[::1/live", R::kUrlBadHost, true},
    };
}

// The editor's picker can show only a time of the clock.
inline bool EditorCanEnter(const CheckCase& c)
{
    return c.hour >= 0 && c.hour <= 23 && c.minute >= 0 && c.minute <= 59;
}

}  // namespace check_cases
