#pragma once

#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "test_addresses.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mms_test {

// One loopback address per test that runs a simulator, so tests run side by
// side on port 1755: hosts 60 - 99 of the address table.
enum Address {
    kWhole = 60,
    kExplicitPort,
    kTwoStreamsAsf,
    kTwoStreamsWmv,
    kDenied,
    kRefuse,
    kShortOpen,
    kCloseAfter,
    kSilentAfterHeader,
    kPingOnlyDeadline,
    kPingOnlyNoDeadline,
    kUnknownCommand,
    kOversized,
    kBadSignature,
    kDeadline,
    kFullDisk,
    kStop,
    kStore,
    kCommandLine,
    kUnopenablePath,
    kNoStreams,
    kNothingListens,
    kFullDiskSink,
    kClock,
    kNoFileProperties,
    kLast = 99,
};
static_assert(kNoFileProperties <= kLast);

inline std::string AddressOf(Address a) { return test_addresses::At(static_cast<int>(a)); }

using test_support::ReadAll;
using test_support::TempDir;

inline std::string RunAndRead(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) {
        out.append(chunk, n);
    }
    pclose(p);
    return out;
}

// ASF test media, made by ffmpeg once and shared by the tests of a build.
// "one": a 3 s mono wmav2 stream whose title (U+0101) puts 01 01 inside the
// Header Object; "two": two wmav2 streams.
inline std::string Media(const std::string& name)
{
    const std::string dir = MMS_TEST_MEDIA_DIR;
    const std::string path = dir + "/" + name + ".asf";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) {
        return path;
    }
    mkdir(dir.c_str(), 0755);
    const std::string tmp = path + ".tmp" + std::to_string(getpid()) + ".asf";
    std::string command;
    if (name == "one") {
        command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=3 -c:a wmav2 "
                  "-metadata title=\xC4\x81 '" + tmp + "'";
    } else {
        command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=2 -f lavfi -i "
                  "sine=frequency=660:duration=2 -map 0:a -map 1:a -c:a wmav2 '" + tmp + "'";
    }
    if (std::system(command.c_str()) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return "";
    }
    return path;
}

}  // namespace mms_test
