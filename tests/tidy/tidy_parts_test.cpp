// The frame headers the helper checks packets with, and the timeline it
// gives them.

#include "frame_check.h"
#include "timeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct HeaderCase {
    const char* what;
    std::vector<uint8_t> bytes;
    int mpeg_length;  // MpegAudioFrameLength
    int adts_length;  // AdtsFrameLength
};

TEST(FrameCheck, HeadersGiveTheirFramesLength)
{
    const HeaderCase cases[] = {
        {"MPEG-1 layer III, 128 kbit/s, 48 kHz", {0xFF, 0xFB, 0x94, 0x64}, 384, -1},
        {"the same with padding", {0xFF, 0xFB, 0x96, 0x64}, 385, -1},
        {"MPEG-1 layer III, 128 kbit/s, 44.1 kHz", {0xFF, 0xFB, 0x90, 0x64}, 417, -1},
        {"MPEG-2 layer III, 64 kbit/s, 24 kHz", {0xFF, 0xF3, 0x84, 0x64}, 192, -1},
        {"MPEG-1 layer II, 192 kbit/s, 48 kHz", {0xFF, 0xFD, 0xA4, 0x00}, 576, -1},
        {"MPEG-1 layer I, 32 kbit/s, 32 kHz", {0xFF, 0xFF, 0x18, 0x00}, 48, -1},
        {"free format", {0xFF, 0xFB, 0x04, 0x64}, 0, -1},
        {"bitrate index 15", {0xFF, 0xFB, 0xF4, 0x64}, -1, -1},
        {"reserved sample rate", {0xFF, 0xFB, 0x9C, 0x64}, -1, -1},
        {"reserved layer", {0xFF, 0xF9, 0x94, 0x64}, -1, -1},
        {"no sync", {0x00, 0xFB, 0x94, 0x64}, -1, -1},
        {"too short", {0xFF, 0xFB, 0x94}, -1, -1},
        // An ADTS header is MPEG audio's sync with layer 0, which MPEG audio reserves.
        {"ADTS, 371 bytes", {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC}, -1, 371},
        {"ADTS with CRC, 8191 bytes", {0xFF, 0xF0, 0x50, 0x83, 0xFF, 0xFF, 0xFC}, -1, 8191},
        {"ID3 tag", {'I', 'D', '3', 4, 0, 0, 0, 0}, -1, -1},
    };
    for (const HeaderCase& c : cases) {
        EXPECT_EQ(MpegAudioFrameLength(c.bytes.data(), c.bytes.size()), c.mpeg_length) << c.what;
        EXPECT_EQ(AdtsFrameLength(c.bytes.data(), c.bytes.size()), c.adts_length) << c.what;
    }
}

TEST(FrameCheck, APacketShorterThanItsFrameIsCutShort)
{
    std::vector<uint8_t> mp3(384, 0);
    mp3[0] = 0xFF, mp3[1] = 0xFB, mp3[2] = 0x94, mp3[3] = 0x64;
    EXPECT_EQ(CheckMpegAudioPacket(mp3.data(), mp3.size()), FrameCheck::kWhole);
    EXPECT_EQ(CheckMpegAudioPacket(mp3.data(), 184), FrameCheck::kCutShort);
    EXPECT_EQ(CheckMpegAudioPacket(mp3.data() + 1, 383), FrameCheck::kNoHeader);

    std::vector<uint8_t> adts = {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC};
    adts.resize(371);
    EXPECT_EQ(CheckAacPacket(adts.data(), adts.size()), FrameCheck::kWhole);
    EXPECT_EQ(CheckAacPacket(adts.data(), 200), FrameCheck::kCutShort);
    // AAC from MP4 carries no header: nothing to check.
    const std::vector<uint8_t> raw = {0x21, 0x10, 0x04, 0x60};
    EXPECT_EQ(CheckAacPacket(raw.data(), raw.size()), FrameCheck::kWhole);
}

struct Packet {
    int64_t dts;
    int64_t pts;
    int64_t duration;
    int64_t skip;
    int64_t placed_dts;
    int64_t placed_pts;
};

struct TimelineCase {
    const char* what;
    std::vector<Packet> packets;
};

constexpr int64_t kNo = Timeline::kNoTime;

TEST(Timeline, PacketsStartAtZeroAndFollowEachOther)
{
    const TimelineCase cases[] = {
        {"a clock far from zero", {{432000, 432000, 1024, 0, 0, 0}, {433024, 433024, 1024, 0, 1024, 1024}}},
        {"the start samples a decoder skips", {{47000, 47000, 960, 312, -312, -312}, {47960, 47960, 960, 0, 648, 648}}},
        {"a source that restarted",
         {{900000, 900000, 1024, 0, 0, 0}, {901024, 901024, 1024, 0, 1024, 1024}, {0, 0, 1024, 0, 2048, 2048},
          {1024, 1024, 1024, 0, 3072, 3072}}},
        {"a jump ahead beyond the tolerance", {{0, 0, 1024, 0, 0, 0}, {50000, 50000, 1024, 0, 1024, 1024}}},
        {"a small gap is kept", {{0, 0, 1024, 0, 0, 0}, {3000, 3000, 1024, 0, 3000, 3000}}},
        {"a packet that overlaps the one before", {{0, 0, 1024, 0, 0, 0}, {1000, 1000, 1024, 0, 1024, 1024}}},
        {"no timestamps", {{kNo, kNo, 1024, 0, 0, 0}, {kNo, kNo, 1024, 0, 1024, 1024}}},
        {"pts after dts", {{5000, 6000, 1024, 0, 0, 1000}, {6024, 7024, 1024, 0, 1024, 2024}}},
        {"no duration", {{7, 7, 0, 0, 0, 0}, {8, 8, 0, 0, 1, 1}}},
    };
    for (const TimelineCase& c : cases) {
        Timeline timeline(10000);
        for (size_t i = 0; i < c.packets.size(); ++i) {
            const Packet& p = c.packets[i];
            const Timeline::Stamp stamp = timeline.Place(p.dts, p.pts, p.duration, p.skip);
            EXPECT_EQ(stamp.dts, p.placed_dts) << c.what << ", packet " << i;
            EXPECT_EQ(stamp.pts, p.placed_pts) << c.what << ", packet " << i;
        }
    }
}

}  // namespace
