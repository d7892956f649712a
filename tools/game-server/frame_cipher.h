#pragma once
// The server's own DES-CBC/PKCS#7 codec and key derivation; one instance per thread.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct ossl_lib_ctx_st;
struct evp_cipher_st;
struct evp_cipher_ctx_st;
struct evp_md_st;
struct ossl_provider_st;

namespace game_server {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 8>;

class FrameCipher {
public:
    explicit FrameCipher(Key iv);
    ~FrameCipher();
    FrameCipher(const FrameCipher&) = delete;
    FrameCipher& operator=(const FrameCipher&) = delete;

    std::optional<Bytes> encrypt(const Bytes& plain, const Key& key);
    std::optional<Bytes> decrypt(const uint8_t* data, size_t size, const Key& key);
    // First 8 bytes of the MD5 digest of the shared value as big-endian bytes without leading zeros.
    Key derive_key(uint32_t shared);

private:
    std::optional<Bytes> run(bool encrypt, const uint8_t* data, size_t size, const Key& key);
    void release();

    Key iv_;
    ossl_lib_ctx_st* lib_ = nullptr;
    ossl_provider_st* legacy_ = nullptr;
    ossl_provider_st* default_ = nullptr;
    evp_cipher_st* des_ = nullptr;
    evp_cipher_ctx_st* ctx_ = nullptr;
    evp_md_st* md5_ = nullptr;
};

// Diffie-Hellman over the protocol's 31-bit prime.
inline constexpr uint64_t dh_prime = 2147483587;
inline constexpr uint64_t dh_base = 3;
uint64_t mod_pow(uint64_t base, uint64_t exp, uint64_t mod);

}  // namespace game_server
