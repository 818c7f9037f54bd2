#include "feed_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include <zlib.h>

namespace {

constexpr int kSide = 256;
constexpr double kScale = kSide / 48.0;  // the icon is drawn on a 48-unit square

struct Rgba {
    uint8_t r, g, b, a;
};

double DistanceToSegment(double x, double y, double x1, double y1, double x2, double y2)
{
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    const double t = std::clamp(((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (x1 + t * dx), y - (y1 + t * dy));
}

bool InRoundedTile(double x, double y)
{
    constexpr double kRadius = 8.64;
    const double cx = std::clamp(x, kRadius, 48.0 - kRadius);
    const double cy = std::clamp(y, kRadius, 48.0 - kRadius);
    return std::hypot(x - cx, y - cy) <= kRadius;
}

// The colour at a point of the 48-unit square, front to back.
Rgba IconPixel(double x, double y)
{
    const double dot = std::hypot(x - 35.52, y - 35.52);
    if (dot <= 7.16) {
        return {0xe0, 0x2b, 0x2b, 0xff};
    }
    if (dot <= 9.16) {
        return {0xff, 0xff, 0xff, 0xff};
    }
    if (DistanceToSegment(x, y, 21.12, 22.56, 21.12, 11.5) <= 1.715 ||
        DistanceToSegment(x, y, 21.12, 22.56, 29.57, 22.56) <= 1.715) {
        return {0x1b, 0x2a, 0x44, 0xff};
    }
    if (std::hypot(x - 21.12, y - 22.56) <= 15.36) {
        return {0xf4, 0xf6, 0xfa, 0xff};
    }
    if (!InRoundedTile(x, y)) {
        return {0, 0, 0, 0};
    }
    const double t = y / 48.0;  // from #3d7bd9 at the top to #1b3f8b at the bottom
    auto mix = [t](int top, int bottom) { return static_cast<uint8_t>(top + (bottom - top) * t); };
    return {mix(0x3d, 0x1b), mix(0x7b, 0x3f), mix(0xd9, 0x8b), 0xff};
}

void AppendUint32(std::string* out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

void AppendChunk(std::string* png, const char* type, const std::string& data)
{
    AppendUint32(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png->append(body);
    AppendUint32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string FeedIconPng()
{
    // Each row: filter byte 0, then RGBA pixels.
    std::vector<uint8_t> rows;
    rows.reserve(kSide * (1 + kSide * 4));
    for (int y = 0; y < kSide; ++y) {
        rows.push_back(0);
        for (int x = 0; x < kSide; ++x) {
            const Rgba p = IconPixel((x + 0.5) / kScale, (y + 0.5) / kScale);
            rows.insert(rows.end(), {p.r, p.g, p.b, p.a});
        }
    }
    uLongf packed_size = compressBound(rows.size());
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, rows.data(), rows.size(), 9) != Z_OK) {
        return "";
    }
    packed.resize(packed_size);
    std::string header;
    AppendUint32(&header, kSide);
    AppendUint32(&header, kSide);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter choice, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    AppendChunk(&png, "IHDR", header);
    AppendChunk(&png, "IDAT", packed);
    AppendChunk(&png, "IEND", "");
    return png;
}
