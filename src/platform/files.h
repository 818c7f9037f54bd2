#pragma once

#include <cstdint>
#include <string>

// The size of the file at path; 0 when it cannot be read.
int64_t FileSize(const std::string& path);
