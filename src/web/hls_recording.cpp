/*
 * Records an HLS stream by fetching its segments in sequence order, decrypting them when needed
 * and writing them to the output of m_recording, which also takes the notes and failures. Record
 * settles on a media playlist, through a master's variant if need be, takes what it lists, and
 * keeps reloading a live one. The number in next carries the position from one load to the
 * following, so segments listed again are skipped. A segment that merely could not be had becomes
 * a gap and counts as handled.
 */
#include "hls_recording.h"

#include "hls_cipher.h"
#include "stream_extension.h"
#include "web_recording.h"
#include "web_url.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/stop_signal.h"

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

// A key that does not come is asked for this often before its segment is left out.
constexpr int kKeyTries = 3;

// Zero for lengths that are negative, not a number or at least 1e9 s, which keeps the product far
// inside int64_t; 6.5 gives 6500.
int64_t Milliseconds(double seconds)
{
    return seconds > 0 && seconds < 1e9 ? static_cast<int64_t>(seconds * 1000) : 0;
}

// The format may hold at most two conversions, both %lld to match the casts; text beyond 159
// characters is cut off.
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

// On success playlist is a media playlist and media_url the address to reload it from: url itself
// or the chosen variant's. Each false return has already reported its failure through Fail.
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
    // Parsing the fetched text clears *playlist, and variant points into it, so its address and
    // bandwidth are read beforehand; variant must not be used from here on.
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

// A failure is only noted as a cause, since the callers differ: LoadMedia gives up with it,
// FollowLive logs it and tries again later.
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
        // Taken before the fetch, so the time spent loading and taking segments counts towards the
        // next wait: with a target of 6 s and 4 s of fetching, 2 s are left.
        loaded_ms = m_recording.Clock().BootTimeMs();
        HlsPlaylist fresh;
        if (!FetchPlaylist(url, &fresh) || fresh.segments.empty()) {
            Diagnose(m_recording.Sink(), DiagnosticKind::kError, "%s", m_recording.LastCause().c_str());
            // A failed or empty load keeps the old playlist and next, so the position is not lost,
            // and asks for the shorter delay.
            changed = false;
            continue;
        }
        // After 100 to 105, a list of 0 to 3 has its newest below 100, so next drops to 3 and
        // recording resumes there. With next left at 106, TakeSegments would skip everything until
        // the numbers caught up.
        if (fresh.segments.back().sequence < playlist.segments.front().sequence) {
            // Numbered from lower down than anything listed before: the server started again.
            next = fresh.segments.back().sequence;
            m_recording.Note(Numbered("the playlist's numbers started again at %lld", next));
        }
        playlist = std::move(fresh);
        changed = playlist.segments.back().sequence != newest;
        newest = playlist.segments.back().sequence;
        unchanged = changed ? 0 : unchanged + 1;
        // Equality, so that each standstill is noted once; a new segment sets the count back to 0.
        if (unchanged == kUnchangedReloadsNoted) {
            m_recording.Note(Numbered("the playlist stopped changing at segment %lld", newest));
        }
        if (!TakeSegments(playlist, &next) || playlist.ended) {
            return;
        }
    }
}

// Moves *next past each segment handled, written or left out, so the following load goes on from
// there. False means stop recording.
bool HlsRecording::TakeSegments(const HlsPlaylist& playlist, int64_t* next)
{
    for (const HlsSegment& segment : playlist.segments) {
        if (segment.sequence < *next) {
            continue;
        }
        if (m_recording.Over()) {
            return false;
        }
        // Nothing can be missing before the first attempt. With *next at 12 and 15 listed, the
        // note reads "segments 12 to 14 missing".
        if (m_segments_tried > 0 && segment.sequence > *next) {
            // Segments the playlist stopped listing before they were taken: a note. Their time is
            // not counted as missing, since their lengths were never listed and the recording's own
            // time may well be whole (the server moved on while earlier segments were fetched).
            const int64_t count = segment.sequence - *next;
            m_recording.Note(count == 1 ? Numbered("segment %lld missing", *next)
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

// True lets the caller go on, also when the segment was left out; false ends the recording.
bool HlsRecording::TakeSegment(const HlsSegment& segment)
{
    // Counted before anything can fail, so that after a first segment is left out, later gaps and
    // discontinuities are still noted.
    ++m_segments_tried;
    const bool encrypted = segment.key->method != "NONE";
    if (encrypted && segment.key->method != "AES-128") {
        m_recording.Fail("AES method " + segment.key->method + " is not supported (" + HostOf(segment.uri) + ")");
        return false;
    }
    std::array<uint8_t, 16> key{};
    if (encrypted) {
        std::string why;
        const KeyFound found = KeyFor(*segment.key, &key, &why);
        if (found == KeyFound::kLeftOut) {
            LeaveOut(segment, why);
        }
        if (found != KeyFound::kKey) {
            return found == KeyFound::kLeftOut;
        }
    }
    // The init section has to precede the media that depends on it. Coming after the key, it is
    // not fetched for a segment that has to be left out for want of one.
    if (segment.map != nullptr && m_init_written.empty() && !WriteInitSection(segment.map->uri, segment.map->range)) {
        return false;
    }
    std::vector<uint8_t> body;
    const int64_t most = m_recording.Options().max_segment_bytes;
    const TransferResult result = m_recording.Fetch(segment.uri, most, &body, segment.range);
    switch (result.end) {
    case TransferEnd::kDone:
        break;
    // Too large a segment ends the recording, unlike the failures under default, which cost only
    // that segment.
    case TransferEnd::kTooLarge:
        m_recording.Fail("segment larger than " + SizeText(most) + " (" + HostOf(segment.uri) + ")");
        return false;
    case TransferEnd::kStopped:
    case TransferEnd::kTimeUp:
        return false;  // not finished within the grace: left out
    default:
        m_recording.NoteCause(HttpTransfer::Describe(result, segment.uri));
        LeaveOut(segment, m_recording.LastCause());
        return true;
    }
    // A wrong key usually shows only as bad padding here. DecryptAes128 may have overwritten part
    // of body by then, so none of it is written.
    if (encrypted && !DecryptAes128(key, segment.key->has_iv ? segment.key->iv : SequenceIv(segment.sequence), &body)) {
        LeaveOut(segment, "it does not decrypt");
        return true;
    }
    m_recording.Output().ChooseExtension(SegmentExtension(body, segment.uri));
    m_recording.MediaCame();
    return m_recording.Output().Write(body.data(), body.size(), true);
}

void HlsRecording::LeaveOut(const HlsSegment& segment, const std::string& why)
{
    m_recording.NoteGap(Milliseconds(segment.duration), Numbered("segment %lld left out: ", segment.sequence) + why);
}

// Answers from m_keys when the address has given a key before, otherwise fetches it. kLeftOut sets
// *why and costs one segment; kOver ends the recording.
HlsRecording::KeyFound HlsRecording::KeyFor(const HlsKey& key, std::array<uint8_t, 16>* out, std::string* why)
{
    const auto known = m_keys.find(key.uri);
    if (known != m_keys.end()) {
        *out = known->second;
        return KeyFound::kKey;
    }
    if (key.uri.empty()) {
        m_recording.Fail("AES-128 key without an address");
        return KeyFound::kOver;
    }
    // A key that failed its tries before is asked for once per segment: it may come back.
    const int tries = m_failed_keys.count(key.uri) != 0 ? 1 : kKeyTries;
    int64_t pause_ms = m_recording.Options().retry_ms;
    for (int tried = 0; tried < tries; ++tried) {
        if (tried > 0) {
            m_recording.WaitMs(pause_ms);
            // With retry_ms at 1000, three tries wait 1000 and then 2000 ms.
            pause_ms *= 2;
        }
        if (m_recording.Over()) {
            return KeyFound::kOver;
        }
        std::vector<uint8_t> body;
        // A little more than a key, so that a wrong one is seen as such.
        const TransferResult result = m_recording.Fetch(key.uri, 4 * kKeySize, &body);
        if (result.end == TransferEnd::kStopped || result.end == TransferEnd::kTimeUp) {
            return KeyFound::kOver;
        }
        // Only exactly 16 bytes count as a key. The limit of 64 lets a 20-byte answer arrive whole
        // and be reported as "key of 20 bytes".
        if (result.end == TransferEnd::kDone && body.size() == kKeySize) {
            std::copy(body.begin(), body.end(), out->begin());
            m_keys[key.uri] = *out;
            return KeyFound::kKey;
        }
        *why = result.end != TransferEnd::kDone
                   ? "key: " + HttpTransfer::Describe(result, key.uri)
                   : Numbered("key of %lld bytes (", static_cast<int64_t>(body.size())) + HostOf(key.uri) + ")";
        Diagnose(m_recording.Sink(), DiagnosticKind::kError, "%s", why->c_str());
    }
    // Reached only when all tries failed; a stop returns earlier and leaves no mark. Once a later
    // try succeeds, m_keys answers before this set is looked at.
    m_failed_keys.insert(key.uri);
    return KeyFound::kLeftOut;
}

// A stop or the time limit returns false without Fail, while other fetch failures end the
// recording with a message.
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
