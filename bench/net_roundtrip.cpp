// Request-reply round trips through the real game server on loopback, one request at a time.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "engine/net/tcp_client.h"
#include "game_server.h"
#include "net/EncryptHelper.h"
#include "net/SendPacketPool.h"

namespace {

void BM_RoundTrip_1000(benchmark::State& state) {
    game_server::Server server;
    auto client = engine::net::TcpClient::create();
    // Guards connected and buffered, which the client's callbacks write and the benchmark loop
    // reads.
    std::mutex m;
    std::condition_variable cv;
    bool connected = false;
    size_t buffered = 0;
    client->async_connect("127.0.0.1", server.port(), [&](std::error_code ec) {
        std::lock_guard l(m);
        connected = !ec;
        cv.notify_all();
    });
    {
        std::unique_lock l(m);
        // The predicate also covers a connection completed before this wait begins, when the
        // notification has already passed.
        cv.wait(l, [&] { return connected; });
    }
    // Each read asks for the next one, so the chain runs until an error or an empty read. It is a
    // named std::function because the lambda must refer to itself.
    std::function<void(std::error_code, std::span<const uint8_t>)> on_read = [&](std::error_code ec, std::span<const uint8_t> d) {
        if (ec || d.empty()) return;
        {
            std::lock_guard l(m);
            // TCP keeps no message boundaries, so a reply may come in pieces; only the running
            // byte total tells when it is complete.
            buffered += d.size();
        }
        cv.notify_all();
        client->async_read(on_read);
    };
    client->async_read(on_read);

    const std::vector<uint8_t> payload(64, 7);
    int16_t seq = 1;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            auto p = SendPacketPool::Get(seq, 50, payload);
            const size_t want = size_t(p->Length());
            // Marked before the write is handed over, so that a completion handler running at once
            // cannot call EndWrite first.
            p->BeginWrite();
            client->async_write(std::span(p->Buffer().data(), want), [p](std::error_code, size_t) { p->EndWrite(); });
            std::unique_lock l(m);
            cv.wait(l, [&] { return buffered >= want; });  // the echo has the request's size
            // Subtracts instead of clearing, so the total stays exact if more than this reply has
            // arrived.
            buffered -= want;
            l.unlock();
            SendPacketPool::Release(seq);
            seq = int16_t(seq % 32767 + 1);
        }
    }
    state.counters["requests_per_s"] = benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate);
    client->close();
}
// The loop spends its time waiting for the reply, which CPU time would leave out. The rate counter
// uses the same wall clock: 50 iterations in 2 s give 25,000 requests per second.
BENCHMARK(BM_RoundTrip_1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
