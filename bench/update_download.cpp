// 200 files of 64 KiB from a local CDN server: the background downloader against the curl tool
// fetching the same URLs with as many transfers side by side.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "cdn_server.h"
#include "engine/log/log.h"
#include "engine/web/background_downloader.h"
#include "subprocess.h"

namespace {

// The same 200 names and sizes serve both benchmarks, so their byte and file rates can be compared
// directly.
constexpr int kFiles = 200;
constexpr size_t kFileSize = 64 * 1024;
constexpr int kParallel = 4;  // the downloader's worker count

// The member order matters: both scratch directories are built before the server, whose options
// need remote.path(), and since members are destroyed in reverse order, the server goes before the
// directories it reads.
struct Fixture {
    bench_support::ScratchDir remote, local;
    cdn::Server server;
    std::vector<std::string> names;
    std::vector<int64_t> sizes;

    static cdn::Options options_for(const std::filesystem::path& root) {
        cdn::Options o;
        o.primary_root = root;
        return o;
    }
    Fixture() : server(options_for(remote.path())) {
        for (int i = 0; i < kFiles; ++i) {
            names.push_back(fmt::format("ui/panel/p{}.u3d", i));
            sizes.push_back(int64_t(kFileSize));
            // The "1/_mossAB/" prefix has to agree with remote_root(): ui/panel/p0.u3d is written
            // under 1/_mossAB and requested as /cdn/1/_mossAB/ui/panel/p0.u3d.
            remote.write("1/_mossAB/" + names.back(), bench_support::random_bytes(kFileSize, unsigned(i)));
        }
        if (!server.start()) throw std::runtime_error("cannot start the CDN server");
    }
    std::string remote_root() const { return server.base_url() + "/cdn/1/_mossAB"; }
    std::filesystem::path local_root() const { return local.path() / "_mossAB"; }
    void clean_local() const {
        // With an error_code, remove_all reports a failure there instead of throwing. A directory
        // that does not exist yet, as before the first pass, is no error.
        std::error_code ec;
        std::filesystem::remove_all(local_root(), ec);
    }
};

void BM_BackgroundDownloader_200x64KiB(benchmark::State& state) {
    Fixture f;
    engine::LogCapture quiet;
    engine::web::BackgroundDownloader d;
    for (auto _ : state) {
        state.PauseTiming();
        f.clean_local();
        state.ResumeTiming();
        // The call hands the list over and the loop after it waits for down_idx() to reach 200, so
        // the polling sleep can add roughly 100 microseconds or a little more to a pass.
        d.download_files(f.local_root().string(), f.remote_root(), f.names, f.sizes,
                         (f.local_root() / "downloaded.txt").string());
        while (d.down_idx() < kFiles) std::this_thread::sleep_for(std::chrono::microseconds(100));
        d.clear();
        if (d.down_size() != int64_t(kFiles * kFileSize)) state.SkipWithError("not every byte arrived");
    }
    // One pass counts 200 * 65,536 = 13,107,200 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileSize));
    state.counters["files_per_second"] = benchmark::Counter(double(state.iterations()) * kFiles, benchmark::Counter::kIsRate);
}
// The transfers run outside the benchmark's own thread, so wall time is measured; that thread's
// CPU time would miss most of the work.
BENCHMARK(BM_BackgroundDownloader_200x64KiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// The curl tool, one process for the whole list, started inside the timed part.
void BM_CurlTool_200x64KiB(benchmark::State& state) {
    Fixture f;
    const auto config = f.local.path() / "urls.cfg";
    {
        // The enclosing block closes the stream, which flushes the whole list to disk before curl
        // opens it.
        std::ofstream out(config);
        for (auto& n : f.names)
            out << "url = \"" << f.remote_root() << "/" << n << "\"\noutput = \"" << (f.local_root() / n).string()
                << "\"\n";
    }
    // --create-dirs is needed because clean_local() removes the target tree before each pass, and
    // --fail keeps an HTTP error page from being stored as a file.
    const std::vector<std::string> args = {"curl", "--silent", "--no-progress-meter", "--fail", "--create-dirs", "--parallel",
                                           "--parallel-max", std::to_string(kParallel), "--config", config.string()};
    for (auto _ : state) {
        state.PauseTiming();
        f.clean_local();
        state.ResumeTiming();
        if (bench_support::run_quiet(args) != 0) {
            state.SkipWithError("curl failed or is not installed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileSize));
    state.counters["files_per_second"] = benchmark::Counter(double(state.iterations()) * kFiles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CurlTool_200x64KiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
