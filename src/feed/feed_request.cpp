#include "feed_request.h"

#include "feed_key.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

struct MimeRow {
    const char* extension;
    const char* mime;
};

constexpr MimeRow kMimeTypes[] = {
    {".mp3", "audio/mpeg"}, {".aac", "audio/aac"},  {".m4a", "audio/mp4"},       {".ogg", "audio/ogg"},
    {".opus", "audio/ogg"}, {".ts", "video/mp2t"}, {".asf", "video/x-ms-asf"},
};

constexpr size_t kMostIdLength = 64;
constexpr size_t kMostScheduleDigits = 6;

bool AllOf(std::string_view text, const char* allowed)
{
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

constexpr const char* kDigits = "0123456789";

// A history id as the program makes them: digits and dashes.
bool IsHistoryId(std::string_view text)
{
    return text.size() <= kMostIdLength && AllOf(text, "0123456789-");
}

bool IsScheduleId(std::string_view text)
{
    return text.size() <= kMostScheduleDigits && AllOf(text, kDigits) && text[0] != '0';
}

// "ID.EXT" as the file route names a recording.
FeedTarget FileTarget(std::string_view name)
{
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    const std::string_view id = name.substr(0, dot);
    const std::string_view extension = name.substr(dot);
    if (!IsHistoryId(id) || FeedMimeType(extension) == nullptr) {
        return {};
    }
    return {FeedRoute::kFile, std::string(id), std::string(extension)};
}

FeedTarget RouteBelowKey(std::string_view rest)
{
    if (rest.empty()) {
        return {FeedRoute::kPage, "", ""};
    }
    if (rest == "feed.xml") {
        return {FeedRoute::kAllFeed, "", ""};
    }
    if (rest == "icon.png") {
        return {FeedRoute::kIcon, "", ""};
    }
    if (rest == "feed/record.xml") {
        return {FeedRoute::kRecordFeed, "", ""};
    }
    constexpr std::string_view kFeeds = "feed/";
    constexpr std::string_view kXml = ".xml";
    if (rest.starts_with(kFeeds) && rest.ends_with(kXml) && rest.size() > kFeeds.size() + kXml.size()) {
        const std::string_view id = rest.substr(kFeeds.size(), rest.size() - kFeeds.size() - kXml.size());
        return IsScheduleId(id) ? FeedTarget{FeedRoute::kScheduleFeed, std::string(id), ""} : FeedTarget{};
    }
    constexpr std::string_view kFiles = "files/";
    if (rest.starts_with(kFiles)) {
        return FileTarget(rest.substr(kFiles.size()));
    }
    return {};
}

bool ParseNumber(std::string_view text, int64_t* value)
{
    if (!AllOf(text, kDigits) || text.size() > 18) {
        return false;
    }
    *value = 0;
    for (const char c : text) {
        *value = *value * 10 + (c - '0');
    }
    return true;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The entity tags of an If-None-Match list, weak ones as their strong form.
std::vector<std::string_view> EntityTags(std::string_view list)
{
    std::vector<std::string_view> tags;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view tag = Trimmed(list.substr(0, comma));
        if (tag.starts_with("W/")) {
            tag.remove_prefix(2);
        }
        tags.push_back(tag);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return tags;
}

// HTTP's names, whatever the locale.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// An IMF-fixdate, "Sat, 26 Dec 2026 02:20:41 GMT", the one form HTTP sends now.
bool ParseHttpDate(const char* text, time_t* t)
{
    struct tm when {};
    char month[4] = {};
    int used = 0;
    if (sscanf(text, "%*3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", &when.tm_mday, month, &when.tm_year,
               &when.tm_hour, &when.tm_min, &when.tm_sec, &used) != 6 ||
        used == 0 || text[used] != '\0') {
        return false;
    }
    when.tm_mon = -1;
    for (int i = 0; i < 12; ++i) {
        if (strcmp(month, kMonths[i]) == 0) {
            when.tm_mon = i;
        }
    }
    when.tm_year -= 1900;
    *t = timegm(&when);
    return when.tm_mon >= 0 && *t != static_cast<time_t>(-1);
}

bool IsPlainHost(std::string_view host)
{
    if (host.empty() || host.size() > 255) {
        return false;
    }
    std::string_view name = host;
    std::string_view port;
    if (host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos || !AllOf(host.substr(1, close - 1), "0123456789abcdefABCDEF:.")) {
            return false;
        }
        name = host.substr(0, close + 1);
        port = host.substr(close + 1);
    } else {
        const size_t colon = host.find(':');
        name = host.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
        if (!AllOf(name, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")) {
            return false;
        }
    }
    return port.empty() || (port[0] == ':' && port.size() <= 6 && AllOf(port.substr(1), kDigits));
}

}  // namespace

FeedTarget RouteFeedPath(std::string_view path, const std::string& key)
{
    if (!path.starts_with('/')) {
        return {FeedRoute::kWrongKey, "", ""};
    }
    path.remove_prefix(1);
    const size_t slash = path.find('/');
    if (!IsFeedKey(std::string(path.substr(0, slash)), key)) {
        return {FeedRoute::kWrongKey, "", ""};
    }
    if (slash == std::string_view::npos) {
        return {};
    }
    return RouteBelowKey(path.substr(slash + 1));
}

const char* FeedMimeType(std::string_view extension)
{
    for (const MimeRow& row : kMimeTypes) {
        if (extension == row.extension) {
            return row.mime;
        }
    }
    return nullptr;
}

ByteRange ParseRangeHeader(const char* header, int64_t size)
{
    ByteRange whole;
    constexpr std::string_view kUnit = "bytes=";
    const std::string_view text = header != nullptr ? Trimmed(header) : std::string_view();
    if (!text.starts_with(kUnit)) {
        return whole;
    }
    const std::string_view range = Trimmed(text.substr(kUnit.size()));
    const size_t dash = range.find('-');
    if (dash == std::string_view::npos || range.find(',') != std::string_view::npos) {
        return whole;
    }
    const std::string_view from = Trimmed(range.substr(0, dash));
    const std::string_view to = Trimmed(range.substr(dash + 1));
    int64_t first = 0;
    int64_t last = 0;
    if (from.empty()) {
        if (!ParseNumber(to, &last)) {
            return whole;
        }
        if (last == 0 || size == 0) {
            return {ByteRange::Kind::kOutside, 0, 0};
        }
        return {ByteRange::Kind::kPart, last >= size ? 0 : size - last, size - 1};
    }
    if (!ParseNumber(from, &first) || (!to.empty() && (!ParseNumber(to, &last) || last < first))) {
        return whole;
    }
    if (first >= size) {
        return {ByteRange::Kind::kOutside, 0, 0};
    }
    return {ByteRange::Kind::kPart, first, to.empty() || last >= size ? size - 1 : last};
}

bool RequestHasFile(const char* if_none_match, const char* if_modified_since, const std::string& etag, time_t mtime)
{
    if (if_none_match != nullptr) {
        for (const std::string_view tag : EntityTags(if_none_match)) {
            if (tag == "*" || tag == etag) {
                return true;
            }
        }
        return false;
    }
    time_t since = 0;
    return if_modified_since != nullptr && ParseHttpDate(if_modified_since, &since) && mtime <= since;
}

std::string HttpDate(time_t t)
{
    struct tm when {};
    char text[64] = {};
    if (gmtime_r(&t, &when) == nullptr) {
        return "";
    }
    snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[when.tm_wday], when.tm_mday,
             kMonths[when.tm_mon], when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec);
    return text;
}

std::string RequestBaseUrl(const char* host, const char* forwarded_proto, const std::string& fallback)
{
    const std::string_view proto = forwarded_proto != nullptr ? Trimmed(forwarded_proto) : std::string_view();
    const bool https = proto.size() == 5 && strncasecmp(proto.data(), "https", 5) == 0;
    const std::string authority = host != nullptr && IsPlainHost(host) ? std::string(host) : fallback;
    return (https ? "https://" : "http://") + authority;
}
