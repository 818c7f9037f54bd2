/*
 * Finds the first usable stream address in PLS or M3U text and tells an HLS playlist from a plain
 * M3U. FirstStreamOf lets the first non-empty line choose the reader; both readers resolve entries
 * against base_url and pass over those that give nothing. The lines are trimmed views into the
 * caller's text, which must outlive the walk.
 */
#include "stream_list.h"

#include "web_url.h"

#include <cctype>
#include <strings.h>

namespace {

std::string_view Trimmed(std::string_view line)
{
    while (!line.empty() && isspace(static_cast<unsigned char>(line.front()))) {
        line.remove_prefix(1);
    }
    while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) {
        line.remove_suffix(1);
    }
    return line;
}

// Calls take(line) for each trimmed line until it gives false.
template <typename Take>
void ForEachLine(std::string_view text, Take take)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // On a last line without a newline, end is npos and substr takes the rest.
        const std::string_view line = Trimmed(text.substr(0, end));
        if (!take(line) || end == std::string_view::npos) {
            return;
        }
        text.remove_prefix(end + 1);
    }
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    // The length check comes first because a string_view need not end in a null byte.
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// "File7=http://..." gives 7 and the address; false for any other line.
bool PlsEntry(std::string_view line, long* number, std::string_view* address)
{
    if (!StartsWithNoCase(line, "file")) {
        return false;
    }
    const size_t equals = line.find('=');
    // Needs 1 to 8 digits between "file" and "=", so the number fits even a 32-bit long.
    if (equals == std::string_view::npos || equals == 4 || equals > 12) {
        return false;
    }
    long n = 0;
    for (size_t i = 4; i < equals; ++i) {
        if (!isdigit(static_cast<unsigned char>(line[i]))) {
            return false;
        }
        n = n * 10 + (line[i] - '0');
    }
    *number = n;
    *address = Trimmed(line.substr(equals + 1));
    return true;
}

std::string FirstOfPls(std::string_view text, const std::string& base_url)
{
    long best = -1;
    std::string found;
    ForEachLine(text, [&](std::string_view line) {
        long n = 0;
        std::string_view address;
        // The lowest number wins whatever the order: File2 before File1 is taken, then replaced.
        // An address that does not resolve leaves best alone, so a higher entry can still win.
        if (PlsEntry(line, &n, &address) && !address.empty() && (best < 0 || n < best)) {
            const std::string resolved = ResolveUrl(base_url, std::string(address));
            if (!resolved.empty()) {
                best = n;
                found = resolved;
            }
        }
        return true;
    });
    return found;
}

std::string FirstOfM3u(std::string_view text, const std::string& base_url)
{
    std::string found;
    ForEachLine(text, [&](std::string_view line) {
        if (line.empty() || line.front() == '#') {
            return true;
        }
        found = ResolveUrl(base_url, std::string(line));
        // Goes on to the next line while nothing has resolved.
        return found.empty();
    });
    return found;
}

}  // namespace

std::string FirstStreamOf(std::string_view text, const std::string& base_url)
{
    bool is_pls = false;
    ForEachLine(text, [&](std::string_view line) {
        if (line.empty()) {
            return true;
        }
        is_pls = StartsWithNoCase(line, "[playlist]");
        return false;
    });
    return is_pls ? FirstOfPls(text, base_url) : FirstOfM3u(text, base_url);
}

bool IsHlsPlaylist(std::string_view text)
{
    // A UTF-8 byte order mark would otherwise hide the #EXTM3U behind it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    if (text.substr(0, 7) != "#EXTM3U") {
        return false;
    }
    bool hls = false;
    ForEachLine(text, [&](std::string_view line) {
        // A list with only #EXTINF lines stays false; the first #EXT-X- tag ends the walk with
        // true.
        hls = line.substr(0, 7) == "#EXT-X-";
        return !hls;
    });
    return hls;
}
