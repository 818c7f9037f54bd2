#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadAll(const std::string& path);
std::string ReadText(const std::string& path);

// Replaces the file with exactly these bytes; false when that fails.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace test_support
