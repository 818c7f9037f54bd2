// An HLS playlist as a server sends it: parsed against a base address, its
// variant picked, and every address and IV it gave checked.
#include "hls_playlist.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HlsPlaylist playlist;
    std::string why;
    if (!ParseHlsPlaylist(text, "http://127.0.0.1:8000/hls/index.m3u8", &playlist, &why)) {
        if (why.empty()) {
            abort();
        }
        return 0;
    }
    const HlsVariant* variant = PickAudioVariant(playlist);
    if (variant != nullptr && variant->uri.rfind("http", 0) != 0) {
        abort();
    }
    int64_t last = playlist.media_sequence - 1;
    for (const HlsSegment& s : playlist.segments) {
        // Every address is an absolute web address; the numbers only grow.
        if (s.uri.rfind("http", 0) != 0 || s.sequence <= last || s.duration < 0 ||
            (!s.key->uri.empty() && s.key->uri.rfind("http", 0) != 0)) {
            abort();
        }
        last = s.sequence;
    }
    return 0;
}
