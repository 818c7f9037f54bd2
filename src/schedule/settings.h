#pragma once

#include "recorder.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The read-only settings, from "MmsScheduler.conf" or built in.
struct Settings {
    std::string radio_server_address = "127.0.0.1";
    std::string mms_url_template_1 = "mms://127.0.0.1/first_%02d%02d_daily.asf";
    std::string mms_url_template_2 = "mms://127.0.0.1/second_%02d%02d_daily.asf";
    uint8_t radio_client_identification[32] = {
        0x4d, 0x6d, 0x73, 0x53, 0x63, 0x68, 0x65, 0x64, 0x75, 0x6c, 0x65, 0x72, 0x20, 0x30, 0x2e, 0x31,
        0x9c, 0x2e, 0x51, 0x07, 0xa4, 0x3b, 0xd8, 0x6e, 0x10, 0x5f, 0xe2, 0x33, 0x87, 0xc1, 0x4a, 0x90,
    };
    bool catch_up = true;    // record missed on-demand programmes
    bool late_start = true;  // start a live programme late inside its window
    int64_t min_free_mb = 500;      // a recording stops when its folder has less free space
    int64_t max_kbit_per_s = 2000;  // no web recording holds more than its length times this
    std::string feed_address;        // ADDRESS:PORT the feed server listens on; "": no feed
    int64_t keep_days = 0;           // recordings older than this are removed; 0: all are kept
    int64_t keep_per_schedule = 0;   // at most this many recordings of a schedule; 0: no limit
    std::string after_recording;     // a program and its arguments, as the file writes them
    int64_t after_recording_minutes = 10;  // the time limit of that program
    bool tidy_files = true;          // a web recording is remuxed into a clean file when it ends
};

// The largest values the two limits take.
constexpr int64_t kMostMinFreeMb = 1000000000;
constexpr int64_t kMostKbitPerS = 10000000;
constexpr int64_t kMostKeepDays = 100000;
constexpr int64_t kMostKeepPerSchedule = 1000000;
constexpr int64_t kMostAfterRecordingMinutes = 10000;

constexpr const char* kSettingsFileName = "MmsScheduler.conf";
// A larger settings file is reported and the built-in settings are used.
constexpr size_t kMaxSettingsFileSize = 1024 * 1024;

// Reads the settings file at path into *settings. A missing file is no
// problem. Each bad line, unknown key or bad value adds one line to *problems
// with the file name, the line number and the key, and that setting keeps its
// value. Gives the number of problems.
int LoadSettings(const std::string& path, Settings* settings, std::string* problems);

// The limits of a recording's file of that schedule type: the free space its
// folder keeps, and for a web stream (which may arrive faster than it plays)
// the bytes a second it may hold.
WriteLimits WriteLimitsOf(const Settings& settings, int32_t type);

// One line of the settings file as the reader splits it: a '#' at the start
// or after a blank begins a comment, and blanks around the key and the value
// are not theirs.
struct SettingLine {
    bool blank = true;       // nothing but blanks and a comment
    bool has_key = false;    // a "key = value" line with a key
    std::string key;
    size_t value_begin = 0;  // where the value lies in the line
    size_t value_end = 0;
};
SettingLine SplitSettingLine(const std::string& line);

// A key the reader knows, and its value as the file writes it.
struct SettingKey {
    const char* key;
    std::string (*text)(const Settings& settings);
};
// Every key, in the order the settings are described.
std::span<const SettingKey> SettingKeys();
// Checks a value as the reader does: "" when it is good, else the reason the
// reader reports ("unknown key" for a key it does not know).
std::string CheckSetting(const std::string& key, const std::string& value);

// Checks a URL template: an mms URL with exactly two %02d, no other %, and at
// most 255 bytes once filled. Gives "" when it is good, else the reason.
std::string CheckUrlTemplate(const std::string& tmpl);

// Fills the two %02d of a checked template with month and day, without
// handing the template to a printf-style function.
std::string FillUrlTemplate(const std::string& tmpl, int month, int day);

// Splits an ADDRESS:PORT setting: a dotted IPv4 address or a bracketed IPv6
// address ("[::1]:8080"), and a port from 1 to 65535. Gives "" when it is
// good, else the reason.
std::string SplitListenAddress(const std::string& value, std::string* address, int* port);

// Splits a command setting into its program and arguments, never through a
// shell: blanks separate words; inside '...' every byte is itself, inside
// "..." a backslash makes the next '"' or '\\' itself; nothing else is
// special. Gives "" when it is good, else the reason (an unclosed quote).
std::string SplitCommandWords(const std::string& value, std::vector<std::string>* words);
