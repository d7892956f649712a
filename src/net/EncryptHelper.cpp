/*
 * Encrypts and decrypts byte ranges with DES-CBC through OpenSSL. The public calls check their
 * range against the buffer and hand it to Run, which works in mStream and then copies the result
 * to s_shareBuffer, whose address they return. A cipher failure becomes a log line, a null result
 * and a length of 0 instead of an exception. One cipher context, made on first use, serves all
 * calls and is set up anew with key and initialisation vector each time.
 */
#include "net/EncryptHelper.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/log/log.h"
#include "engine/reflect/patch.h"
#include "net/FrameSettings.h"

namespace Common::Utils {

const EncryptHelper::Bytes EncryptHelper::rgbIV(FrameSettings::Iv.begin(), FrameSettings::Iv.end());
EncryptHelper::Bytes EncryptHelper::mStream;
EncryptHelper::Bytes EncryptHelper::s_shareBuffer(512);

namespace {

std::string OpenSslError(const char* what) {
    std::string text = what;
    // ERR_get_error removes the entry it returns, oldest first, so the loop empties this thread's
    // error queue into one line.
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    return text;
}

// Single DES lives in OpenSSL's legacy provider; a library context of our own loads it without
// changing what the rest of the process gets from OpenSSL.
class DesProvider {
public:
    // Only a missing library context throws here. The other results are stored even when null, and
    // context() reports a missing cipher or cipher context when it is asked for them.
    DesProvider() {
        lib_ = OSSL_LIB_CTX_new();
        if (!lib_) throw std::runtime_error(OpenSslError("cannot create an OpenSSL library context"));
        legacy_ = OSSL_PROVIDER_load(lib_, "legacy");
        // Loading a provider by name turns off OpenSSL's automatic loading of the default one in
        // this context, so it is loaded explicitly too.
        default_ = OSSL_PROVIDER_load(lib_, "default");
        cipher_ = EVP_CIPHER_fetch(lib_, "DES-CBC", nullptr);
        ctx_ = EVP_CIPHER_CTX_new();
    }
    // The cipher goes before the providers that supply it, and the library context that holds them
    // all goes last.
    ~DesProvider() {
        EVP_CIPHER_CTX_free(ctx_);
        EVP_CIPHER_free(cipher_);
        if (default_) OSSL_PROVIDER_unload(default_);
        if (legacy_) OSSL_PROVIDER_unload(legacy_);
        OSSL_LIB_CTX_free(lib_);
    }
    DesProvider(const DesProvider&) = delete;
    DesProvider& operator=(const DesProvider&) = delete;

    EVP_CIPHER_CTX* context() {
        if (!cipher_ || !ctx_)
            throw std::runtime_error(OpenSslError("DES-CBC is unavailable (OpenSSL's legacy provider did not load)"));
        return ctx_;
    }
    const EVP_CIPHER* cipher() const { return cipher_; }

private:
    OSSL_LIB_CTX* lib_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
    EVP_CIPHER* cipher_ = nullptr;
    EVP_CIPHER_CTX* ctx_ = nullptr;
};

// Built at the first cipher call. If the constructor throws, the next call tries again; a cipher
// that could not be fetched stays missing until the process ends.
DesProvider& Des() {
    static DesProvider des;
    return des;
}

}  // namespace

const EncryptHelper::Bytes* EncryptHelper::EncryptDES(const Bytes& encryptBuffer, int32_t bufferLength,
                                                      const Bytes& rgbKey, int32_t& retBufferLength) {
    ENGINE_PATCH_STATIC(&EncryptHelper::EncryptDES, encryptBuffer, bufferLength, rgbKey, retBufferLength);
    retBufferLength = 0;
    if (bufferLength < 0 || size_t(bufferLength) > encryptBuffer.size()) {
        engine::log_error("EncryptHelper.EncryptDES: length " + std::to_string(bufferLength) + " is outside a buffer of " +
                          std::to_string(encryptBuffer.size()) + " bytes");
        return nullptr;
    }
    return Run(true, encryptBuffer.data(), bufferLength, rgbKey, retBufferLength);
}

const EncryptHelper::Bytes* EncryptHelper::DecryptDES(const Bytes& decryptBuffer, int32_t start, int32_t length,
                                                      const Bytes& rgbKey, int32_t& retBufferLength) {
    ENGINE_PATCH_STATIC(static_cast<const Bytes* (*)(const Bytes&, int32_t, int32_t, const Bytes&, int32_t&)>(&EncryptHelper::DecryptDES), decryptBuffer, start, length, rgbKey, retBufferLength);
    retBufferLength = 0;
    // The signs are checked first and the sum is taken in size_t, so a start and length near the
    // int32_t limit cannot overflow into a range that looks valid.
    if (start < 0 || length < 0 || size_t(start) + size_t(length) > decryptBuffer.size()) {
        engine::log_error("EncryptHelper.DecryptDES: range " + std::to_string(start) + "+" + std::to_string(length) +
                          " is outside a buffer of " + std::to_string(decryptBuffer.size()) + " bytes");
        return nullptr;
    }
    return Run(false, decryptBuffer.data() + start, length, rgbKey, retBufferLength);
}

const EncryptHelper::Bytes* EncryptHelper::DecryptDES(const Bytes& decryptBuffer, const Bytes& rgbKey,
                                                      int32_t& retBufferLength) {
    ENGINE_PATCH_STATIC(static_cast<const Bytes* (*)(const Bytes&, const Bytes&, int32_t&)>(&EncryptHelper::DecryptDES), decryptBuffer, rgbKey, retBufferLength);
    return DecryptDES(decryptBuffer, 0, int32_t(decryptBuffer.size()), rgbKey, retBufferLength);
}

void EncryptHelper::EnsureShareBufferCapacity(int32_t needLength) {
    ENGINE_PATCH_STATIC(&EncryptHelper::EnsureShareBufferCapacity, needLength);
    // Replaces the vector instead of resizing it: the old bytes are lost, which is fine because
    // Run copies its output in afterwards. A need of 520 turns the initial 512 bytes into 520; 0
    // or less changes nothing.
    if (needLength > 0 && s_shareBuffer.size() < size_t(needLength)) s_shareBuffer = Bytes(size_t(needLength));
}

const EncryptHelper::Bytes* EncryptHelper::Run(bool encrypt, const uint8_t* data, int32_t length, const Bytes& rgbKey,
                                               int32_t& retBufferLength) {
    const char* op = encrypt ? "EncryptHelper.EncryptDES: " : "EncryptHelper.DecryptDES: ";
    mStream.clear();
    try {
        if (rgbKey.size() != 8) throw std::invalid_argument("the key must be 8 bytes, got " + std::to_string(rgbKey.size()));
        // DES works on 8-byte blocks, so ciphertext is a whole number of them. Plaintext may have
        // any length, since padding fills its last block.
        if (!encrypt && length % 8 != 0)
            throw std::invalid_argument("the ciphertext length " + std::to_string(length) + " is not a multiple of 8");
        auto& des = Des();
        EVP_CIPHER_CTX* ctx = des.context();
        // Every frame starts its chaining from the fixed initialisation vector.
        if (EVP_CipherInit_ex2(ctx, des.cipher(), rgbKey.data(), rgbIV.data(), encrypt ? 1 : 0, nullptr) != 1)
            throw std::runtime_error(OpenSslError("the cipher refused the key"));
        // Padding adds 1 to 8 bytes, so 8 spare bytes are enough. Encrypting 5 bytes gives 0 from
        // Update and 8 from Final; 8 bytes give 8 and 8. The second resize cuts off what was not
        // written.
        mStream.resize(size_t(length) + 8);
        int n = 0, tail = 0;
        if (EVP_CipherUpdate(ctx, mStream.data(), &n, data, length) != 1 ||
            EVP_CipherFinal_ex(ctx, mStream.data() + n, &tail) != 1)
            throw std::runtime_error(OpenSslError(encrypt ? "encryption failed" : "bad padding (wrong key or damaged data)"));
        mStream.resize(size_t(n + tail));
    } catch (const std::exception& e) {
        // Drops whatever OpenSSL still has queued, so it cannot turn up in the text of a later
        // error.
        ERR_clear_error();
        mStream.clear();
        engine::log_error(std::string(op) + e.what());
        return nullptr;
    }
    // The shared buffer is touched only after the cipher has read all its input, so the input may
    // itself be an earlier result. An empty output still returns the buffer, with length 0; null
    // is kept for failure.
    EnsureShareBufferCapacity(int32_t(mStream.size()));
    if (!mStream.empty()) std::memcpy(s_shareBuffer.data(), mStream.data(), mStream.size());
    retBufferLength = int32_t(mStream.size());
    return &s_shareBuffer;
}

}  // namespace Common::Utils
