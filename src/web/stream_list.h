#pragma once

#include <string>
#include <string_view>

// The first stream of a station's .pls or plain .m3u file, resolved against
// the address the file came from; "" when the file names none. In a .pls the
// entry with the lowest number is the first ("File1=..."); in an .m3u the
// first line that is not a comment.
std::string FirstStreamOf(std::string_view text, const std::string& base_url);

// True when text is an HLS playlist (#EXTM3U with HLS tags), not a plain .m3u.
bool IsHlsPlaylist(std::string_view text);
