// The feed server's own request parsing: routes under the key, the Range
// header, conditional requests and the address the answers use.

#include "feed_request.h"

#include <gtest/gtest.h>

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";

struct RouteCase {
    std::string path;
    FeedRoute route;
    std::string name;
    std::string extension;
};

TEST(FeedRequest, PathsLeadOnlyToTheAddressesBelowTheKey)
{
    const std::string k = "/" + kKey;
    const RouteCase cases[] = {
        {k + "/", FeedRoute::kPage, "", ""},
        {k + "/feed.xml", FeedRoute::kAllFeed, "", ""},
        {k + "/feed/3.xml", FeedRoute::kScheduleFeed, "3", ""},
        {k + "/feed/record.xml", FeedRoute::kRecordFeed, "", ""},
        {k + "/files/1766700000-42-1.mp3", FeedRoute::kFile, "1766700000-42-1", ".mp3"},
        {k + "/files/1-2-3.opus", FeedRoute::kFile, "1-2-3", ".opus"},
        {k + "/icon.png", FeedRoute::kIcon, "", ""},
        // a wrong or missing key, whatever follows
        {"/", FeedRoute::kWrongKey, "", ""},
        {"", FeedRoute::kWrongKey, "", ""},
        {"/feed.xml", FeedRoute::kWrongKey, "", ""},
        {"/" + kKey.substr(0, 31) + "/feed.xml", FeedRoute::kWrongKey, "", ""},
        {"/" + kKey + "0/feed.xml", FeedRoute::kWrongKey, "", ""},
        {"/0123456789ABCDEF0123456789ABCDEF/", FeedRoute::kWrongKey, "", ""},
        {"//" + kKey + "/feed.xml", FeedRoute::kWrongKey, "", ""},
        {"/../" + kKey + "/feed.xml", FeedRoute::kWrongKey, "", ""},
        // the right key, and no address of ours
        {k, FeedRoute::kNotFound, "", ""},
        {k + "//feed.xml", FeedRoute::kNotFound, "", ""},
        {k + "/files/", FeedRoute::kNotFound, "", ""},
        {k + "/files/../MmsScheduler.conf", FeedRoute::kNotFound, "", ""},
        {k + "/files/../../etc/passwd", FeedRoute::kNotFound, "", ""},
        {k + "/files/1-2-3.mp3/", FeedRoute::kNotFound, "", ""},
        {k + "/files/1-2-3.exe", FeedRoute::kNotFound, "", ""},
        {k + "/files/1-2-3.mp3.mp3", FeedRoute::kNotFound, "", ""},
        {k + "/files/.mp3", FeedRoute::kNotFound, "", ""},
        {k + "/files/a.mp3", FeedRoute::kNotFound, "", ""},
        {k + "/files/1-2-3", FeedRoute::kNotFound, "", ""},
        {k + "/files/" + std::string(65, '1') + ".mp3", FeedRoute::kNotFound, "", ""},
        {k + "/feed/0.xml", FeedRoute::kNotFound, "", ""},
        {k + "/feed/01.xml", FeedRoute::kNotFound, "", ""},
        {k + "/feed/1234567.xml", FeedRoute::kNotFound, "", ""},
        {k + "/feed/.xml", FeedRoute::kNotFound, "", ""},
        {k + "/feed/-1.xml", FeedRoute::kNotFound, "", ""},
        {k + "/feed/../feed.xml", FeedRoute::kNotFound, "", ""},
        {k + "/feed.xml/", FeedRoute::kNotFound, "", ""},
        {k + "/MmsScheduler.history", FeedRoute::kNotFound, "", ""},
        {k + "/MmsScheduler.feedkey", FeedRoute::kNotFound, "", ""},
        {k + std::string("/files/1-2-3.mp3\0.x", 19), FeedRoute::kNotFound, "", ""},
    };
    for (const RouteCase& c : cases) {
        const FeedTarget t = RouteFeedPath(c.path, kKey);
        EXPECT_EQ(t.route, c.route) << c.path;
        EXPECT_EQ(t.name, c.name) << c.path;
        EXPECT_EQ(t.extension, c.extension) << c.path;
    }
}

TEST(FeedRequest, NoKeyOpensAnything)
{
    for (const std::string key : {"", "short"}) {
        EXPECT_EQ(RouteFeedPath("/" + key + "/feed.xml", key).route, FeedRoute::kWrongKey) << key;
        EXPECT_EQ(RouteFeedPath("//feed.xml", key).route, FeedRoute::kWrongKey) << key;
    }
}

TEST(FeedRequest, MimeTypesFollowTheExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {".mp3", "audio/mpeg"}, {".aac", "audio/aac"},  {".m4a", "audio/mp4"},       {".ogg", "audio/ogg"},
        {".opus", "audio/ogg"}, {".ts", "video/mp2t"}, {".asf", "video/x-ms-asf"},
    };
    for (const auto& [extension, mime] : cases) {
        ASSERT_NE(FeedMimeType(extension), nullptr) << extension;
        EXPECT_STREQ(FeedMimeType(extension), mime) << extension;
    }
    for (const char* other : {"", ".", ".MP3", ".m3u8", ".wma", "mp3", ".mp3 "}) {
        EXPECT_EQ(FeedMimeType(other), nullptr) << other;
    }
}

struct RangeCase {
    const char* header;
    int64_t size;
    ByteRange::Kind kind;
    int64_t first;
    int64_t last;
};

TEST(FeedRequest, OneRangeIsAPartAndAnythingElseTheWholeFile)
{
    using K = ByteRange::Kind;
    const RangeCase cases[] = {
        {nullptr, 1000, K::kWhole, 0, 0},
        {"bytes=0-499", 1000, K::kPart, 0, 499},
        {"bytes=500-", 1000, K::kPart, 500, 999},
        {"bytes=500-5000", 1000, K::kPart, 500, 999},
        {"bytes=999-999", 1000, K::kPart, 999, 999},
        {"bytes=-200", 1000, K::kPart, 800, 999},
        {"bytes=-5000", 1000, K::kPart, 0, 999},
        {" bytes=10-20 ", 1000, K::kPart, 10, 20},
        {"bytes= 10 - 20", 1000, K::kPart, 10, 20},
        // outside the file: 416
        {"bytes=1000-", 1000, K::kOutside, 0, 0},
        {"bytes=1000-2000", 1000, K::kOutside, 0, 0},
        {"bytes=-0", 1000, K::kOutside, 0, 0},
        {"bytes=0-", 0, K::kOutside, 0, 0},
        {"bytes=-10", 0, K::kOutside, 0, 0},
        // malformed or several ranges: the whole file
        {"", 1000, K::kWhole, 0, 0},
        {"bytes=", 1000, K::kWhole, 0, 0},
        {"bytes=-", 1000, K::kWhole, 0, 0},
        {"bytes=20-10", 1000, K::kWhole, 0, 0},
        {"bytes=0-1,5-6", 1000, K::kWhole, 0, 0},
        {"bytes=0-1,", 1000, K::kWhole, 0, 0},
        {"items=0-10", 1000, K::kWhole, 0, 0},
        {"Bytes=0-10", 1000, K::kWhole, 0, 0},
        {"bytes=a-10", 1000, K::kWhole, 0, 0},
        {"bytes=+5-10", 1000, K::kWhole, 0, 0},
        {"bytes=0x10-20", 1000, K::kWhole, 0, 0},
        {"bytes=1-2-3", 1000, K::kWhole, 0, 0},
        {"bytes=99999999999999999999-", 1000, K::kWhole, 0, 0},
        {"bytes=--5", 1000, K::kWhole, 0, 0},
    };
    for (const RangeCase& c : cases) {
        const ByteRange r = ParseRangeHeader(c.header, c.size);
        const std::string shown = c.header != nullptr ? c.header : "(none)";
        EXPECT_EQ(r.kind, c.kind) << shown;
        if (c.kind == K::kPart) {
            EXPECT_EQ(r.first, c.first) << shown;
            EXPECT_EQ(r.last, c.last) << shown;
        }
    }
}

struct ConditionalCase {
    const char* if_none_match;
    const char* if_modified_since;
    bool has_file;
};

TEST(FeedRequest, AConditionalRequestHoldsTheFileByItsTagOrDate)
{
    const std::string etag = "\"1-2-3-4\"";
    const time_t mtime = 1798243200;  // Sat, 26 Dec 2026 00:00:00 GMT
    const ConditionalCase cases[] = {
        {nullptr, nullptr, false},
        {"\"1-2-3-4\"", nullptr, true},
        {"W/\"1-2-3-4\"", nullptr, true},
        {"\"x\", \"1-2-3-4\"", nullptr, true},
        {"*", nullptr, true},
        {"\"1-2-3-5\"", nullptr, false},
        {"1-2-3-4", nullptr, false},
        {"", nullptr, false},
        {nullptr, "Sat, 26 Dec 2026 00:00:00 GMT", true},
        {nullptr, "Sun, 27 Dec 2026 08:00:00 GMT", true},
        {nullptr, "Fri, 25 Dec 2026 23:59:59 GMT", false},
        {nullptr, "Sat, 26 Dec 2026 00:00:00 UTC", false},
        {nullptr, "2026-12-26T00:00:00Z", false},
        {nullptr, "Sat, 26 Xyz 2026 00:00:00 GMT", false},
        {nullptr, "", false},
        // If-None-Match decides alone when it is there
        {"\"other\"", "Sun, 27 Dec 2026 08:00:00 GMT", false},
    };
    for (const ConditionalCase& c : cases) {
        EXPECT_EQ(RequestHasFile(c.if_none_match, c.if_modified_since, etag, mtime), c.has_file)
            << (c.if_none_match ? c.if_none_match : "-") << " / " << (c.if_modified_since ? c.if_modified_since : "-");
    }
}

TEST(FeedRequest, HttpDatesAreEnglishAndInGmt)
{
    EXPECT_EQ(HttpDate(1798243200), "Sat, 26 Dec 2026 00:00:00 GMT");
    EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_TRUE(RequestHasFile(nullptr, HttpDate(1798243200).c_str(), "", 1798243200));
}

struct BaseCase {
    const char* host;
    const char* proto;
    std::string base;
};

TEST(FeedRequest, AbsoluteAddressesComeFromAPlainHostOrTheSetting)
{
    const std::string fallback = "127.0.0.1:8080";
    const BaseCase cases[] = {
        {"phone.example:8443", nullptr, "http://phone.example:8443"},
        {"192.168.0.10", nullptr, "http://192.168.0.10"},
        {"[::1]:8080", nullptr, "http://[::1]:8080"},
        {"feeds.example", "https", "https://feeds.example"},
        {"feeds.example", " HTTPS ", "https://feeds.example"},
        {"feeds.example", "http", "http://feeds.example"},
        {"feeds.example", "https, http", "http://feeds.example"},
        {nullptr, nullptr, "http://127.0.0.1:8080"},
        {"", nullptr, "http://127.0.0.1:8080"},
        {"evil.example/\"><x", nullptr, "http://127.0.0.1:8080"},
        {"a b", nullptr, "http://127.0.0.1:8080"},
        {"user@host", nullptr, "http://127.0.0.1:8080"},
        {"host:80:80", nullptr, "http://127.0.0.1:8080"},
        {"host:", nullptr, "http://127.0.0.1:8080"},
        {"host:123456", nullptr, "http://127.0.0.1:8080"},
        {"[::1", nullptr, "http://127.0.0.1:8080"},
        {"[::1]x", nullptr, "http://127.0.0.1:8080"},
        {"[<x>]", nullptr, "http://127.0.0.1:8080"},
    };
    for (const BaseCase& c : cases) {
        EXPECT_EQ(RequestBaseUrl(c.host, c.proto, fallback), c.base) << (c.host ? c.host : "(none)");
    }
    EXPECT_EQ(RequestBaseUrl(std::string(300, 'a').c_str(), nullptr, fallback), "http://" + fallback);
}

}  // namespace
