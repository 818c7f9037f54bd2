#include "hls_playlist.h"

#include "web_url.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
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
// the same resource (follows: its end, or -1 when there is none). A range
// that would end beyond INT64_MAX is refused, so ends can be added up.
bool ParseByteRange(std::string_view text, int64_t follows, HlsByteRange* out)
{
    const size_t at = text.find('@');
    const int64_t length = IntegerOf(text.substr(0, at), -1);
    const int64_t offset = at == std::string_view::npos ? follows : IntegerOf(text.substr(at + 1), -1);
    if (length <= 0 || offset < 0 || length > std::numeric_limits<int64_t>::max() - offset) {
        return false;
    }
    out->offset = offset;
    out->length = length;
    return true;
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

bool IsUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// Path segments of unreserved characters, none of them empty or beginning
// with a dot: joined to a base as they are, with nothing to resolve.
bool IsPlainPath(std::string_view path)
{
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (i == start || path[start] == '.') {
                return false;
            }
            start = i + 1;
        } else if (!IsUnreserved(path[i])) {
            return false;
        }
    }
    return true;
}

// The "http://host" or "https://host:port" an absolute address begins with,
// when it is of letters, digits, dots and dashes (and a port): its length, or 0.
size_t PlainOriginLength(std::string_view ref)
{
    size_t at = ref.rfind("https://", 0) == 0 ? 8 : ref.rfind("http://", 0) == 0 ? 7 : 0;
    if (at == 0) {
        return 0;
    }
    const size_t host = at;
    while (at < ref.size() && (IsUnreserved(ref[at]) && ref[at] != '_' && ref[at] != '~')) {
        ++at;
    }
    if (at == host) {
        return 0;
    }
    if (at < ref.size() && ref[at] == ':') {
        const size_t port = ++at;
        while (at < ref.size() && ref[at] >= '0' && ref[at] <= '9') {
            ++at;
        }
        if (at == port || at - port > 5) {
            return 0;
        }
    }
    return at < ref.size() && ref[at] == '/' ? at : 0;
}

// Resolves a playlist's addresses against its base. The plain ones (such as
// "seg/42.ts", "/live/42.ts" or "http://cdn/live/42.ts" of the first server
// a playlist names) are joined to a prefix worked out once, so a playlist of
// a hundred thousand lines is not a hundred thousand URL parses; the others
// go through the URL parser.
class AddressResolver {
public:
    enum Prefix : uint8_t { kWhole, kDirectory, kOrigin, kServer };

    explicit AddressResolver(const std::string& base)
        : m_base(base), m_prefixes{"", PrefixOf(base, "_"), PrefixOf(base, "/_"), ""}
    {
    }
    const std::vector<std::string>& Prefixes() const { return m_prefixes; }
    // Takes the server of ref's absolute address as the one kServer stands
    // for, when there is none yet; true when it did.
    bool LearnServer(std::string_view ref)
    {
        const size_t length = PlainOriginLength(ref);
        if (!m_server.empty() || length == 0) {
            return false;
        }
        m_server = std::string(ref.substr(0, length));
        m_prefixes[kServer] = PrefixOf(m_base, m_server + "/_");
        return !m_prefixes[kServer].empty();
    }
    // The prefix ref is joined to; kWhole when it needs the URL parser.
    Prefix PrefixFor(std::string_view ref) const
    {
        if (!m_prefixes[kDirectory].empty() && IsPlainPath(ref)) {
            return kDirectory;
        }
        if (!m_prefixes[kOrigin].empty() && ref.size() > 1 && ref[0] == '/' && IsPlainPath(ref.substr(1))) {
            return kOrigin;
        }
        if (!m_prefixes[kServer].empty() && ref.size() > m_server.size() + 1 && ref.rfind(m_server, 0) == 0 &&
            ref[m_server.size()] == '/' && IsPlainPath(ref.substr(m_server.size() + 1))) {
            return kServer;
        }
        return kWhole;
    }
    // What of ref follows its prefix.
    std::string_view TextAfter(Prefix prefix, std::string_view ref) const
    {
        return prefix == kServer ? ref.substr(m_server.size() + 1) : ref;
    }
    // "" when it does not resolve to an http or https address.
    std::string Resolve(std::string_view ref) const
    {
        const Prefix prefix = PrefixFor(ref);
        return prefix == kWhole ? ResolveWhole(ref) : m_prefixes[prefix] + std::string(TextAfter(prefix, ref));
    }
    std::string ResolveWhole(std::string_view ref) const { return ResolveUrl(m_base, std::string(ref)); }

private:
    // What the URL parser makes of probe, less probe's final "_".
    static std::string PrefixOf(const std::string& base, const std::string& probe)
    {
        std::string resolved = ResolveUrl(base, probe);
        const size_t keep = probe[0] == '/' ? 2 : 1;
        if (resolved.size() < keep || resolved.compare(resolved.size() - keep, keep, probe, probe.size() - keep) != 0) {
            return {};
        }
        resolved.resize(resolved.size() - keep);
        return resolved;
    }

    const std::string& m_base;
    std::vector<std::string> m_prefixes;
    std::string m_server;  // as the playlist writes it, without the '/' after it
};

HlsKey KeyOf(const Attributes& attributes, const AddressResolver& resolver)
{
    HlsKey key;
    key.method = AttributeOf(attributes, "METHOD");
    if (key.method.empty()) {
        key.method = "NONE";
    }
    const std::string uri = AttributeOf(attributes, "URI");
    if (!uri.empty()) {
        key.uri = resolver.Resolve(uri);
    }
    key.has_iv = ParseIv(AttributeOf(attributes, "IV"), &key.iv);
    return key;
}

// What the tags before the next URI line say about it.
struct Pending {
    double duration = 0;
    std::string_view range;  // as the tag gave it
    bool discontinuity = false;
    bool variant = false;
    HlsVariant stream;
};

// An upper bound of the segment lines: those that are not tags.
size_t UriLinesIn(std::string_view text)
{
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines += end > at && text[at] != '#' ? 1 : 0;
        at = end + 1;
    }
    return lines;
}

}  // namespace

class HlsPlaylistParser {
public:
    // uri_lines: at least as many as the segments to come.
    HlsPlaylistParser(const std::string& base_url, HlsPlaylist* out, size_t uri_lines)
        : m_resolver(base_url), m_out(out)
    {
        m_out->segments.SetPrefixes(m_resolver.Prefixes());
        m_out->segments.Reserve(uri_lines);
    }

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
                m_out->segments.SetFirstSequence(m_out->media_sequence);
            }
        } else if (Tag(line, "#EXT-X-KEY:")) {
            m_key = m_out->segments.AddKey(KeyOf(ParseAttributes(m_value), m_resolver));
        } else if (Tag(line, "#EXT-X-BYTERANGE:")) {
            m_pending.range = m_value;
        } else if (Tag(line, "#EXT-X-MAP:")) {
            Map(ParseAttributes(m_value));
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

    void Map(const Attributes& attributes)
    {
        HlsMap map;
        map.uri = m_resolver.Resolve(AttributeOf(attributes, "URI"));
        ParseByteRange(AttributeOf(attributes, "BYTERANGE"), -1, &map.range);
        m_map = map.uri.empty() ? 0 : m_out->segments.AddMap(map);
    }

    void Uri(std::string_view line)
    {
        if (m_pending.variant) {
            m_out->is_master = true;
            m_pending.stream.uri = m_resolver.Resolve(line);
            if (!m_pending.stream.uri.empty()) {
                m_out->variants.push_back(m_pending.stream);
            }
        } else {
            Segment(line);
            ++m_count;
        }
        m_pending = Pending{};
    }

    void Segment(std::string_view line)
    {
        if (m_resolver.LearnServer(line)) {
            m_out->segments.SetPrefixes(m_resolver.Prefixes());
        }
        const AddressResolver::Prefix prefix = m_resolver.PrefixFor(line);
        const std::string whole = prefix == AddressResolver::kWhole ? m_resolver.ResolveWhole(line) : std::string();
        const std::string_view text =
            prefix == AddressResolver::kWhole ? std::string_view(whole) : m_resolver.TextAfter(prefix, line);
        if (text.empty()) {
            return;
        }
        HlsSegmentList::Tags tags;
        tags.duration = m_pending.duration;
        tags.discontinuity = m_pending.discontinuity;
        tags.key = m_key;
        tags.map = m_map;
        // A range that does not parse leaves the segment out: the whole resource is not it.
        if (!m_pending.range.empty() && !ParseByteRange(m_pending.range, Follows(prefix, text), &tags.range)) {
            return;
        }
        m_out->segments.Add(m_count, prefix, text, tags);
    }

    // Where a range without an offset begins: the end of the segment before,
    // when that is a range of the same resource; -1 otherwise.
    int64_t Follows(AddressResolver::Prefix prefix, std::string_view text) const
    {
        const HlsSegmentList& list = m_out->segments;
        if (list.empty()) {
            return -1;
        }
        const HlsByteRange& before = list.TagsAt(list.size() - 1).range;
        if (before.offset < 0 || list.UriAt(list.size() - 1) != m_resolver.Prefixes()[prefix] + std::string(text)) {
            return -1;
        }
        return before.offset + before.length;
    }

    AddressResolver m_resolver;
    HlsPlaylist* m_out;
    Pending m_pending;
    uint32_t m_key = 0;  // in the list's keys
    uint32_t m_map = 0;  // in the list's maps; 0: none
    std::string_view m_value;
    int64_t m_count = 0;  // segment lines so far, resolvable or not
};

HlsSegment HlsSegmentList::operator[](size_t i) const
{
    const Entry& entry = m_entries[i];
    const Tags& tags = m_tags[entry.tags];
    HlsSegment segment;
    segment.sequence = m_first_sequence + entry.number;
    segment.duration = tags.duration;
    segment.uri = UriAt(i);
    segment.range = tags.range;
    segment.discontinuity = tags.discontinuity;
    segment.key = m_keys[tags.key];
    segment.map = m_maps[tags.map];
    return segment;
}

std::string HlsSegmentList::UriAt(size_t i) const
{
    const size_t begin = m_entries[i].at;
    const size_t end = i + 1 < m_entries.size() ? m_entries[i + 1].at : m_addresses.size();
    const std::string& prefix = m_prefixes[static_cast<uint8_t>(m_addresses[begin])];
    std::string uri;
    uri.reserve(prefix.size() + end - begin - 1);
    uri += prefix;
    uri.append(m_addresses, begin + 1, end - begin - 1);
    return uri;
}

uint32_t HlsSegmentList::AddKey(const HlsKey& key)
{
    const HlsKey& last = *m_keys.back();
    if (key.method != last.method || key.uri != last.uri || key.has_iv != last.has_iv || key.iv != last.iv) {
        m_keys.push_back(std::make_shared<const HlsKey>(key));
    }
    return static_cast<uint32_t>(m_keys.size() - 1);
}

uint32_t HlsSegmentList::AddMap(const HlsMap& map)
{
    const HlsMap* last = m_maps.back().get();
    if (last == nullptr || map.uri != last->uri || !(map.range == last->range)) {
        m_maps.push_back(std::make_shared<const HlsMap>(map));
    }
    return static_cast<uint32_t>(m_maps.size() - 1);
}

bool HlsSegmentList::Add(int64_t number, uint8_t prefix, std::string_view text, const Tags& tags)
{
    constexpr size_t kMost = std::numeric_limits<uint32_t>::max();
    if (number < 0 || static_cast<uint64_t>(number) > kMost || m_addresses.size() + 1 + text.size() > kMost ||
        m_tags.size() >= kMost) {
        return false;
    }
    if (m_tags.empty() || !(m_tags.back() == tags)) {
        m_tags.push_back(tags);
    }
    m_entries.push_back(Entry{static_cast<uint32_t>(m_addresses.size()), static_cast<uint32_t>(number),
                              static_cast<uint32_t>(m_tags.size() - 1)});
    m_addresses += static_cast<char>(prefix);
    m_addresses += text;
    return true;
}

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
    HlsPlaylistParser parser(base_url, out, UriLinesIn(text));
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

int64_t HlsReloadDelayMs(double target_duration, bool changed)
{
    constexpr double kSoonestMs = 500;
    constexpr double kLatestMs = 30000;
    const double target_ms = (target_duration >= 1 ? std::min(target_duration, kLatestMs) : 1.0) * 1000;
    return static_cast<int64_t>(std::clamp(changed ? target_ms : target_ms / 2, kSoonestMs, kLatestMs));
}
