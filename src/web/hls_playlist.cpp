#include "hls_playlist.h"

#include "web_url.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>

namespace {

// The attributes of a tag: NAME=value or NAME="quoted, value", comma-separated.
using Attributes = std::map<std::string, std::string, std::less<>>;

Attributes ParseAttributes(std::string_view list)
{
    Attributes attributes;
    size_t i = 0;
    while (i < list.size()) {
        const size_t equals = list.find('=', i);
        if (equals == std::string_view::npos) {
            break;
        }
        std::string name(list.substr(i, equals - i));
        std::string value;
        i = equals + 1;
        if (i < list.size() && list[i] == '"') {
            const size_t close = list.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? list.size() : close;
            value = list.substr(i + 1, end - i - 1);
            i = end == list.size() ? end : end + 1;
            const size_t comma = list.find(',', i);
            i = comma == std::string_view::npos ? list.size() : comma + 1;
        } else {
            const size_t comma = list.find(',', i);
            const size_t end = comma == std::string_view::npos ? list.size() : comma;
            value = list.substr(i, end - i);
            i = end == list.size() ? end : end + 1;
        }
        while (!name.empty() && name.front() == ' ') {
            name.erase(0, 1);
        }
        attributes[name] = value;
    }
    return attributes;
}

std::string AttributeOf(const Attributes& attributes, std::string_view name)
{
    const auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
}

// A decimal integer of at most 18 digits; fallback otherwise.
int64_t IntegerOf(std::string_view text, int64_t fallback)
{
    if (text.empty() || text.size() > 18) {
        return fallback;
    }
    int64_t n = 0;
    for (const char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            return fallback;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

double SecondsOf(std::string_view text)
{
    const std::string copy(text.substr(0, 32));
    const double value = strtod(copy.c_str(), nullptr);
    return std::isfinite(value) && value > 0 ? value : 0;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "0x" and up to 32 hexadecimal digits, right-aligned in the 16 bytes.
bool ParseIv(std::string_view text, std::array<uint8_t, 16>* iv)
{
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') || text.size() > 34) {
        return false;
    }
    iv->fill(0);
    const std::string_view digits = text.substr(2);
    for (size_t i = 0; i < digits.size(); ++i) {
        const int d = HexDigit(digits[digits.size() - 1 - i]);
        if (d < 0) {
            return false;
        }
        (*iv)[15 - i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? d : d << 4);
    }
    return true;
}

// "LENGTH[@OFFSET]"; without an offset the range follows the previous one of
// the same resource (follows: its end, or -1 when there is none).
bool ParseByteRange(std::string_view text, int64_t follows, HlsByteRange* out)
{
    const size_t at = text.find('@');
    const int64_t length = IntegerOf(text.substr(0, at), -1);
    const int64_t offset = at == std::string_view::npos ? follows : IntegerOf(text.substr(at + 1), -1);
    if (length <= 0 || offset < 0) {
        return false;
    }
    out->offset = offset;
    out->length = length;
    return true;
}

HlsKey KeyOf(const Attributes& attributes, const std::string& base_url)
{
    HlsKey key;
    key.method = AttributeOf(attributes, "METHOD");
    if (key.method.empty()) {
        key.method = "NONE";
    }
    const std::string uri = AttributeOf(attributes, "URI");
    if (!uri.empty()) {
        key.uri = ResolveUrl(base_url, uri);
    }
    key.has_iv = ParseIv(AttributeOf(attributes, "IV"), &key.iv);
    return key;
}

bool HasAudioCodec(const std::string& codecs)
{
    if (codecs.empty()) {
        return true;
    }
    static const char* const kAudio[] = {"mp4a", "mp3", "ac-3", "ec-3", "opus", "flac", "vorbis"};
    for (const char* audio : kAudio) {
        if (codecs.find(audio) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// What the tags before the next URI line say about it.
struct Pending {
    double duration = 0;
    std::string_view range;  // as the tag gave it
    bool discontinuity = false;
    bool variant = false;
    HlsVariant stream;
};

class Parser {
public:
    Parser(const std::string& base_url, HlsPlaylist* out) : m_base(base_url), m_out(out) {}

    void Line(std::string_view line)
    {
        if (line.empty()) {
            return;
        }
        if (line.front() != '#') {
            Uri(line);
        } else if (Tag(line, "#EXTINF:")) {
            m_pending.duration = SecondsOf(m_value);
        } else if (Tag(line, "#EXT-X-TARGETDURATION:")) {
            m_out->target_duration = static_cast<double>(IntegerOf(m_value, 0));
        } else if (Tag(line, "#EXT-X-MEDIA-SEQUENCE:")) {
            // Only before the first segment: the numbers of those listed never go back.
            if (m_count == 0) {
                m_out->media_sequence = IntegerOf(m_value, 0);
            }
        } else if (Tag(line, "#EXT-X-KEY:")) {
            m_key = KeyOf(ParseAttributes(m_value), m_base);
        } else if (Tag(line, "#EXT-X-BYTERANGE:")) {
            m_pending.range = m_value;
        } else if (Tag(line, "#EXT-X-MAP:")) {
            const Attributes attributes = ParseAttributes(m_value);
            const std::string uri = AttributeOf(attributes, "URI");
            m_map = uri.empty() ? std::string() : ResolveUrl(m_base, uri);
            m_map_range = HlsByteRange{};
            ParseByteRange(AttributeOf(attributes, "BYTERANGE"), -1, &m_map_range);
        } else if (line == "#EXT-X-DISCONTINUITY") {
            m_pending.discontinuity = true;
        } else if (line == "#EXT-X-ENDLIST") {
            m_out->ended = true;
        } else if (Tag(line, "#EXT-X-STREAM-INF:")) {
            const Attributes attributes = ParseAttributes(m_value);
            m_pending.variant = true;
            m_pending.stream.bandwidth = IntegerOf(AttributeOf(attributes, "BANDWIDTH"), 0);
            m_pending.stream.codecs = AttributeOf(attributes, "CODECS");
        }
    }

private:
    bool Tag(std::string_view line, std::string_view tag)
    {
        if (line.substr(0, tag.size()) != tag) {
            return false;
        }
        m_value = line.substr(tag.size());
        return true;
    }

    void Uri(std::string_view line)
    {
        const std::string uri = ResolveUrl(m_base, std::string(line));
        if (m_pending.variant) {
            m_out->is_master = true;
            if (!uri.empty()) {
                m_pending.stream.uri = uri;
                m_out->variants.push_back(m_pending.stream);
            }
        } else if (!uri.empty()) {
            HlsSegment segment;
            segment.sequence = m_out->media_sequence + m_count;
            segment.duration = m_pending.duration;
            segment.uri = uri;
            const bool follows = !m_out->segments.empty() && m_out->segments.back().uri == uri &&
                                 m_out->segments.back().range.offset >= 0;
            const HlsByteRange& before = follows ? m_out->segments.back().range : HlsByteRange{};
            // A range that does not parse leaves the segment out: the whole resource is not it.
            if (!m_pending.range.empty() &&
                !ParseByteRange(m_pending.range, follows ? before.offset + before.length : -1, &segment.range)) {
                segment.uri.clear();
            }
            segment.discontinuity = m_pending.discontinuity;
            segment.key = m_key;
            segment.map_uri = m_map;
            segment.map_range = m_map_range;
            if (!segment.uri.empty()) {
                m_out->segments.push_back(std::move(segment));
            }
        }
        if (!m_pending.variant) {
            ++m_count;
        }
        m_pending = Pending{};
    }

    const std::string& m_base;
    HlsPlaylist* m_out;
    Pending m_pending;
    HlsKey m_key;
    std::string m_map;
    HlsByteRange m_map_range;
    std::string_view m_value;
    int64_t m_count = 0;  // segment lines so far, resolvable or not
};

}  // namespace

bool ParseHlsPlaylist(std::string_view text, const std::string& base_url, HlsPlaylist* out, std::string* why)
{
    *out = HlsPlaylist{};
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    if (text.substr(0, 7) != "#EXTM3U") {
        *why = "not an HLS playlist";
        return false;
    }
    Parser parser(base_url, out);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        parser.Line(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return true;
}

const HlsVariant* PickAudioVariant(const HlsPlaylist& master)
{
    const HlsVariant* best = nullptr;
    for (const HlsVariant& v : master.variants) {
        if (HasAudioCodec(v.codecs) && (best == nullptr || v.bandwidth > best->bandwidth)) {
            best = &v;
        }
    }
    return best;
}
