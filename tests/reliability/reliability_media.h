#pragma once

// Test media made once per build by ffmpeg, and the program's path.
#include "reliability_support.h"
#include "settings.h"

#include <array>
#include <cstring>

namespace reliability {

inline bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

inline std::string ProgramBinary() { return MMS_SCHEDULER_BINARY; }

// Test media made once per build by ffmpeg.
inline const std::vector<uint8_t>& Mp3()
{
    static const std::vector<uint8_t> bytes = [] {
        const std::string path = std::string(RELIABILITY_MEDIA_DIR) + "/source15.mp3";
        std::vector<uint8_t> b = ReadAll(path);
        if (b.empty()) {
            const std::string tmp = path + ".tmp" + std::to_string(getpid()) + ".mp3";
            const std::string cmd = "mkdir -p '" + std::string(RELIABILITY_MEDIA_DIR) +
                                    "' && ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=15 -ac 2 "
                                    "-ar 48000 -b:a 128k -write_xing 0 -id3v2_version 0 '" + tmp + "' && mv '" + tmp +
                                    "' '" + path + "'";
            if (system(cmd.c_str()) == 0) {
                b = ReadAll(path);
            }
        }
        return b;
    }();
    return bytes;
}

inline std::string AsfPath()
{
    const std::string path = std::string(RELIABILITY_MEDIA_DIR) + "/source.asf";
    if (ReadAll(path).empty()) {
        const std::string tmp = path + ".tmp" + std::to_string(getpid()) + ".asf";
        const std::string cmd = "mkdir -p '" + std::string(RELIABILITY_MEDIA_DIR) +
                                "' && ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=3 -c:a wmav2 '" +
                                tmp + "' && mv '" + tmp + "' '" + path + "'";
        if (system(cmd.c_str()) != 0) {
            return "";
        }
    }
    return path;
}

inline std::array<uint8_t, 32> BuiltInIdentification()
{
    Settings s;
    std::array<uint8_t, 32> id{};
    memcpy(id.data(), s.radio_client_identification, id.size());
    return id;
}

}  // namespace reliability
