#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A wmav2 ASF file of `seconds` seconds in dir, made by ffmpeg; "" when that fails.
inline std::string BenchMedia(const std::string& dir, int seconds)
{
    const std::string path = dir + "/bench_" + std::to_string(seconds) + "s.asf";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) {
        return path;
    }
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=" +
                                std::to_string(seconds) + " -c:a wmav2 '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}
