// The frame cipher beside OpenSSL's own DES-CBC on the same bytes: a 1 KiB request built,
// enciphered and framed through the pool, and a 1 KiB reply deciphered.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <vector>

#include "net/EncryptHelper.h"
#include "net/SendPacketPool.h"

namespace {

using Bytes = std::vector<uint8_t>;
// DES takes an 8-byte key, and OpenSSL is given only the pointer, so the length has to stay 8.
const Bytes kKey{'W', 'q', '7', '#', 'r', 'P', 'z', '%'};

// The OpenSSL baseline. It owns three raw handles and serves only as a local, never copied, so
// each handle is freed once.
struct RawDes {
    RawDes() {
        // A library context of its own keeps the providers loaded here out of the process-wide
        // one. OpenSSL 3 has single DES in the legacy provider, so the fetch below depends on that
        // load.
        lib = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(lib, "legacy");
        OSSL_PROVIDER_load(lib, "default");
        des = EVP_CIPHER_fetch(lib, "DES-CBC", nullptr);
        ctx = EVP_CIPHER_CTX_new();
    }
    ~RawDes() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(des);
        OSSL_LIB_CTX_free(lib);
    }
    // Enciphers or deciphers one whole message. Setting key and IV again makes each call
    // independent of the last. Padding stays on: 1028 bytes encipher to 1024 from the update plus
    // a final block of 8, so 1032; deciphering returns 1028. The output needs room for n + 8.
    int run(bool enc, const uint8_t* in, int n, uint8_t* out) {
        int a = 0, b = 0;
        EVP_CipherInit_ex2(ctx, des, kKey.data(), Common::Utils::EncryptHelper::rgbIV.data(), enc, nullptr);
        EVP_CipherUpdate(ctx, out, &a, in, n);
        EVP_CipherFinal_ex(ctx, out + a, &b);
        return a + b;
    }
    OSSL_LIB_CTX* lib;
    EVP_CIPHER* des;
    EVP_CIPHER_CTX* ctx;
};

void BM_RequestBuild_1KiB(benchmark::State& state) {
    Bytes payload(1024, 0x3C);
    int16_t seq = 1;
    for (auto _ : state) {
        auto p = SendPacketPool::Get(seq, 77, payload);
        benchmark::DoNotOptimize(p->Buffer().data());
        SendPacketPool::Release(seq);
        // Sequence numbers run from 1 to 32767 and then return to 1, never reaching 0 or a
        // negative value.
        seq = int16_t(seq % 32767 + 1);
    }
    // 1024 payload bytes plus 4, the same count as the baseline's plaintext, so the two rates
    // compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * 1028);
}
BENCHMARK(BM_RequestBuild_1KiB);

void BM_OpenSslEncrypt_1KiB(benchmark::State& state) {
    RawDes des;
    Bytes in(1028, 0x3C), out(1040);
    for (auto _ : state) benchmark::DoNotOptimize(des.run(true, in.data(), int(in.size()), out.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * 1028);
}
BENCHMARK(BM_OpenSslEncrypt_1KiB);

Bytes Reply() {
    RawDes des;
    Bytes plain(1028, 0x5D), out(1040);
    // The call's argument is evaluated first, so the cipher writes into the full 1040 bytes before
    // the vector is cut to the 1032 used.
    out.resize(size_t(des.run(true, plain.data(), int(plain.size()), out.data())));
    return out;
}

void BM_ReplyDecrypt_1KiB(benchmark::State& state) {
    Bytes body = Reply();
    for (auto _ : state) {
        int32_t n = 0;
        benchmark::DoNotOptimize(Common::Utils::EncryptHelper::DecryptDES(body, kKey, n));
    }
    // Counts ciphertext, padding included: 1032 bytes a pass, as in the OpenSSL counterpart.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_ReplyDecrypt_1KiB);

void BM_OpenSslDecrypt_1KiB(benchmark::State& state) {
    RawDes des;
    Bytes body = Reply(), out(body.size() + 8);
    for (auto _ : state) benchmark::DoNotOptimize(des.run(false, body.data(), int(body.size()), out.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_OpenSslDecrypt_1KiB);

}  // namespace

BENCHMARK_MAIN();
