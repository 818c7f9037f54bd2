#pragma once

#include <cstdint>
#include <string>

struct CommandLine {
    enum Mode { kWindow, kHeadless, kList, kRecord, kHelp, kVersion } mode = kWindow;
    std::string dir = ".";
    bool dir_given = false;
    bool create_dir = false;  // --user-dir: the folder is made when missing
    // record
    std::string record_kind;  // "radio" or "mms"
    std::string source;
    int64_t seconds = 0;
    std::string output;  // empty: named as a job names its file
};

// Gives 0 and fills *cl, or 2 with the reason in *why (the caller prints the usage).
int ParseCommandLine(int argc, char** argv, CommandLine* cl, std::string* why);

const char* UsageText();
