#pragma once

#include "hls_playlist.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

class WebRecording;

// The HLS side of a web recording: the master playlist's variant, the live
// playlist followed as it slides, each segment fetched once, whole, in
// sequence order, decrypted and written through the recording.
class HlsRecording {
public:
    explicit HlsRecording(WebRecording* recording) : m_recording(*recording) {}

    // Records the playlist text that url gave.
    void Record(const std::string& url, std::string_view text);

private:
    bool LoadMedia(const std::string& url, std::string_view text, HlsPlaylist* playlist, std::string* media_url);
    bool FetchPlaylist(const std::string& url, HlsPlaylist* playlist);
    void FollowLive(const std::string& url, HlsPlaylist playlist, int64_t next);
    // Takes the playlist's segments from *next on; false once the recording is over.
    bool TakeSegments(const HlsPlaylist& playlist, int64_t* next);
    bool TakeSegment(const HlsSegment& segment);
    // A segment not written: its time is missing, and noted with why.
    void LeaveOut(const HlsSegment& segment, const std::string& why);
    enum class KeyFound { kKey, kLeftOut, kOver };
    // The key, fetched once and kept; kLeftOut with *why when it does not
    // come after a few tries (its segment is left out, the recording goes on);
    // kOver when the recording is over.
    KeyFound KeyFor(const HlsKey& key, std::array<uint8_t, 16>* out, std::string* why);
    bool WriteInitSection(const std::string& uri, const HlsByteRange& range);

    WebRecording& m_recording;
    int64_t m_segments_tried = 0;
    std::map<std::string, std::array<uint8_t, 16>> m_keys;
    std::set<std::string> m_failed_keys;  // that did not come after their tries
    std::string m_init_written;  // the init section's address, once written
};
