#pragma once

#include <string>

// text as a JSON string, quotes included: quote and backslash escaped, and
// every control character (C0, DEL and the C1 range of UTF-8) as \u00XX, so
// the output is safe on a terminal too.
std::string JsonString(const std::string& text);
