/*
 * Goes through text one UTF-8 sequence at a time and rewrites what must not go out as it stands.
 * Utf8SequenceLength is the shared judge: the loops built on it advance by its result and, where
 * they go on after a 0, by a single byte. EscapeBytes ignores encoding and judges each byte alone.
 */
#include "text_escape.h"

#include <cstdint>

namespace {

// Byte 0x1B becomes \x1b: the high half gives digit 1, the low half 11 gives b.
void AppendEscaped(uint8_t byte, std::string* out)
{
    static const char kHex[] = "0123456789abcdef";
    *out += "\\x";
    *out += kHex[byte >> 4];
    *out += kHex[byte & 0x0F];
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }


bool IsControl(std::string_view sequence)
{
    const uint8_t b = static_cast<uint8_t>(sequence[0]);
    if (sequence.size() == 1) {
        return b < 0x20 || b == 0x7F;
    }
    // The sequence has already been found valid, so its second byte is at least 0x80 and only the
    // upper bound needs a test.
    return sequence.size() == 2 && b == 0xC2 && static_cast<uint8_t>(sequence[1]) <= 0x9F;
}

}  // namespace

// The length of the valid UTF-8 sequence at text[at], or 0 when there is none
// (a stray continuation, a cut or overlong sequence, a surrogate, past U+10FFFF).
size_t Utf8SequenceLength(std::string_view text, size_t at)
{
    // The caller must keep at below text.size(); there is no check here.
    const uint8_t b = static_cast<uint8_t>(text[at]);
    size_t n = 0;
    uint8_t low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (b < 0x80) {
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        // E0 followed by less than A0 would be overlong; ED followed by A0 or more would be a
        // surrogate, ED A0 80 being U+D800.
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        // F0 followed by less than 90 would be overlong; F4 8F BF is U+10FFFF, the last code
        // point.
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // Has to come before the reads below, which would otherwise run past a sequence cut off at the
    // end.
    if (text.size() - at < n) {
        return 0;
    }
    const uint8_t second = static_cast<uint8_t>(text[at + 1]);
    if (second < low || second > high) {
        return 0;
    }
    for (size_t i = 2; i < n; ++i) {
        if (!IsContinuation(static_cast<uint8_t>(text[at + i]))) {
            return 0;
        }
    }
    return n;
}

std::string EscapeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t n = Utf8SequenceLength(text, at);
        if (n == 0) {
            AppendEscaped(static_cast<uint8_t>(text[at]), &out);
            // Only the bad byte is skipped: in E2 41 the E2 is escaped and the letter A is still
            // kept.
            ++at;
            continue;
        }
        const std::string_view sequence = text.substr(at, n);
        if (IsControl(sequence)) {
            for (char c : sequence) {
                AppendEscaped(static_cast<uint8_t>(c), &out);
            }
        } else {
            out += sequence;
        }
        at += n;
    }
    return out;
}

std::string EscapeBytes(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (b < 0x20 || b > 0x7E) {
            AppendEscaped(b, &out);
        } else {
            out += c;
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const size_t n = Utf8SequenceLength(text, at);
        if (n == 0) {
            return false;
        }
        at += n;
    }
    return true;
}

std::string ValidUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t n = Utf8SequenceLength(text, at);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++at;
        } else {
            out += text.substr(at, n);
            at += n;
        }
    }
    return out;
}
