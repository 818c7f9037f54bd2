#pragma once

#include <string>

// text as a JSON string, quotes included: quote and backslash escaped, and
// every control character (C0, DEL and the C1 range of UTF-8) as \u00XX, so
// the output is safe on a terminal too. Each byte that is not part of valid
// UTF-8 becomes U+FFFD, so the output is valid JSON whatever the bytes.
std::string JsonString(const std::string& text);

// For a field whose exact bytes matter (a file name, an address): when text
// is not valid UTF-8, `, "NAME_bytes": "HEX"` with each of its bytes as two
// lower-case hexadecimal digits; otherwise nothing.
std::string JsonRawBytesField(const std::string& name, const std::string& text);
