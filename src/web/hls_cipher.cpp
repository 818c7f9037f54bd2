/*
 * Turns an encrypted HLS segment back into plain bytes inside its own buffer, and builds the IV to
 * pass when the playlist gave none.
 */
#include "hls_cipher.h"

#include <memory>
#include <openssl/evp.h>

std::array<uint8_t, 16> SequenceIv(int64_t sequence)
{
    std::array<uint8_t, 16> iv{};
    const uint64_t n = static_cast<uint64_t>(sequence);
    // The number fills bytes 8 to 15, lowest byte last: 258 gives iv[14] = 1 and iv[15] = 2.
    for (int i = 0; i < 8; ++i) {
        iv[15 - i] = static_cast<uint8_t>(n >> (8 * i));
    }
    return iv;
}

bool DecryptAes128(const std::array<uint8_t, 16>& key, const std::array<uint8_t, 16>& iv,
                   std::vector<uint8_t>* data)
{
    constexpr size_t kBlock = 16;
    if (data->empty() || data->size() % kBlock != 0 || data->size() > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                               &EVP_CIPHER_CTX_free);
    int out = 0;
    int last = 0;
    // CBC decrypts in place: each block's output depends only on input already read.
    const bool ok = ctx != nullptr &&
                    EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), data->data(), &out, data->data(), static_cast<int>(data->size())) ==
                        1 &&
                    EVP_DecryptFinal_ex(ctx.get(), data->data() + out, &last) == 1;
    if (!ok) {
        return false;
    }
    // EVP holds the last block back until its padding is checked: 32 bytes with 5 of padding give
    // out 16, last 11, size 27.
    data->resize(static_cast<size_t>(out + last));
    return true;
}
