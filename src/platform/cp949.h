#pragma once

#include <string>

// CP949 (the Korean multibyte code page) <-> UTF-8, through glibc iconv.
// Both return false and leave out untouched when the input does not convert.
bool Cp949ToUtf8(const std::string& cp949, std::string* out);
bool Utf8ToCp949(const std::string& utf8, std::string* out);

// CP949 to UTF-8 where every byte that does not convert becomes `replacement`.
std::string Cp949ToUtf8Lossy(const std::string& cp949, char replacement);
