#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text from outside the program (titles, settings lines, server replies)
// made safe to print on a terminal: a byte that could drive it is written as
// \x1b, two lower-case hex digits. A backslash stays as it is.

// UTF-8 text: the C0 controls (tab and newline too), DEL, the C1 controls
// (C2 80 - C2 9F) and every byte that is not part of valid UTF-8 are escaped;
// other letters, Korean ones among them, stay as they are.
std::string EscapeText(std::string_view text);

// Bytes of no known encoding: every byte outside 0x20 - 0x7E is escaped.
std::string EscapeBytes(std::string_view bytes);

// Whether every byte of text is part of valid UTF-8.
bool IsValidUtf8(std::string_view text);
// The length of the valid UTF-8 sequence at text[at], or 0 when there is none
// (a stray continuation, a cut or overlong sequence, a surrogate, past U+10FFFF).
size_t Utf8SequenceLength(std::string_view text, size_t at);

// text with each byte that is not part of valid UTF-8 replaced by U+FFFD, for
// output that must be UTF-8 whatever the bytes, such as JSON.
std::string ValidUtf8(std::string_view text);
