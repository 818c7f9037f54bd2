#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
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
// offset + length never exceeds INT64_MAX.
struct HlsByteRange {
    int64_t offset = -1;  // -1: the whole resource
    int64_t length = 0;
    bool operator==(const HlsByteRange&) const = default;
};

// The init section of the segments after an #EXT-X-MAP.
struct HlsMap {
    std::string uri;  // resolved
    HlsByteRange range;
};

// One segment, whole. Its key and init section are shared with every segment
// under the same tag.
struct HlsSegment {
    int64_t sequence = 0;
    double duration = 0;
    std::string uri;             // resolved
    HlsByteRange range;
    bool discontinuity = false;  // #EXT-X-DISCONTINUITY before it
    std::shared_ptr<const HlsKey> key;  // never null: method "NONE" when there is none
    std::shared_ptr<const HlsMap> map;  // null without an init section
};

// The segments of a media playlist, held in a few bytes each beside their
// addresses' text, so that a playlist costs about what its text does; a
// segment is made whole when it is read.
class HlsSegmentList {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = HlsSegment;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = HlsSegment;

        Iterator(const HlsSegmentList* list, size_t at) : m_list(list), m_at(at) {}
        HlsSegment operator*() const { return (*m_list)[m_at]; }
        Iterator& operator++()
        {
            ++m_at;
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }

    private:
        const HlsSegmentList* m_list;
        size_t m_at;
    };

    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    HlsSegment operator[](size_t i) const;
    HlsSegment front() const { return (*this)[0]; }
    HlsSegment back() const { return (*this)[size() - 1]; }
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }

    // How the playlist parser builds the list.
    // What the tags before a segment said; consecutive segments share one.
    struct Tags {
        double duration = 0;
        HlsByteRange range;
        bool discontinuity = false;
        uint32_t key = 0;  // in keys
        uint32_t map = 0;  // in maps
        bool operator==(const Tags&) const = default;
    };
    // A segment's address is m_prefixes[prefix] + text.
    void Reserve(size_t segments) { m_entries.reserve(segments); }
    void SetPrefixes(std::vector<std::string> prefixes) { m_prefixes = std::move(prefixes); }
    // Their index; the one before when it is the same.
    uint32_t AddKey(const HlsKey& key);
    uint32_t AddMap(const HlsMap& map);
    // number: segment lines before it. False, and nothing added, when the
    // list cannot hold more.
    bool Add(int64_t number, uint8_t prefix, std::string_view text, const Tags& tags);
    std::string UriAt(size_t i) const;
    const Tags& TagsAt(size_t i) const { return m_tags[m_entries[i].tags]; }
    void SetFirstSequence(int64_t sequence) { m_first_sequence = sequence; }

private:
    struct Entry {
        uint32_t at;      // in m_addresses: its prefix's index, then its text
        uint32_t number;  // its sequence number less the first's
        uint32_t tags;    // in m_tags
    };
    std::vector<Entry> m_entries;
    std::string m_addresses;
    std::vector<std::string> m_prefixes;
    std::vector<Tags> m_tags;
    std::vector<std::shared_ptr<const HlsKey>> m_keys{std::make_shared<const HlsKey>()};
    std::vector<std::shared_ptr<const HlsMap>> m_maps{nullptr};  // 0: none
    int64_t m_first_sequence = 0;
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
    HlsSegmentList segments;
    double target_duration = 0;
    int64_t media_sequence = 0;
    bool ended = false;  // #EXT-X-ENDLIST: on demand, it will not grow
};

// Parses an HLS playlist fetched from base_url; false with *why when the text
// is not one ("not an HLS playlist"). Addresses that do not resolve to http or
// https are left out, and so are segments whose byte range does not parse or
// would end beyond INT64_MAX.
bool ParseHlsPlaylist(std::string_view text, const std::string& base_url, HlsPlaylist* out, std::string* why);

// The variant of highest bandwidth that holds audio: one whose codecs name an
// audio codec, or name none. Null when there is none.
const HlsVariant* PickAudioVariant(const HlsPlaylist& master);

// How long after a load a live playlist is loaded again: a target duration
// after it changed, half of one when it did not, and never sooner than 0.5 s
// nor later than 30 s, whatever the server said.
int64_t HlsReloadDelayMs(double target_duration, bool changed);
