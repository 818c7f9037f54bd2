#pragma once

#include "schedule/schedule_checks.h"

#include <cstdint>
#include <optional>
#include <string>

struct CommandLine {
    enum Mode { kWindow, kHeadless, kList, kShow, kAdd, kEdit, kRemove, kEnable, kDisable, kRecord, kHelp, kVersion, kHistory,
                kInstallAutostart, kRemoveAutostart, kFeed };
    Mode mode = kWindow;
    // The working folder: --dir, else MMS_DIR, else the user folder.
    std::string dir;
    bool user_dir = false;  // dir is the user folder, made when missing
    bool verbose = false;     // every diagnostic line of the recorders
    // list, history
    bool json = false;
    // history: every field, one tab-separated line a recording
    bool wide = false;
    // history: the newest this many recordings; 0 all
    int64_t last = 0;
    // show, edit, remove, enable, disable
    int id = 0;                             // as list numbers the schedules, from 1
    std::optional<std::string> guard_title;  // the schedule at id must have this title
    // add, edit: what the user gives
    ScheduleFields fields;
    std::optional<int32_t> type;
    std::optional<bool> enabled;
    // record
    std::string record_kind;  // "radio", "mms" or "url"
    int32_t record_type = 0;  // the source type whose recorder it uses
    std::string source;
    int64_t seconds = 0;
    std::string output;  // empty: named as a job names its file
    // feed: replace the key, so that the old addresses stop working
    bool new_key = false;
};

// Gives 0 and fills *cl, or 2 with the problem in *why, one line.
int ParseCommandLine(int argc, char** argv, CommandLine* cl, std::string* why);

// The user folder, ~/MmsScheduler; "" when HOME names no folder.
std::string UserFolder();

// The help text, naming folder as the one a command uses here ("" for none).
std::string UsageText(const std::string& folder);
