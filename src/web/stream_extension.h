#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The extension (".aac") a web recording's file is given once its recorder
// knows what the stream holds. Every one it gives is a web one of
// RecordingExtensions(), so each file it names can be opened from the window.

// A stream's: from its content type, else from its address; "" when neither
// names one (the file keeps the name it started with).
std::string StreamExtension(const std::string& mime, const std::string& url);

// An HLS recording's, from its first segment's bytes, else from the segment's
// address, else ".ts".
std::string SegmentExtension(const std::vector<uint8_t>& bytes, const std::string& uri);

// The extension an HLS recording whose segments come after an init section
// (fragmented MP4) is given.
inline constexpr const char* kInitSectionExtension = ".m4a";
