// What a hostile playlist cannot do: make a playlist cost more memory than a
// few times its text, overflow a byte range, or make the reloads come faster
// than twice a second or slower than every 30 s.
#include "hls_playlist.h"
#include "web_url.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <malloc.h>
#include <new>

namespace {

// Every operator new of this test program is counted: the bytes held now,
// and the most held since the last reset. Far more than any case needs is
// refused, so a playlist that would take gigabytes fails the case instead of
// the machine.
std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};
constexpr int64_t kRefusedAbove = int64_t{1} << 30;

void* Counted(size_t size)
{
    if (g_held.load() + static_cast<int64_t>(size) > kRefusedAbove) {
        throw std::bad_alloc();
    }
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const int64_t held = g_held += static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_peak.load();
    while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
    }
    return p;
}

void Uncounted(void* p)
{
    if (p != nullptr) {
        g_held -= static_cast<int64_t>(malloc_usable_size(p));
        free(p);
    }
}

}  // namespace

void* operator new(size_t size) { return Counted(size); }
void* operator new[](size_t size) { return Counted(size); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }

namespace {

const std::string kBase = "http://127.0.0.1:8000/live/index.m3u8";
constexpr size_t kPlaylistCap = 1 << 20;  // what the recorder fetches at most
constexpr int64_t kMostBytes = 16 << 20;

// head, then line after line up to the cap.
std::string Filled(const std::string& head, const std::string& line)
{
    std::string text = head;
    while (text.size() + line.size() <= kPlaylistCap) {
        text += line;
    }
    return text;
}

TEST(HlsLimitsTest, APlaylistWithinTheCapCostsAtMostSixteenMegabytes)
{
    struct Case {
        const char* name;
        std::string text;
        size_t segments;
    };
    const std::string long_key = "#EXT-X-KEY:METHOD=AES-128,URI=\"k/" + std::string(8000, 'x') + "\"\n";
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    const Case cases[] = {
        {"one-letter segments", Filled(head, "a\n"), (kPlaylistCap - head.size()) / 2},
        {"an 8,000-byte key address over one-letter segments", Filled(head + long_key, "a\n"),
         (kPlaylistCap - head.size() - long_key.size()) / 2},
    };
    for (const Case& c : cases) {
        const int64_t before = g_held.load();
        g_peak = before;
        {
            HlsPlaylist playlist;
            std::string why;
            ASSERT_TRUE(ParseHlsPlaylist(c.text, kBase, &playlist, &why)) << c.name;
            ASSERT_EQ(playlist.segments.size(), c.segments) << c.name;
            // Read as the recorder reads them: every segment, whole.
            size_t keyed = 0;
            for (const HlsSegment& segment : playlist.segments) {
                keyed += segment.key->method == "AES-128" ? 1 : 0;
                EXPECT_EQ(segment.uri, "http://127.0.0.1:8000/live/a") << c.name;
                if (segment.uri != "http://127.0.0.1:8000/live/a") {
                    break;
                }
            }
            EXPECT_EQ(keyed, c.text.find("METHOD") == std::string::npos ? 0 : c.segments) << c.name;
        }
        EXPECT_LE(g_peak.load() - before, kMostBytes) << c.name;
        EXPECT_EQ(g_held.load(), before) << c.name;
    }
}

TEST(HlsLimitsTest, PlainAddressesResolveAsTheUrlParserResolvesThem)
{
    const char* const bases[] = {"http://127.0.0.1:8000/live/index.m3u8", "https://Radio.Example/a/b/c.m3u8?t=1#x",
                                 "http://radio.example", "http://radio.example/"};
    const char* const refs[] = {"a",         "seg/42.ts",   "/abs/x.ts", "./a",  "../a",     "a/../b",
                                "a/./b",     "?q=1",        "a?q",       "a#f",  "%41.ts",   "//other.example/x",
                                "http://x/y", "HTTPS://x/y", "a//b",      ".hid", "~u/v-w_x", "/",
                                "a/",        "..",          "/.."};
    for (const char* base : bases) {
        for (const char* ref : refs) {
            const std::string expected = ResolveUrl(base, ref);
            HlsPlaylist playlist;
            std::string why;
            ASSERT_TRUE(ParseHlsPlaylist(std::string("#EXTM3U\n") + ref + "\n", base, &playlist, &why));
            ASSERT_EQ(playlist.segments.size(), expected.empty() ? 0u : 1u) << base << " " << ref;
            if (!expected.empty()) {
                EXPECT_EQ(playlist.segments[0].uri, expected) << base << " " << ref;
            }
        }
    }
}

// The first server a playlist names is joined as a prefix for the lines after
// it: each still resolves as the URL parser resolves it alone.
TEST(HlsLimitsTest, AbsoluteAddressesOfOneServerResolveAsTheUrlParserResolvesThem)
{
    const char* const servers[] = {"http://CDN.Example:8080", "https://cdn.example", "http://127.0.0.1"};
    const char* const paths[] = {"/a.ts", "/seg/42.ts", "/./a", "/a/../b", "/%41.ts", "/a?q", "//x", "/", "/a/"};
    const std::string base = "http://radio.example/live/index.m3u8";
    for (const char* server : servers) {
        std::string text = "#EXTM3U\n";
        std::vector<std::string> refs;
        for (const char* path : paths) {
            refs.push_back(std::string(server) + path);
            refs.push_back(std::string("http://other.example") + path);
        }
        for (const std::string& ref : refs) {
            text += ref + "\n";
        }
        HlsPlaylist playlist;
        std::string why;
        ASSERT_TRUE(ParseHlsPlaylist(text, base, &playlist, &why)) << why;
        size_t at = 0;
        for (const std::string& ref : refs) {
            const std::string expected = ResolveUrl(base, ref);
            if (expected.empty()) {
                continue;
            }
            ASSERT_LT(at, playlist.segments.size()) << ref;
            EXPECT_EQ(playlist.segments[at].uri, expected) << ref;
            ++at;
        }
        EXPECT_EQ(at, playlist.segments.size()) << server;
    }
}

TEST(HlsLimitsTest, ByteRangesThatWouldEndBeyondInt64AreLeftOut)
{
    constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
    const std::string length = "999999999999999999";  // the longest number read
    const int64_t n = std::stoll(length);
    std::string text = "#EXTM3U\n#EXT-X-BYTERANGE:" + length + "@0\nall.mp4\n";
    for (int i = 0; i < 10; ++i) {  // each follows on from the one before
        text += "#EXT-X-BYTERANGE:" + length + "\nall.mp4\n";
    }
    text += "#EXT-X-BYTERANGE:" + length + "@" + length + "\nother.mp4\n#EXT-X-BYTERANGE:8@9\nall.mp4\n";
    HlsPlaylist playlist;
    std::string why;
    ASSERT_TRUE(ParseHlsPlaylist(text, kBase, &playlist, &why));
    // 9 ranges of all.mp4 fit below INT64_MAX, the two after them do not.
    ASSERT_EQ(playlist.segments.size(), 11u);
    for (const HlsSegment& segment : playlist.segments) {
        EXPECT_LE(segment.range.length, kMost - segment.range.offset) << segment.sequence;
    }
    EXPECT_EQ(playlist.segments[8].range, (HlsByteRange{8 * n, n}));
    EXPECT_EQ(playlist.segments[9].sequence, 11) << "the segments left out keep their numbers";
    EXPECT_EQ(playlist.segments[9].range, (HlsByteRange{n, n}));
    EXPECT_EQ(playlist.segments[10].range, (HlsByteRange{9, 8}));
}

TEST(HlsLimitsTest, ReloadsComeBetweenHalfASecondAndThirtySecondsApart)
{
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Case {
        double target_duration;
        int64_t changed_ms;
        int64_t unchanged_ms;
    };
    const Case cases[] = {
        {0, 1000, 500},         {1, 1000, 500},          {6, 6000, 3000},     {45, 30000, 22500},
        {60, 30000, 30000},     {9.3e15, 30000, 30000},  {1e18, 30000, 30000}, {kInfinity, 30000, 30000},
        {-5, 1000, 500},        {std::nan(""), 1000, 500},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HlsReloadDelayMs(c.target_duration, true), c.changed_ms) << c.target_duration;
        EXPECT_EQ(HlsReloadDelayMs(c.target_duration, false), c.unchanged_ms) << c.target_duration;
    }
    HlsPlaylist playlist;
    std::string why;
    ASSERT_TRUE(ParseHlsPlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:999999999999999999\na.ts\n", kBase, &playlist, &why));
    EXPECT_EQ(HlsReloadDelayMs(playlist.target_duration, true), 30000);
}

}  // namespace
