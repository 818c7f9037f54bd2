/*
 * Reads and writes whole files in binary mode, so the bytes pass unchanged; the text reader is
 * built on the byte reader.
 */
#include "support/file_bytes.h"

#include <cstdio>

namespace test_support {

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        out.insert(out.end(), chunk, chunk + n);
    }
    fclose(f);
    return out;
}

std::string ReadText(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // An empty vector needs no write, as opening with "wb" has already emptied the file.
    const bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closed first, so that a failed write still closes the file.
    return fclose(f) == 0 && written;
}

}  // namespace test_support
