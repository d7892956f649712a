// Coverage-guided fuzzing of frame reassembly and decryption. The first byte seeds the sizes of
// the chunks the rest arrives in, as a socket would cut it; every cut frame is decrypted with a
// fixed key and its header read. Frames must never hold more than the stream received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <stdexcept>

#include "engine/log/log.h"
#include "net/EncryptHelper.h"
#include "net/TcpNet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        engine::set_log_sink([](const engine::LogLine&) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    uint32_t chunkSeed = data[0] | 1u;
    TcpNet::Bytes stream;
    std::deque<TcpNet::Bytes> frames;
    size_t pos = 1, cut = 0;
    try {
        while (pos < size) {
            chunkSeed = chunkSeed * 1103515245u + 12345u;
            const size_t n = std::min<size_t>(size - pos, 1 + (chunkSeed >> 16) % 97);
            TcpNet::CutFrames(stream, {data + pos, n}, frames);
            pos += n;
        }
    } catch (const std::runtime_error&) {
        if (!stream.empty()) std::abort();
    }
    static const TcpNet::Bytes key = {'f', 'u', 'z', 'z', 'k', 'e', 'y', '8'};
    for (auto& f : frames) {
        cut += f.size() + 4;
        int32_t length = 0;
        const auto* plain = Common::Utils::EncryptHelper::DecryptDES(f, key, length);
        if (plain && (length < 0 || size_t(length) > plain->size())) std::abort();
    }
    if (cut + stream.size() > size - 1) std::abort();
    return 0;
}
