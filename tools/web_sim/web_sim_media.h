#pragma once

#include <string>
#include <vector>

// The media the web simulator serves, made by ffmpeg into a folder: a looped
// MP3 for the streams, and three HLS renditions of one tone (MPEG-TS,
// packed ADTS audio, fragmented MP4) in segments of about a second.
struct SimSegment {
    std::string file;  // under the rendition's folder
    double seconds = 0;
    std::vector<unsigned char> bytes;
};

struct SimRendition {
    std::string init_file;  // fMP4's init section; "" for the others
    std::vector<unsigned char> init_bytes;
    std::vector<SimSegment> segments;
    std::string extension;  // ".ts", ".aac", ".m4s"
};

struct SimMedia {
    std::vector<unsigned char> mp3;  // 128 kbit/s, 48 kHz, frames only
    SimRendition ts;
    SimRendition aac;
    SimRendition fmp4;
};

// Makes (when they are not there yet) and reads the media in folder;
// hls_seconds is the length of each HLS rendition. False with *why.
bool LoadSimMedia(const std::string& folder, int hls_seconds, SimMedia* media, std::string* why);
