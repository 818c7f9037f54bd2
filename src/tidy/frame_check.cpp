#include "frame_check.h"

namespace {

// Kilobits per second by bitrate index 1-14.
constexpr int kMpeg1Layer1[] = {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr int kMpeg1Layer2[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kMpeg1Layer3[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kMpeg2Layer1[] = {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr int kMpeg2Layer23[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// Hertz by sample rate index 0-2, for MPEG-1; MPEG-2 halves them, MPEG-2.5 quarters them.
constexpr int kMpeg1Rates[] = {44100, 48000, 32000};

}  // namespace

int MpegAudioFrameLength(const uint8_t* bytes, size_t size)
{
    if (size < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) {
        return -1;
    }
    const int version = (bytes[1] >> 3) & 3;  // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const int layer = 4 - ((bytes[1] >> 1) & 3);  // 4: reserved
    const int bitrate_index = bytes[2] >> 4;
    const int rate_index = (bytes[2] >> 2) & 3;
    const int padding = (bytes[2] >> 1) & 1;
    if (version == 1 || layer == 4 || bitrate_index == 15 || rate_index == 3) {
        return -1;
    }
    if (bitrate_index == 0) {
        return 0;
    }
    const bool mpeg1 = version == 3;
    const int* table = mpeg1 ? (layer == 1 ? kMpeg1Layer1 : layer == 2 ? kMpeg1Layer2 : kMpeg1Layer3)
                             : (layer == 1 ? kMpeg2Layer1 : kMpeg2Layer23);
    const int bitrate = table[bitrate_index - 1] * 1000;
    const int rate = kMpeg1Rates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    if (layer == 1) {
        return (12 * bitrate / rate + padding) * 4;
    }
    const int per_frame = layer == 3 && !mpeg1 ? 72 : 144;
    return per_frame * bitrate / rate + padding;
}

int AdtsFrameLength(const uint8_t* bytes, size_t size)
{
    if (size < 7 || bytes[0] != 0xFF || (bytes[1] & 0xF6) != 0xF0) {
        return -1;
    }
    return ((bytes[3] & 3) << 11) | (bytes[4] << 3) | (bytes[5] >> 5);
}

FrameCheck CheckMpegAudioPacket(const uint8_t* bytes, size_t size)
{
    const int length = MpegAudioFrameLength(bytes, size);
    if (length < 0) {
        return FrameCheck::kNoHeader;
    }
    return static_cast<size_t>(length) > size ? FrameCheck::kCutShort : FrameCheck::kWhole;
}

FrameCheck CheckAacPacket(const uint8_t* bytes, size_t size)
{
    const int length = AdtsFrameLength(bytes, size);
    return length >= 0 && static_cast<size_t>(length) > size ? FrameCheck::kCutShort : FrameCheck::kWhole;
}
