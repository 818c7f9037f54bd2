// An HLS playlist as a server sends it: parsed against a base address, its
// variant picked, every address, number and byte range it gave checked, and
// the time of the next reload worked out from it.
#include "test_addresses.h"
#include "hls_playlist.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HlsPlaylist playlist;
    std::string why;
    if (!ParseHlsPlaylist(text, "http://" + test_addresses::kFuzz + ":8000/hls/index.m3u8", &playlist, &why)) {
        if (why.empty()) {
            abort();
        }
        return 0;
    }
    const HlsVariant* variant = PickAudioVariant(playlist);
    if (variant != nullptr && variant->uri.rfind("http", 0) != 0) {
        abort();
    }
    for (const bool changed : {true, false}) {
        const int64_t reload_ms = HlsReloadDelayMs(playlist.target_duration, changed);
        if (reload_ms < 500 || reload_ms > 30000) {
            abort();
        }
    }
    int64_t last = playlist.media_sequence - 1;
    for (const HlsSegment& s : playlist.segments) {
        // Every address is an absolute web address; the numbers only grow.
        if (s.uri.rfind("http", 0) != 0 || s.sequence <= last || s.duration < 0 ||
            (!s.key->uri.empty() && s.key->uri.rfind("http", 0) != 0) ||
            (s.range.offset >= 0 && (s.range.length <= 0 || s.range.length > INT64_MAX - s.range.offset))) {
            abort();
        }
        last = s.sequence;
    }
    return 0;
}
