/*
 * Makes the simulator's audio with ffmpeg and loads it into memory. LoadSimMedia runs one command
 * for each output that is not on disk yet, then reads the MP3 and the three renditions back. The
 * playlist ffmpeg wrote drives each rendition's load: its lines give the order, durations and file
 * names of the segments. A failure at any step ends the load with false, and what was read until
 * then stays in the caller's object.
 */
#include "web_sim_media.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Appends to *out without clearing it, so the caller passes an empty vector.
bool ReadFile(const std::string& path, std::vector<unsigned char>* out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    const bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

bool Exists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

bool Run(const std::string& command, std::string* why)
{
    if (system(command.c_str()) != 0) {
        *why = "ffmpeg failed: " + command;
        return false;
    }
    return true;
}

// The segments ffmpeg listed in its playlist: #EXTINF, then the file.
bool ReadRendition(const std::string& folder, const std::string& extension, SimRendition* out, std::string* why)
{
    std::vector<unsigned char> text;
    if (!ReadFile(folder + "/index.m3u8", &text)) {
        *why = "no playlist in " + folder;
        return false;
    }
    out->extension = extension;
    const std::string all(text.begin(), text.end());
    double seconds = 0;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) {
            // A last line without a newline still counts: at then becomes all.size() + 1, which
            // ends the loop.
            end = all.size();
        }
        std::string line = all.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("#EXTINF:", 0) == 0) {
            // atof stops at the comma, so "#EXTINF:1.5," gives 1.5, kept until the file name on a
            // later line uses it.
            seconds = atof(line.c_str() + 8);
        } else if (line.rfind("#EXT-X-MAP:URI=\"", 0) == 0) {
            // The prefix is 16 characters long: in #EXT-X-MAP:URI="init.mp4" the closing quote is
            // at 24, so 24 - 16 = 8 characters are taken.
            out->init_file = line.substr(16, line.find('"', 16) - 16);
        } else if (!line.empty() && line[0] != '#') {
            SimSegment segment;
            segment.file = line;
            segment.seconds = seconds;
            if (!ReadFile(folder + "/" + line, &segment.bytes)) {
                *why = "cannot read " + folder + "/" + line;
                return false;
            }
            out->segments.push_back(std::move(segment));
        }
    }
    if (!out->init_file.empty() && !ReadFile(folder + "/" + out->init_file, &out->init_bytes)) {
        *why = "cannot read the init section in " + folder;
        return false;
    }
    if (out->segments.empty()) {
        *why = "no segments in " + folder;
        return false;
    }
    return true;
}

}  // namespace

// Segments and bytes are appended, so *media must be empty on entry.
bool LoadSimMedia(const std::string& folder, int hls_seconds, SimMedia* media, std::string* why)
{
    const std::string tone = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=";
    const std::string n = std::to_string(hls_seconds);
    const std::string mp3 = folder + "/stream.mp3";
    // The 4 completes "duration=" in tone. Leaving out the Xing and ID3v2 headers keeps the file
    // to bare frames, so it can be repeated end to end.
    if (!Exists(mp3) &&
        !Run(tone + "4 -ac 2 -ar 48000 -b:a 128k -write_xing 0 -id3v2_version 0 " + mp3, why)) {
        return false;
    }
    const std::string aac = " -ac 2 -ar 48000 -c:a aac -b:a 48k ";
    struct Made {
        const char* name;
        const char* options;
    };
    const Made made[] = {
        {"ts", "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename DIR/seg%03d.ts DIR/index.m3u8"},
        {"aac", "-f segment -segment_time 1 -segment_format adts -segment_list_type m3u8 "
                "-segment_list DIR/index.m3u8 DIR/seg%03d.aac"},
        {"fmp4", "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 "
                 "-hls_segment_filename DIR/seg%03d.m4s DIR/index.m3u8"},
    };
    for (const Made& m : made) {
        const std::string dir = folder + "/" + m.name;
        // The playlist marks a rendition as made; a new hls_seconds has no effect on a folder that
        // already has one.
        if (Exists(dir + "/index.m3u8")) {
            continue;
        }
        std::string options = m.options;
        // Puts the real folder in place of each DIR; options without it, such as init.mp4, stay
        // relative to the playlist.
        for (size_t p = options.find("DIR"); p != std::string::npos; p = options.find("DIR", p)) {
            options.replace(p, 3, dir);
        }
        // A folder left without a playlist by an earlier run is used again.
        if (mkdir(dir.c_str(), 0700) != 0 && !Exists(dir)) {
            *why = "cannot make " + dir;
            return false;
        }
        if (!Run(tone + n + aac + options, why)) {
            return false;
        }
    }
    return ReadFile(mp3, &media->mp3) && ReadRendition(folder + "/ts", ".ts", &media->ts, why) &&
           ReadRendition(folder + "/aac", ".aac", &media->aac, why) &&
           ReadRendition(folder + "/fmp4", ".m4s", &media->fmp4, why);
}
