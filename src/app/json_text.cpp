#include "json_text.h"

#include "platform/text_escape.h"

#include <cstdio>

std::string JsonString(const std::string& text)
{
    const std::string valid = ValidUtf8(text);
    std::string out = "\"";
    for (size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < valid.size() &&
                   static_cast<unsigned char>(valid[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            // A C1 control, as a terminal would take it.
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(valid[++i]));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonRawBytesField(const std::string& name, const std::string& text)
{
    if (IsValidUtf8(text)) {
        return "";
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0F];
    }
    return ", \"" + name + "_bytes\": \"" + hex + "\"";
}
