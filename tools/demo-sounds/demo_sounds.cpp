// The demo's sounds, made from short tones (see demo_sounds.h).
#include "demo_sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "engine/audio/audio.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRate = 22050;

// A sine note with a short attack and an exponential decay, added into out from frame at.
void note(std::vector<float>& out, size_t at, double hz, double seconds, float amp, double decay) {
    const size_t n = size_t(seconds * kRate);
    for (size_t i = 0; i < n && at + i < out.size(); ++i) {
        double t = double(i) / kRate;
        double env = std::min(1.0, t / 0.01) * std::exp(-t * decay);
        out[at + i] += amp * float(env * std::sin(2 * std::numbers::pi * hz * t));
    }
}

std::vector<float> click() {
    std::vector<float> s(size_t(0.08 * kRate));
    note(s, 0, 1500, 0.08, 0.6f, 40);
    return s;
}

// Four bars of an arpeggio over C, A minor, F and G: it loops without a seam.
std::vector<float> theme() {
    const double chords[4][3] = {{261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
    std::vector<float> s(size_t(4.0 * kRate));
    for (int bar = 0; bar < 4; ++bar)
        for (int step = 0; step < 4; ++step)
            note(s, size_t((bar + step / 4.0) * kRate), chords[bar][step % 3] * (step == 3 ? 2 : 1), 0.5, 0.22f, 6);
    return s;
}

// A slow pad for the update screen.
std::vector<float> pad() {
    std::vector<float> s(size_t(4.0 * kRate));
    for (double hz : {220.0, 261.6, 329.6}) note(s, 0, hz, 4.0, 0.15f, 0.6);
    return s;
}

bool write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "demo-sounds: cannot write %s\n", p.string().c_str());
    return bool(out);
}

std::vector<uint8_t> bank(const std::string& name, const std::vector<float>& wave) {
    return engine::audio::WaveBank::build({{name, engine::audio::encode_wav(wave, 1, kRate)}});
}

}  // namespace

namespace demo_sounds {

bool write_banks(const fs::path& raw) {
    return write(raw / "sound/ui.awb", bank("click", click())) && write(raw / "sound/bgm.awb", bank("theme", theme()));
}

bool write_update_music(const fs::path& package) {
    const std::string cues = R"({"cues": [{"name": "bgm", "wave": "bgm", "loop": true, "category": "bgm"}]})";
    return write(package / "ResUpdate/bgm.awb", bank("bgm", pad())) &&
           write(package / "ResUpdate/bgm.acb", std::vector<uint8_t>(cues.begin(), cues.end()));
}

}  // namespace demo_sounds

