/*
 * Encrypts and decrypts frame bodies through OpenSSL and turns a shared Diffie-Hellman value into
 * a DES key. Both directions go through run, which sets up the one context ctx_ afresh with the
 * key and IV, so calls on one instance must not overlap.
 */
#include "frame_cipher.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <stdexcept>

namespace game_server {

FrameCipher::FrameCipher(Key iv) : iv_(iv) {
    // A library context of its own keeps the legacy provider out of the process's default one.
    lib_ = OSSL_LIB_CTX_new();
    // Single DES is in the legacy provider; MD5 in the default one.
    if (lib_) {
        legacy_ = OSSL_PROVIDER_load(lib_, "legacy");
        default_ = OSSL_PROVIDER_load(lib_, "default");
        des_ = EVP_CIPHER_fetch(lib_, "DES-CBC", nullptr);
        md5_ = EVP_MD_fetch(lib_, "MD5", nullptr);
    }
    ctx_ = EVP_CIPHER_CTX_new();
    if (!des_ || !md5_ || !ctx_) {
        // A constructor that throws gets no destructor call, so what was obtained so far is freed
        // here.
        release();
        throw std::runtime_error("game server: DES-CBC or MD5 unavailable (OpenSSL's legacy and default providers)");
    }
}

FrameCipher::~FrameCipher() { release(); }

// Fetched algorithms go before their providers, and the library context goes last.
void FrameCipher::release() {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_MD_free(md5_);
    EVP_CIPHER_free(des_);
    if (default_) OSSL_PROVIDER_unload(default_);
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    OSSL_LIB_CTX_free(lib_);
}

std::optional<Bytes> FrameCipher::encrypt(const Bytes& plain, const Key& key) {
    return run(true, plain.data(), plain.size(), key);
}

std::optional<Bytes> FrameCipher::decrypt(const uint8_t* data, size_t size, const Key& key) {
    if (size % 8 != 0) return std::nullopt;
    return run(false, data, size, key);
}

std::optional<Bytes> FrameCipher::run(bool encrypt, const uint8_t* data, size_t size, const Key& key) {
    // Padding adds 1 to 8 bytes: 12 bytes become 16, and 16 become 24.
    Bytes out(size + 8);
    int n = 0, tail = 0;
    if (EVP_CipherInit_ex2(ctx_, des_, key.data(), iv_.data(), encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CipherUpdate(ctx_, out.data(), &n, data, int(size)) != 1 || EVP_CipherFinal_ex(ctx_, out.data() + n, &tail) != 1)
        return std::nullopt;
    out.resize(size_t(n + tail));
    return out;
}

Key FrameCipher::derive_key(uint32_t shared) {
    uint8_t be[4] = {uint8_t(shared >> 24), uint8_t(shared >> 16), uint8_t(shared >> 8), uint8_t(shared)};
    // Stops at the last byte, so zero is still hashed as one byte; 0x00012345 is hashed as 01 23
    // 45.
    size_t skip = 0;
    while (skip < 3 && be[skip] == 0) ++skip;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(be + skip, 4 - skip, digest, &len, md5_, nullptr) != 1) throw std::runtime_error("MD5 failed");
    Key k;
    for (size_t i = 0; i < 8; ++i) k[i] = digest[i];
    return k;
}

// Square and multiply; mod must not be zero, and must stay within 32 bits so that the products
// fit. For 3^5 mod 7, result goes 1, 3, 5.
uint64_t mod_pow(uint64_t base, uint64_t exp, uint64_t mod) {
    uint64_t result = 1 % mod;
    base %= mod;
    while (exp) {
        if (exp & 1) result = result * base % mod;
        base = base * base % mod;
        exp >>= 1;
    }
    return result;
}

}  // namespace game_server
