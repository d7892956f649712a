// MD5 of 100 MiB of content files, as the verification hashes downloads: the framework's stream
// hash against the md5sum tool on the same files (both from the page cache after the first run).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <fstream>

#include "core/OrluneUtil.h"
#include "subprocess.h"

namespace {

constexpr int kFiles = 100;
constexpr size_t kFileSize = 1024 * 1024;

struct Files {
    bench_support::ScratchDir dir;
    std::vector<std::string> paths;
    Files() {
        for (int i = 0; i < kFiles; ++i)
            paths.push_back(dir.write(fmt::format("f{}.u3d", i), bench_support::random_bytes(kFileSize, unsigned(i))).string());
    }
};

const Files& files() {
    static Files f;
    return f;
}

void BM_GenStreamMD5_100MiB(benchmark::State& state) {
    const auto& f = files();
    for (auto _ : state) {
        for (auto& p : f.paths) {
            std::ifstream in(p, std::ios::binary);
            benchmark::DoNotOptimize(OrluneUtil::GenStreamMD5(in));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileSize));
}
BENCHMARK(BM_GenStreamMD5_100MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// One md5sum process over every file, its start-up included.
void BM_Md5sumTool_100MiB(benchmark::State& state) {
    const auto& f = files();
    std::vector<std::string> args = {"md5sum"};
    args.insert(args.end(), f.paths.begin(), f.paths.end());
    for (auto _ : state) {
        if (bench_support::run_quiet(args) != 0) {
            state.SkipWithError("md5sum failed or is not installed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileSize));
}
BENCHMARK(BM_Md5sumTool_100MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
