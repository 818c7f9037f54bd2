#include "text_columns.h"

#include "platform/text_escape.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

struct Character {
    char32_t code;
    size_t bytes;  // 1 for a byte that does not begin a whole UTF-8 character
};

Character NextCharacter(const std::string& text, size_t at)
{
    const size_t length = Utf8SequenceLength(text, at);
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (length <= 1) {
        return {byte(at), 1};
    }
    char32_t code = byte(at) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    return {code, length};
}

int CharacterWidth(char32_t c)
{
    if (c >= 0x1160 && c <= 0x11FF) {
        return 0;  // a vowel or final jamo, part of the syllable before it
    }
    struct Range {
        char32_t first, last;
    };
    static const Range kWide[] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F},
        {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x20000, 0x3FFFD},
    };
    for (const Range& r : kWide) {
        if (c >= r.first && c <= r.last) {
            return 2;
        }
    }
    return 1;
}

}  // namespace

int DisplayWidth(const std::string& text)
{
    int width = 0;
    for (size_t at = 0; at < text.size();) {
        const Character c = NextCharacter(text, at);
        width += CharacterWidth(c.code);
        at += c.bytes;
    }
    return width;
}

std::string CutToWidth(const std::string& text, int width)
{
    if (DisplayWidth(text) <= width) {
        return text;
    }
    if (width <= 0) {
        return "";
    }
    const int room = width - 1;  // for the "…"
    int used = 0;
    size_t at = 0;
    while (at < text.size()) {
        const Character c = NextCharacter(text, at);
        if (used + CharacterWidth(c.code) > room) {
            break;
        }
        used += CharacterWidth(c.code);
        at += c.bytes;
    }
    return text.substr(0, at) + "…";
}

std::string AlignedColumns(const std::vector<std::vector<std::string>>& rows, int max_width)
{
    std::vector<int> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
        }
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        int used = 0;
        for (size_t i = 0; i + 1 < row.size(); ++i) {
            line += row[i];
            line.append(static_cast<size_t>(widths[i] - DisplayWidth(row[i]) + 2), ' ');
            used += widths[i] + 2;
        }
        if (!row.empty()) {
            line += max_width > 0 ? CutToWidth(row.back(), max_width - used) : row.back();
        }
        line.erase(line.find_last_not_of(' ') + 1);  // an empty last cell leaves no blanks
        out += line + "\n";
    }
    return out;
}
