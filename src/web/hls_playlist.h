#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How a segment is encrypted (#EXT-X-KEY).
struct HlsKey {
    std::string method = "NONE";  // "NONE", "AES-128", or what the server named
    std::string uri;              // resolved
    bool has_iv = false;
    std::array<uint8_t, 16> iv{};
};

// A part of a resource (#EXT-X-BYTERANGE, the BYTERANGE of #EXT-X-MAP).
struct HlsByteRange {
    int64_t offset = -1;  // -1: the whole resource
    int64_t length = 0;
    bool operator==(const HlsByteRange&) const = default;
};

struct HlsSegment {
    int64_t sequence = 0;
    double duration = 0;
    std::string uri;             // resolved
    HlsByteRange range;
    bool discontinuity = false;  // #EXT-X-DISCONTINUITY before it
    HlsKey key;
    std::string map_uri;  // the init section (#EXT-X-MAP), resolved; "" without one
    HlsByteRange map_range;
};

struct HlsVariant {
    std::string uri;  // resolved
    int64_t bandwidth = 0;
    std::string codecs;  // as listed; "" when the variant names none
};

// A master playlist has variants, a media playlist segments.
struct HlsPlaylist {
    bool is_master = false;
    std::vector<HlsVariant> variants;
    std::vector<HlsSegment> segments;
    double target_duration = 0;
    int64_t media_sequence = 0;
    bool ended = false;  // #EXT-X-ENDLIST: on demand, it will not grow
};

// Parses an HLS playlist fetched from base_url; false with *why when the text
// is not one ("not an HLS playlist"). Addresses that do not resolve to http or
// https are left out.
bool ParseHlsPlaylist(std::string_view text, const std::string& base_url, HlsPlaylist* out, std::string* why);

// The variant of highest bandwidth that holds audio: one whose codecs name an
// audio codec, or name none. Null when there is none.
const HlsVariant* PickAudioVariant(const HlsPlaylist& master);
