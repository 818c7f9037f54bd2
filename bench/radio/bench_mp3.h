#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A 128 kbit/s, 48 kHz MP3 made by ffmpeg, read back; empty on failure.
inline std::vector<uint8_t> MakeBenchMp3(const std::string& path, int seconds)
{
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                            std::to_string(seconds) + " -ac 2 -ar 48000 -b:a 128k -write_xing 0 -id3v2_version 0 '" +
                            path + "'";
    std::vector<uint8_t> out;
    if (system(cmd.c_str()) != 0) {
        return out;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    fclose(f);
    return out;
}
