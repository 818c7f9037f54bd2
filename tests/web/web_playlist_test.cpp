// What the recorder reads from servers before any media: HLS playlists, the
// stations' .pls and .m3u files, addresses, and AES-128 segments.
#include "hls_cipher.h"
#include "hls_playlist.h"
#include "output_names.h"
#include "stream_extension.h"
#include "stream_list.h"
#include "web_url.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

const std::string kBase = "http://radio.example/live/index.m3u8";

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed
// parse the test goes on with whatever playlist holds, so callers assert the segment count before
// they index.
HlsPlaylist Parsed(const std::string& text)
{
    HlsPlaylist playlist;
    std::string why;
    EXPECT_TRUE(ParseHlsPlaylist(text, kBase, &playlist, &why)) << why;
    return playlist;
}

// Key and map tags apply to the segments after them until another tag changes them. The commas
// inside the title, and inside the quoted key address, must not split the line they stand in.
TEST(HlsPlaylistTest, MediaPlaylistGivesSequenceDurationKeyAndMapPerSegment)
{
    const HlsPlaylist p = Parsed(
        "#EXTM3U\r\n#EXT-X-TARGETDURATION:6\r\n#EXT-X-MEDIA-SEQUENCE:41\r\n"
        "#EXT-X-MAP:URI=\"init.mp4\"\r\n"
        "#EXTINF:5.5,title, with comma\r\na.m4s\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k?id=1,2\",IV=0x0102\r\n"
        "#EXT-X-DISCONTINUITY\r\n#EXTINF:6.0,\r\n/abs/b.m4s\r\n"
        "#EXT-X-KEY:METHOD=NONE\r\n#EXTINF:4,\r\nhttp://other.example/c.m4s\r\n#EXT-X-ENDLIST\r\n");
    EXPECT_FALSE(p.is_master);
    EXPECT_TRUE(p.ended);
    EXPECT_EQ(p.target_duration, 6);
    ASSERT_EQ(p.segments.size(), 3u);
    EXPECT_EQ(p.segments[0].sequence, 41);
    EXPECT_EQ(p.segments[0].uri, "http://radio.example/live/a.m4s");
    EXPECT_DOUBLE_EQ(p.segments[0].duration, 5.5);
    ASSERT_NE(p.segments[0].map, nullptr);
    EXPECT_EQ(p.segments[0].map->uri, "http://radio.example/live/init.mp4");
    // A segment with no key tag before it still has a key object, with the method NONE, so its
    // method can be read without a null check.
    EXPECT_EQ(p.segments[0].key->method, "NONE");
    EXPECT_FALSE(p.segments[0].discontinuity);

    EXPECT_EQ(p.segments[1].sequence, 42);
    EXPECT_EQ(p.segments[1].uri, "http://radio.example/abs/b.m4s");
    // The tag belongs to the segment that follows it, so the first segment stays unmarked.
    EXPECT_TRUE(p.segments[1].discontinuity);
    EXPECT_EQ(p.segments[1].key->method, "AES-128");
    EXPECT_EQ(p.segments[1].key->uri, "https://keys.example/k?id=1,2");
    ASSERT_TRUE(p.segments[1].key->has_iv);
    // A short IV is a number, so it is filled with zeros on the left: 0x0102 gives fourteen zero
    // bytes, then 1 and 2.
    const std::array<uint8_t, 16> iv{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(p.segments[1].key->iv, iv);

    EXPECT_EQ(p.segments[2].sequence, 43);
    EXPECT_EQ(p.segments[2].key->method, "NONE");
    EXPECT_EQ(p.segments[2].uri, "http://other.example/c.m4s");
}

// Without a sequence tag the count starts at 0, and without #EXT-X-ENDLIST the playlist is taken
// as still growing.
TEST(HlsPlaylistTest, LivePlaylistWithoutSequenceStartsAtZeroAndIsNotEnded)
{
    const HlsPlaylist p = Parsed("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n#EXTINF:2,\ns1.ts\n");
    EXPECT_FALSE(p.ended);
    ASSERT_EQ(p.segments.size(), 2u);
    EXPECT_EQ(p.segments[0].sequence, 0);
    EXPECT_EQ(p.segments[1].sequence, 1);
}

// The file and ftp entries are left out but use up 5 and 6, so ok.ts is 7. The late tag that says
// 0 is ignored and late.ts becomes 8.
TEST(HlsPlaylistTest, SequenceNumbersOnlyGrowAndOtherSchemesAreLeftOut)
{
    const HlsPlaylist p = Parsed("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:5\n#EXTINF:1,\nfile:///etc/passwd\n"
                                 "#EXTINF:1,\nftp://x/y.ts\n#EXTINF:1,\nok.ts\n"
                                 "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1,\nlate.ts\n");
    ASSERT_EQ(p.segments.size(), 2u);
    EXPECT_EQ(p.segments[0].sequence, 7);
    EXPECT_EQ(p.segments[1].sequence, 8) << "a sequence tag after the segments began is no reason to go back";
}

// The tag gives length@offset, HlsByteRange holds offset then length. 1000@700 ends at 1700, so
// the next range of 500 without an offset starts there. The later 300 follows a segment that took
// other.ts whole, which leaves no end to continue from.
TEST(HlsPlaylistTest, ByteRangesFollowOnWithinTheirResource)
{
    const HlsPlaylist p = Parsed(
        "#EXTM3U\n#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"700@0\"\n"
        "#EXTINF:1,\n#EXT-X-BYTERANGE:1000@700\nall.mp4\n"
        "#EXTINF:1,\n#EXT-X-BYTERANGE:500\nall.mp4\n"
        "#EXTINF:1,\nother.ts\n"
        "#EXTINF:1,\n#EXT-X-BYTERANGE:300\nother.ts\n"  // nothing to follow: left out
        "#EXTINF:1,\n#EXT-X-BYTERANGE:0@5\nall.mp4\n"   // no bytes: left out
        "#EXTINF:1,\n#EXT-X-BYTERANGE:20@9\nall.mp4\n");
    ASSERT_EQ(p.segments.size(), 4u);
    EXPECT_EQ(p.segments[0].range, (HlsByteRange{700, 1000}));
    EXPECT_EQ(p.segments[0].map->range, (HlsByteRange{0, 700}));
    EXPECT_EQ(p.segments[1].range, (HlsByteRange{1700, 500}));
    // A segment without a range tag has the default range, which stands for the whole resource.
    EXPECT_EQ(p.segments[2].range, HlsByteRange{});
    EXPECT_EQ(p.segments[2].uri, "http://radio.example/live/other.ts");
    EXPECT_EQ(p.segments[3].range, (HlsByteRange{9, 20}));
    // The seven entries are numbered 0 to 6. Those at 3 and 4 are left out, so the fourth segment
    // kept is number 5.
    EXPECT_EQ(p.segments[3].sequence, 5) << "a segment left out keeps its number";
}

// The third text does contain #EXTM3U, but not at its start, so finding the tag somewhere is not
// enough.
TEST(HlsPlaylistTest, TextThatIsNoPlaylistIsRefused)
{
    for (const char* text : {"", "[playlist]\nFile1=http://a/b\n", "<html>#EXTM3U</html>"}) {
        HlsPlaylist p;
        std::string why;
        EXPECT_FALSE(ParseHlsPlaylist(text, kBase, &p, &why)) << text;
        EXPECT_EQ(why, "not an HLS playlist");
    }
}

TEST(HlsPlaylistTest, MasterPicksTheHighestBandwidthVariantThatHoldsAudio)
{
    struct Case {
        const char* name;
        const char* variants;
        const char* picked;  // "" for none
    };
    const Case cases[] = {
        {"video-only highest is passed over",
         "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\na.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"avc1.4d401e\"\nv.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=32000,CODECS=\"mp4a.40.5\"\nlow.m3u8\n",
         "http://radio.example/live/a.m3u8"},
        {"video with audio counts", "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\na.m3u8\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"avc1.42e00a,mp4a.40.2\"\nav.m3u8\n",
         "http://radio.example/live/av.m3u8"},
        {"no codecs named is taken as audio", "#EXT-X-STREAM-INF:BANDWIDTH=1000\nx.m3u8\n"
                                              "#EXT-X-STREAM-INF:BANDWIDTH=500,CODECS=\"mp4a.40.2\"\ny.m3u8\n",
         "http://radio.example/live/x.m3u8"},
        {"only video", "#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"avc1.4d401e\"\nv.m3u8\n", ""},
    };
    for (const Case& c : cases) {
        const HlsPlaylist p = Parsed(std::string("#EXTM3U\n") + c.variants);
        EXPECT_TRUE(p.is_master) << c.name;
        EXPECT_TRUE(p.segments.empty()) << c.name;
        // Returns null when no variant holds audio, as in the "only video" case; the check below
        // turns that into the empty string the table expects. The result is a pointer, so the
        // playlist stays in a named variable while it is read.
        const HlsVariant* v = PickAudioVariant(p);
        EXPECT_EQ(v == nullptr ? std::string() : v->uri, c.picked) << c.name;
    }
}

// A .pls is ordered by the number in its File keys, not by line: File1 wins although File2 stands
// above it. Entries that are empty or have a scheme other than http or https are passed over, and
// an empty result means that no stream was found.
TEST(StreamListTest, FirstStreamOfPlsAndM3u)
{
    const std::string base = "http://radio.example/tune/station.pls";
    struct Case {
        const char* name;
        const char* text;
        const char* first;
    };
    const Case cases[] = {
        {"pls, lowest number first",
         "[playlist]\nNumberOfEntries=2\nFile2=http://b.example/2\nFile1=http://a.example:8000/1\nTitle1=x\n",
         "http://a.example:8000/1"},
        {"pls, any case, CRLF, spaces", "\r\n[Playlist]\r\nfile1 = \r\nFILE3= relative/s.mp3 \r\n",
         "http://radio.example/tune/relative/s.mp3"},
        {"pls without entries", "[playlist]\nNumberOfEntries=0\n", ""},
        {"pls with only other schemes", "[playlist]\nFile1=file:///etc/passwd\n", ""},
        {"m3u, comments skipped", "#EXTM3U\n#EXTINF:-1,Radio\n\nhttp://s.example/live\nhttp://s.example/2\n",
         "http://s.example/live"},
        {"m3u, relative", "stream.mp3\n", "http://radio.example/tune/stream.mp3"},
        {"m3u, bad scheme then good", "rtsp://x/y\nhttps://s.example/a\n", "https://s.example/a"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirstStreamOf(c.text, base), c.first) << c.name;
    }
}

// Both kinds may begin with #EXTM3U and hold #EXTINF lines, so it is the #EXT-X- tags that tell
// HLS apart. A UTF-8 byte order mark before the first tag does no harm.
TEST(StreamListTest, HlsIsToldFromAPlainM3u)
{
    EXPECT_TRUE(IsHlsPlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n"));
    EXPECT_TRUE(IsHlsPlaylist("\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\nv.m3u8\r\n"));
    EXPECT_FALSE(IsHlsPlaylist("#EXTM3U\n#EXTINF:-1,Radio\nhttp://s.example/live\n"));
    EXPECT_FALSE(IsHlsPlaylist("[playlist]\nFile1=http://a/b\n"));
}

// ResolveUrl answers with an empty string when the result would not be a web address, even for a
// plain relative name on an mms base. An address that begins with "//" takes its scheme from the
// base.
TEST(WebUrlTest, ResolveHostAndExtension)
{
    EXPECT_EQ(ResolveUrl("http://h.example/a/b.m3u8", "c.ts"), "http://h.example/a/c.ts");
    EXPECT_EQ(ResolveUrl("http://h.example/a/b.m3u8", "../c.ts"), "http://h.example/c.ts");
    EXPECT_EQ(ResolveUrl("http://h.example/a/b.m3u8", "//o.example/x"), "http://o.example/x");
    EXPECT_EQ(ResolveUrl("http://h.example/a/b.m3u8", "file:///etc/passwd"), "");
    EXPECT_EQ(ResolveUrl("mms://h.example/a", "b"), "");
    EXPECT_EQ(HostOf("https://127.0.0.211:8443/x"), "127.0.0.211");
    struct Case {
        const char* url;
        const char* extension;
    };
    // Only the last part of the path counts: the dot in the folder "a.b" and the ".mp3" in a query
    // are ignored. The result is in lower case, and a bare dot, an overlong ending or one with a
    // hyphen gives an empty string.
    const Case cases[] = {
        {"http://h/s.MP3", ".mp3"},   {"http://h/a.b/stream", ""},   {"http://h/x.opus?y=1.mp3", ".opus"},
        {"http://h/", ""},           {"http://h/x.", ""},           {"http://h/x.toolong", ""},
        {"http://h/x.m-3", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UrlExtension(c.url), c.extension) << c.url;
    }
}

// What the web recorder names a file with is always an extension the window
// opens a recording by: whatever the content type, address or first bytes.
bool IsWebRecordingExtension(const std::string& extension)
{
    // The length and dot are checked first, so an empty string or a lone "." never reaches the
    // lookup, which takes the extension without its dot.
    const RecordingExtension* row =
        extension.size() > 1 && extension[0] == '.' ? FindRecordingExtension(extension.substr(1)) : nullptr;
    return row != nullptr && row->web;
}

// Tries each content type with each address. StreamExtension may answer with an empty string when
// neither names a usable extension; SegmentExtension, further down, must always choose one.
TEST(StreamExtensionTest, EveryChoiceIsARecordingExtension)
{
    const char* const types[] = {"audio/mpeg", "audio/aac",   "audio/aacp",  "audio/x-aac", "audio/ogg",
                                 "application/ogg", "audio/flac", "application/octet-stream", "video/mp2t", ""};
    const char* const urls[] = {"http://h/live",    "http://h/a.mp3",  "http://h/a.aac",   "http://h/a.OPUS",
                                "http://h/a.m4a",   "http://h/a.ts",   "http://h/a.ogg",   "http://h/stream.php",
                                "http://h/a.flac",  "http://h/a.asf",  "http://h/a.m4s",   "http://h/a.exe"};
    for (const char* type : types) {
        for (const char* url : urls) {
            const std::string chosen = StreamExtension(type, url);
            EXPECT_TRUE(chosen.empty() || IsWebRecordingExtension(chosen)) << type << " " << url << ": " << chosen;
        }
    }
    // What the type names wins; an address names one only when a recording may have it.
    EXPECT_EQ(StreamExtension("audio/aacp", "http://h/a.mp3"), ".aac");
    EXPECT_EQ(StreamExtension("", "http://h/a.OPUS"), ".opus");
    EXPECT_EQ(StreamExtension("application/octet-stream", "http://h/stream.php"), "");
    EXPECT_EQ(StreamExtension("", "http://h/a.asf"), "");

    // MPEG-TS packets are 188 bytes long and begin with 0x47, so 189 bytes are just enough to show
    // the start of a second packet.
    const std::vector<uint8_t> ts(189, 0x47);
    const std::vector<uint8_t> fmp4 = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', '6'};
    const std::vector<uint8_t> adts = {0xFF, 0xF1, 0x50, 0x80};
    // The ID3 header takes ten bytes and gives its tag a size of zero, so the audio begins at byte
    // 10. The choice must be .mp3 although the data does not open with an audio frame.
    const std::vector<uint8_t> id3_mp3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB, 0x94, 0x64};
    const std::vector<uint8_t> unknown = {'?', '?', '?', '?'};
    const std::pair<std::vector<uint8_t>, const char*> segments[] = {
        {ts, ".ts"}, {fmp4, ".m4a"}, {adts, ".aac"}, {id3_mp3, ".mp3"}, {unknown, ".ts"}, {{}, ".ts"},
    };
    for (const auto& [bytes, want] : segments) {
        // The bytes decide when they are recognised. With unknown or empty bytes the .m4s address
        // is no help either, and .ts is the fallback; the .aac address below shows that a usable
        // address comes before that fallback.
        EXPECT_EQ(SegmentExtension(bytes, "http://h/seg.m4s"), want);
        for (const char* url : urls) {
            const std::string chosen = SegmentExtension(bytes, url);
            EXPECT_TRUE(IsWebRecordingExtension(chosen)) << url << ": " << chosen;
        }
    }
    EXPECT_EQ(SegmentExtension(unknown, "http://h/seg.aac"), ".aac");
    EXPECT_TRUE(IsWebRecordingExtension(kInitSectionExtension));
}

// Encrypts with OpenSSL directly, so the decryption is tested against an independent counterpart.
// CBC padding is on by default and adds 1 to 16 bytes, hence the 16 spare bytes; the final call
// writes behind the n bytes already there, and the buffer is then cut to what was written.
std::vector<uint8_t> Encrypted(const std::array<uint8_t, 16>& key, const std::array<uint8_t, 16>& iv,
                               const std::vector<uint8_t>& plain)
{
    std::vector<uint8_t> out(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int last = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + last));
    return out;
}

// The number has five bytes, so they fill places 11 to 15 and the eleven before them stay zero.
TEST(HlsCipherTest, SequenceIvIsBigEndianInTheLastBytes)
{
    const std::array<uint8_t, 16> iv = SequenceIv(0x0102030405LL);
    const std::array<uint8_t, 16> expected{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(iv, expected);
}

TEST(HlsCipherTest, DecryptsWhatWasEncryptedAndRefusesWrongPaddingOrLength)
{
    std::array<uint8_t, 16> key{};
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(3 * i + 1);
    }
    const std::array<uint8_t, 16> iv = SequenceIv(9);
    // The sizes meet the padding's edges: 0 bytes become one block of padding alone, 15 become 16,
    // 16 become 32 with a full extra block, and 1316 become 1328.
    for (const size_t size : {size_t{0}, size_t{15}, size_t{16}, size_t{188 * 7}}) {
        std::vector<uint8_t> plain(size);
        for (size_t i = 0; i < size; ++i) {
            plain[i] = static_cast<uint8_t>(i * 31);
        }
        std::vector<uint8_t> data = Encrypted(key, iv, plain);
        // Decrypts in place: data goes in as cipher text and must come out as the plain bytes,
        // with the padding removed.
        ASSERT_TRUE(DecryptAes128(key, iv, &data)) << size;
        EXPECT_EQ(data, plain) << size;
    }
    std::vector<uint8_t> wrong_iv = Encrypted(key, iv, std::vector<uint8_t>(40, 7));
    // In CBC a wrong IV spoils just the first block. The 40 bytes fill three blocks with the
    // padding in the last, so decryption may well succeed; what must not happen is success with
    // the original bytes.
    EXPECT_FALSE(DecryptAes128(key, SequenceIv(10), &wrong_iv) && wrong_iv == std::vector<uint8_t>(40, 7));
    // Cipher text comes in whole blocks of 16, so 17 bytes cannot be valid. Empty input is refused
    // as well, since even an empty segment encrypts to one block.
    std::vector<uint8_t> odd(17, 0);
    EXPECT_FALSE(DecryptAes128(key, iv, &odd));
    std::vector<uint8_t> empty;
    EXPECT_FALSE(DecryptAes128(key, iv, &empty));
}

}  // namespace
