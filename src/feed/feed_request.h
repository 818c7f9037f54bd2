#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// The request parsing of the feed server: pure functions of the request's
// own texts, so that they can be tested and fuzzed without a server.

// What a path below the server's root asks for.
enum class FeedRoute {
    kNotFound,      // no such address below a right key
    kWrongKey,      // no key, or another one: answered as kNotFound, and counted
    kPage,          // /KEY/
    kAllFeed,       // /KEY/feed.xml
    kScheduleFeed,  // /KEY/feed/ID.xml, name: the schedule's id
    kRecordFeed,    // /KEY/feed/record.xml
    kFile,          // /KEY/files/HISTORYID.EXT, name: the history id, extension: ".EXT"
    kIcon,          // /KEY/icon.png
};

struct FeedTarget {
    FeedRoute route = FeedRoute::kNotFound;
    std::string name;
    std::string extension;
};

// Where path (as the server received it, already unescaped) leads, under key.
// Only the addresses above are anything; every other path, one with "..",
// "//", a query the server left in, or bytes of no address, is kNotFound.
FeedTarget RouteFeedPath(std::string_view path, const std::string& key);

// The MIME type of a recording's file by its extension (".mp3"); null for an
// extension the feed does not serve.
const char* FeedMimeType(std::string_view extension);

// What a Range header asks of a file of size bytes.
struct ByteRange {
    enum class Kind { kWhole, kPart, kOutside } kind = Kind::kWhole;
    int64_t first = 0;  // kPart: the first and the last byte, both inside the file
    int64_t last = 0;
};

// One range ("bytes=A-B", "bytes=A-", "bytes=-N"): kPart, clamped to the
// file; a range that starts at or past the end, or of no bytes: kOutside.
// No header, a malformed one or one of several ranges: kWhole.
ByteRange ParseRangeHeader(const char* header, int64_t size);

// Whether a request with these If-None-Match and If-Modified-Since headers
// (null: absent) already holds the file of this ETag and modification time.
// If-None-Match, when present, decides alone.
bool RequestHasFile(const char* if_none_match, const char* if_modified_since, const std::string& etag, time_t mtime);

// t as an HTTP date: "Sat, 26 Dec 2026 02:20:41 GMT".
std::string HttpDate(time_t t);

// The scheme and authority of the absolute addresses in an answer: the
// request's Host when it is a plain host[:port], else fallback ("HOST:PORT");
// https when a proxy in front says so with X-Forwarded-Proto.
std::string RequestBaseUrl(const char* host, const char* forwarded_proto, const std::string& fallback);
