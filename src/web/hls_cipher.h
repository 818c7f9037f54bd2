#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The IV of a segment whose key names none: its sequence number, big-endian
// in 16 bytes.
std::array<uint8_t, 16> SequenceIv(int64_t sequence);

// Decrypts an AES-128-CBC segment with PKCS#7 padding in place; false when
// its length or its padding is wrong.
bool DecryptAes128(const std::array<uint8_t, 16>& key, const std::array<uint8_t, 16>& iv,
                   std::vector<uint8_t>* data);
