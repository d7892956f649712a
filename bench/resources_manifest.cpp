// Content manifests (parse and difference of 50,000 entries) and asset loads from open bundles.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <rapidjson/reader.h>

#include "engine/app/app.h"
#include "engine/bundle/asset_bundle.h"
#include "engine/bundle/format.h"
#include "engine/log/log.h"
#include "resources/ABManifest.h"

namespace {

// Writes n entries; every changed_every-th, from entry 0, differs in MD5 and hash but keeps its
// name and size. With 10, entry 20 gets the MD5 of 21 in hex and hash "h20x" instead of "h20".
// Zero means no changes, and is tested first so that the modulo never divides by it.
std::string manifest_text(int n, int changed_every) {
    std::string s = R"({"Infoes": [)";
    for (int i = 0; i < n; ++i) {
        bool changed = changed_every && i % changed_every == 0;
        s += fmt::format(R"({}{{"Name": "ui/panel/p{}.u3d", "MD5": "{:032x}", "Size": {}, "Hash": "h{}{}"}})",
                         i ? "," : "", i, i + (changed ? 1 : 0), 1000 + i, i, changed ? "x" : "");
    }
    return s + "]}";
}

// The floor of any reader on this JSON library: both texts copied and scanned with a handler that
// keeps nothing. The in-run baseline for the parse and difference below.
void BM_ScanManifestTexts(benchmark::State& state) {
    const int n = int(state.range(0));
    std::string local = manifest_text(n, 0), server = manifest_text(n, 10);
    for (auto _ : state) {
        for (const std::string* text : {&local, &server}) {
            // In-situ parsing writes decoded strings back into its buffer, so every pass needs a
            // fresh copy to leave the source text intact for the next.
            std::string copy = *text;
            rapidjson::BaseReaderHandler<> keepNothing;
            rapidjson::InsituStringStream ss(copy.data());
            rapidjson::Reader reader;
            benchmark::DoNotOptimize(reader.Parse<rapidjson::kParseInsituFlag>(ss, keepNothing).IsError());
        }
    }
}
BENCHMARK(BM_ScanManifestTexts)->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_ParseAndDiffManifests(benchmark::State& state) {
    const int n = int(state.range(0));
    std::string local = manifest_text(n, 0), server = manifest_text(n, 10);
    for (auto _ : state) {
        // Both objects are built inside the loop, so parsing is timed with the difference. A tenth
        // of the entries differ: 5,000 of 50,000.
        ABSystem::ABManifestData a(local, "local"), b(server, "server");
        auto diff = a.DiffWith(b);
        benchmark::DoNotOptimize(diff.data());
    }
    state.SetLabel(fmt::format("{} entries each, both parsed and diffed per iteration", n));
}
BENCHMARK(BM_ParseAndDiffManifests)->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Builds a bundle of small text assets. The index and the byte strings run in parallel: position 7
// holds asset "a7", path "bench/a7.txt" and content "text 7", so both must be pushed in the same
// order.
std::string bundle_of(int assets) {
    engine::bundle::BundleIndex index{"bench.u3d", {}, {}};
    std::vector<std::string> bytes;
    for (int i = 0; i < assets; ++i) {
        index.assets.push_back({fmt::format("a{}", i), fmt::format("bench/a{}.txt", i), engine::bundle::AssetKind::text});
        bytes.push_back(fmt::format("text {}", i));
    }
    return engine::bundle::write_bundle(index, bytes);
}

void BM_OpenBundleOf1000Entries(benchmark::State& state) {
    engine::App::get().init({});
    std::string bytes = bundle_of(1000);
    for (auto _ : state) {
        auto b = engine::AssetBundle::load_from_memory(bytes, "bench");
        // Unloading is part of the timed work, and no bundle stays open from one iteration to the
        // next.
        b->unload(true);
    }
    engine::App::get().shutdown();
}
BENCHMARK(BM_OpenBundleOf1000Entries)->Unit(benchmark::kMicrosecond);

void BM_LoadAssetFromOpenBundle(benchmark::State& state) {
    engine::App::get().init({});
    auto b = engine::AssetBundle::load_from_memory(bundle_of(1000), "bench");
    int i = 0;
    for (auto _ : state) {
        // Cycles through a0 to a999, so after the first thousand iterations each name has been
        // asked for before. Formatting the name is inside the measured time.
        auto a = b->load_asset<engine::TextAsset>(fmt::format("a{}", i++ % 1000));
        benchmark::DoNotOptimize(a.get());
    }
    b->unload(true);
    engine::App::get().shutdown();
}
BENCHMARK(BM_LoadAssetFromOpenBundle);

}  // namespace

BENCHMARK_MAIN();
