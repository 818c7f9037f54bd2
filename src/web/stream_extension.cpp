/*
 * Picks a file extension for recorded audio. A plain stream is judged by its content type and a
 * segment by its leading bytes; both fall back on the address, whose extension counts only if the
 * table of recording extensions marks it as a web one.
 */
#include "stream_extension.h"

#include "web_url.h"
#include "schedule/output_names.h"

#include <cstring>

namespace {

// The ID3 tags before packed audio: 10 bytes, a syncsafe size, a footer flag.
size_t SkipId3(const std::vector<uint8_t>& b)
{
    size_t at = 0;
    while (at + 10 <= b.size() && memcmp(&b[at], "ID3", 3) == 0) {
        // Each size byte carries 7 bits: 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the next data
        // starts at 267, or at 277 with a footer.
        const size_t size = (static_cast<size_t>(b[at + 6] & 0x7f) << 21) | ((b[at + 7] & 0x7f) << 14) |
                            ((b[at + 8] & 0x7f) << 7) | (b[at + 9] & 0x7f);
        at += 10 + size + ((b[at + 5] & 0x10) != 0 ? 10 : 0);
    }
    // May lie past the end when a tag is cut short, so callers check it before reading.
    return at;
}

// The address's extension when a web recording may be named with it, else "".
std::string UrlRecordingExtension(const std::string& url)
{
    const std::string extension = UrlExtension(url);
    const RecordingExtension* known = extension.empty() ? nullptr : FindRecordingExtension(extension.substr(1));
    return known != nullptr && known->web ? extension : "";
}

// Content types that name what a stream holds.
constexpr struct {
    const char* mime;
    const char* extension;
} kTypedStreams[] = {
    {"audio/mpeg", ".mp3"}, {"audio/aac", ".aac"}, {"audio/aacp", ".aac"},
    {"audio/x-aac", ".aac"}, {"audio/ogg", ".ogg"}, {"application/ogg", ".ogg"},
};

}  // namespace

std::string StreamExtension(const std::string& mime, const std::string& url)
{
    for (const auto& typed : kTypedStreams) {
        if (mime == typed.mime) {
            return typed.extension;
        }
    }
    return UrlRecordingExtension(url);
}

std::string SegmentExtension(const std::vector<uint8_t>& b, const std::string& uri)
{
    constexpr size_t kTsPacket = 188;
    if (!b.empty() && b[0] == 0x47 && (b.size() <= kTsPacket || b[kTsPacket] == 0x47)) {
        return ".ts";
    }
    if (b.size() >= 8 && (memcmp(&b[4], "ftyp", 4) == 0 || memcmp(&b[4], "styp", 4) == 0 ||
                          memcmp(&b[4], "moof", 4) == 0)) {
        return ".m4a";
    }
    const size_t at = SkipId3(b);
    // Must precede the MP3 test, which ADTS would pass too: 0xF1 & 0xF6 is 0xF0, while an MP3's
    // 0xFB gives 0xF2 and falls through.
    if (at + 2 <= b.size() && b[at] == 0xFF && (b[at + 1] & 0xF6) == 0xF0) {
        return ".aac";  // ADTS: layer bits 00
    }
    if (at + 2 <= b.size() && b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0) {
        return ".mp3";
    }
    const std::string extension = UrlRecordingExtension(uri);
    return extension.empty() ? ".ts" : extension;
}
