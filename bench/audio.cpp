// The mixer: one second of 48 kHz stereo with 32 looping voices (goal: under 20 ms) and what a
// steady mixing block allocates (goal: nothing).
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/audio/audio.h"

using bench_support::allocations;

namespace {

using namespace engine::audio;
namespace fs = std::filesystem;

// Writes the bytes in binary mode; the temporary stream is flushed and closed at the end of the
// statement, so the file is complete before a later line loads it.
void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Voices of stereo 44.1 kHz sounds (resampled), half of them time-stretched, with fade-ins, all
// in one category, one of them analysed.
void BM_Mix32VoicesOneSecond(benchmark::State& state) {
    // The mixer is one shared object, so it is reset before the run and again at the end; sounds
    // and pools of another run would otherwise add to the measured load.
    System& sys = System::get();
    sys.reset();
    fs::path dir = fs::temp_directory_path() / ("bench-audio-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const int rate = 44100;
    // Interleaved stereo: 44100 * 2 * 2 = 176400 floats are 88200 frames, two seconds. At 440 Hz
    // that holds exactly 880 periods, so the loop point has no jump.
    std::vector<float> tone(size_t(rate) * 2 * 2);
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[i * 2] = tone[i * 2 + 1] = 0.1f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / rate));
    write(dir / "b.awb", WaveBank::build({{"t", encode_wav(tone, 2, rate)}}));
    write(dir / "b.acb", [] {
        std::string s = R"({"cues": [{"name": "t", "wave": "t", "loop": true, "category": "se"}]})";
        return std::vector<uint8_t>(s.begin(), s.end());
    }());
    sys.add_cue_sheet("b", dir / "b.acb", dir / "b.awb");
    sys.update();
    // Pool 1 gets its time stretching here, before the odd-numbered players below choose it by its
    // identifier.
    sys.create_voice_pool({.voices = 64, .id = 1});
    sys.attach_time_stretch(1);
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < 32; ++i) {
        auto& p = *players.emplace_back(std::make_unique<Player>());
        p.set_cue("b", "t");
        p.attach_fader();
        p.set_fade_in_time(500);
        // Start times run from 0 to 310 in steps of 10, so the voices do not all read the same
        // samples.
        p.set_start_time(i * 10);
        if (i % 2) p.set_voice_pool_identifier(1), p.set_time_stretch_ratio(0.8f);
        p.start();
    }
    OutputAnalyzer analyzer;
    analyzer.attach(*players[0]);
    sys.advance(0.1);  // past the first blocks
    long before = allocations.load();
    long blocks = 0;
    for (auto _ : state) {
        sys.advance(1.0);
        // One call advances one second, which is output_rate / block_frames blocks in whole
        // numbers.
        blocks += output_rate / block_frames;
    }
    state.counters["allocs_per_block"] = double(allocations.load() - before) / double(blocks);
    // An iteration mixes one second of sound, so iterations per second is the speed against real
    // time: 20 ms per iteration gives 50.
    state.counters["realtime_factor"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Teardown runs from user to used: the analyser leaves players[0] while it still exists, and
    // the players are destroyed before the mixer is reset.
    analyzer.detach();
    players.clear();
    sys.reset();
    fs::remove_all(dir);
}
BENCHMARK(BM_Mix32VoicesOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
