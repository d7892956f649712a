#pragma once
// The frame cipher: DES in CBC mode with PKCS#7 padding, writing into one shared output buffer.
// Main thread only: the buffers are class-wide and unlocked.
#include <cstdint>
#include <vector>

namespace Common::Utils {

class EncryptHelper {
public:
    using Bytes = std::vector<uint8_t>;

    // Each returns the shared buffer holding the output in its first retBufferLength bytes, valid
    // until the next call of any of these; none (and 0) on failure, which is logged.
    static const Bytes* EncryptDES(const Bytes& encryptBuffer, int32_t bufferLength, const Bytes& rgbKey,
                                   int32_t& retBufferLength);
    static const Bytes* DecryptDES(const Bytes& decryptBuffer, int32_t start, int32_t length, const Bytes& rgbKey,
                                   int32_t& retBufferLength);
    static const Bytes* DecryptDES(const Bytes& decryptBuffer, const Bytes& rgbKey, int32_t& retBufferLength);
    static void EnsureShareBufferCapacity(int32_t needLength);

    // The fixed initialisation vector (a build setting).
    static const Bytes rgbIV;

private:
    static const Bytes* Run(bool encrypt, const uint8_t* data, int32_t length, const Bytes& rgbKey,
                            int32_t& retBufferLength);

    // Output of one call before it is copied out; emptied at the start of each call.
    static Bytes mStream;
    // Grows to exactly the needed length, never shrinks.
    static Bytes s_shareBuffer;
};

}  // namespace Common::Utils
