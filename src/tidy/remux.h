#pragma once

#include <string>

// One recording to tidy: its file, the clean file to write, and what goes
// into the clean file's tags.
struct TidyJob {
    std::string input;
    std::string output;
    std::string title;
    std::string date;     // YYYY-MM-DD
    std::string station;  // who broadcast it
    // The output must stay in the input's container (its name cannot change),
    // so MPEG-TS stays MPEG-TS.
    bool keep_container = false;
};

// Copies the input's audio into the output without decoding it: whole frames
// only, timestamps from zero and without jumps, MPEG-TS with AAC as MP4, the
// tags of the job and none of the input's. Gives true, with the extension
// that names what the output holds (without the dot), only when the output is
// whole; false with *why.
bool Remux(const TidyJob& job, std::string* extension, std::string* why);
