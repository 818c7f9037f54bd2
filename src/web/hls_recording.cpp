#include "hls_recording.h"

#include "clock.h"
#include "diagnostics.h"
#include "hls_cipher.h"
#include "stream_extension.h"
#include "stop_signal.h"
#include "web_recording.h"
#include "web_url.h"

#include <algorithm>

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr size_t kKeySize = 16;
// Reload times of a live playlist that did not change, before it is noted.
constexpr int kUnchangedReloadsNoted = 6;

std::string SizeText(int64_t bytes)
{
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

std::string Numbered(const char* format, int64_t a, int64_t b = 0)
{
    char line[160];
    snprintf(line, sizeof line, format, static_cast<long long>(a), static_cast<long long>(b));
    return line;
}

}  // namespace

void HlsRecording::Record(const std::string& url, std::string_view text)
{
    HlsPlaylist playlist;
    std::string media_url;
    if (!LoadMedia(url, text, &playlist, &media_url)) {
        return;
    }
    if (playlist.segments.empty()) {
        m_recording.Fail("playlist without segments (" + HostOf(media_url) + ")");
        return;
    }
    // A recording starts now: a live one at the newest segment, an on-demand one at its beginning.
    int64_t next = playlist.ended ? playlist.segments.front().sequence : playlist.segments.back().sequence;
    if (TakeSegments(playlist, &next) && !playlist.ended) {
        FollowLive(media_url, std::move(playlist), next);
    }
}

bool HlsRecording::LoadMedia(const std::string& url, std::string_view text, HlsPlaylist* playlist,
                             std::string* media_url)
{
    std::string why;
    if (!ParseHlsPlaylist(text, url, playlist, &why)) {
        m_recording.Fail(why + " (" + HostOf(url) + ")");
        return false;
    }
    *media_url = url;
    if (!playlist->is_master) {
        return true;
    }
    const HlsVariant* variant = PickAudioVariant(*playlist);
    if (variant == nullptr) {
        m_recording.Fail("no variant with audio (" + HostOf(url) + ")");
        return false;
    }
    *media_url = variant->uri;
    Diagnose(m_recording.Sink(), DiagnosticKind::kProgress, "[HLS] variant of %lld bit/s",
             static_cast<long long>(variant->bandwidth));
    if (!FetchPlaylist(*media_url, playlist)) {
        m_recording.Fail(m_recording.LastCause());
        return false;
    }
    if (playlist->is_master) {
        m_recording.Fail("a variant that is a master playlist (" + HostOf(*media_url) + ")");
        return false;
    }
    return true;
}

bool HlsRecording::FetchPlaylist(const std::string& url, HlsPlaylist* playlist)
{
    std::vector<uint8_t> body;
    const TransferResult result = m_recording.Fetch(url, m_recording.Options().max_playlist_bytes, &body);
    std::string why;
    if (result.end != TransferEnd::kDone) {
        m_recording.NoteCause(HttpTransfer::Describe(result, url));
        return false;
    }
    if (!ParseHlsPlaylist(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                          result.head.url, playlist, &why)) {
        m_recording.NoteCause(why + " (" + HostOf(url) + ")");
        return false;
    }
    return true;
}

void HlsRecording::FollowLive(const std::string& url, HlsPlaylist playlist, int64_t next)
{
    int64_t newest = playlist.segments.back().sequence;
    bool changed = true;
    int unchanged = 0;
    int64_t loaded_ms = m_recording.Clock().BootTimeMs();
    while (!m_recording.Over()) {
        // Reloaded after a target duration, after half of one when it did not change.
        m_recording.WaitMs(loaded_ms + HlsReloadDelayMs(playlist.target_duration, changed) -
                           m_recording.Clock().BootTimeMs());
        if (m_recording.Over()) {
            return;
        }
        loaded_ms = m_recording.Clock().BootTimeMs();
        HlsPlaylist fresh;
        if (!FetchPlaylist(url, &fresh) || fresh.segments.empty()) {
            Diagnose(m_recording.Sink(), DiagnosticKind::kError, "%s", m_recording.LastCause().c_str());
            changed = false;
            continue;
        }
        if (fresh.segments.back().sequence < playlist.segments.front().sequence) {
            // Numbered from lower down than anything listed before: the server started again.
            next = fresh.segments.back().sequence;
            m_recording.Note(Numbered("the playlist's numbers started again at %lld", next));
        }
        playlist = std::move(fresh);
        changed = playlist.segments.back().sequence != newest;
        newest = playlist.segments.back().sequence;
        unchanged = changed ? 0 : unchanged + 1;
        if (unchanged == kUnchangedReloadsNoted) {
            m_recording.Note(Numbered("the playlist stopped changing at segment %lld", newest));
        }
        if (!TakeSegments(playlist, &next) || playlist.ended) {
            return;
        }
    }
}

bool HlsRecording::TakeSegments(const HlsPlaylist& playlist, int64_t* next)
{
    for (const HlsSegment& segment : playlist.segments) {
        if (segment.sequence < *next) {
            continue;
        }
        if (m_recording.Over()) {
            return false;
        }
        if (m_segments_tried > 0 && segment.sequence > *next) {
            m_recording.Note(segment.sequence - *next == 1
                     ? Numbered("segment %lld missing", *next)
                     : Numbered("segments %lld to %lld missing", *next, segment.sequence - 1));
        }
        if (m_segments_tried > 0 && segment.discontinuity) {
            m_recording.Note(Numbered("discontinuity at segment %lld", segment.sequence));
        }
        if (!TakeSegment(segment)) {
            return false;
        }
        *next = segment.sequence + 1;
    }
    return true;
}

bool HlsRecording::TakeSegment(const HlsSegment& segment)
{
    ++m_segments_tried;
    const bool encrypted = segment.key->method != "NONE";
    if (encrypted && segment.key->method != "AES-128") {
        m_recording.Fail("AES method " + segment.key->method + " is not supported (" + HostOf(segment.uri) + ")");
        return false;
    }
    std::array<uint8_t, 16> key{};
    if (encrypted && !KeyFor(*segment.key, &key)) {
        return false;
    }
    if (segment.map != nullptr && m_init_written.empty() && !WriteInitSection(segment.map->uri, segment.map->range)) {
        return false;
    }
    std::vector<uint8_t> body;
    const int64_t most = m_recording.Options().max_segment_bytes;
    const TransferResult result = m_recording.Fetch(segment.uri, most, &body, segment.range);
    switch (result.end) {
    case TransferEnd::kDone:
        break;
    case TransferEnd::kTooLarge:
        m_recording.Fail("segment larger than " + SizeText(most) + " (" + HostOf(segment.uri) + ")");
        return false;
    case TransferEnd::kStopped:
    case TransferEnd::kTimeUp:
        return false;  // not finished within the grace: left out
    default:
        m_recording.NoteCause(HttpTransfer::Describe(result, segment.uri));
        m_recording.Note(Numbered("segment %lld left out: ", segment.sequence) + m_recording.LastCause());
        return true;
    }
    if (encrypted && !DecryptAes128(key, segment.key->has_iv ? segment.key->iv : SequenceIv(segment.sequence), &body)) {
        m_recording.Note(Numbered("segment %lld left out: it does not decrypt", segment.sequence));
        return true;
    }
    m_recording.Output().ChooseExtension(SegmentExtension(body, segment.uri));
    return m_recording.Output().Write(body.data(), body.size(), true);
}

bool HlsRecording::KeyFor(const HlsKey& key, std::array<uint8_t, 16>* out)
{
    const auto known = m_keys.find(key.uri);
    if (known != m_keys.end()) {
        *out = known->second;
        return true;
    }
    if (key.uri.empty()) {
        m_recording.Fail("AES-128 key without an address");
        return false;
    }
    std::vector<uint8_t> body;
    // A little more than a key, so that a wrong one is seen as such.
    const TransferResult result = m_recording.Fetch(key.uri, 4 * kKeySize, &body);
    if (result.end != TransferEnd::kDone || body.size() != kKeySize) {
        m_recording.Fail(result.end != TransferEnd::kDone
                 ? "key: " + HttpTransfer::Describe(result, key.uri)
                 : Numbered("key of %lld bytes (", static_cast<int64_t>(body.size())) + HostOf(key.uri) + ")");
        return false;
    }
    std::copy(body.begin(), body.end(), out->begin());
    m_keys[key.uri] = *out;
    return true;
}

bool HlsRecording::WriteInitSection(const std::string& uri, const HlsByteRange& range)
{
    std::vector<uint8_t> body;
    const TransferResult result = m_recording.Fetch(uri, m_recording.Options().max_segment_bytes, &body, range);
    if (result.end != TransferEnd::kDone) {
        if (result.end != TransferEnd::kStopped && result.end != TransferEnd::kTimeUp) {
            m_recording.Fail("init section: " + HttpTransfer::Describe(result, uri));
        }
        return false;
    }
    m_recording.Output().ChooseExtension(kInitSectionExtension);
    m_init_written = uri;
    return m_recording.Output().Write(body.data(), body.size(), false);
}
