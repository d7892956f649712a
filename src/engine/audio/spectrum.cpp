/*
 * Turns the samples held in a ring into one level for each frequency band, using a windowed real
 * FFT. Attaching links player and analyzer in both directions and lists the analyzer with the
 * audio system. Detaching undoes these links, and the destructor runs it so that neither the
 * player nor the list keeps a pointer to a destroyed analyzer.
 */
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/audio/audio.h"

namespace engine::audio {

namespace {
constexpr double kEdges[spectrum_bands + 1] = {0, 150, 300, 600, 1200, 2400, 4800, 9600, 24000};
}

struct OutputAnalyzer::Fft {
    kiss_fftr_cfg cfg = kiss_fftr_alloc(window, 0, nullptr, nullptr);
    std::vector<float> in = std::vector<float>(window);
    std::vector<kiss_fft_cpx> out = std::vector<kiss_fft_cpx>(window / 2 + 1);
    std::vector<float> hann = std::vector<float>(window);
    Fft() {
        for (int i = 0; i < window; ++i) hann[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (window - 1)));
    }
    ~Fft() { kiss_fftr_free(cfg); }
};

OutputAnalyzer::OutputAnalyzer() : ring_(window), block_(block_frames), fft_(std::make_unique<Fft>()) {}

OutputAnalyzer::~OutputAnalyzer() { detach(); }

void OutputAnalyzer::attach(Player& p) {
    detach();
    // The player's former analyzer must let go first, or its player_ would still point here and
    // its later detach would clear the new link.
    if (p.analyzer_) p.analyzer_->detach();
    player_ = &p;
    p.analyzer_ = this;
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    System::get().impl_analyzers().push_back(this);
}

void OutputAnalyzer::detach() {
    if (player_) player_->analyzer_ = nullptr;
    player_ = nullptr;
    std::erase(System::get().impl_analyzers(), this);
}

void OutputAnalyzer::spectrum_levels(std::span<float> out) {
    Fft& f = *fft_;
    for (size_t i = 0; i < size_t(window); ++i) f.in[i] = ring_[(head_ + i) % ring_.size()] * f.hann[i];
    kiss_fftr(f.cfg, f.in.data(), f.out.data());
    // Scaled so that a full-scale sine inside one band reads about 1 there.
    const double scale = 2.0 / (window * 0.5) / std::sqrt(1.5);
    const double bin_hz = double(output_rate) / window;
    for (size_t b = 0; b < out.size() && b < size_t(spectrum_bands); ++b) {
        double energy = 0;
        for (size_t k = 1; k < f.out.size(); ++k) {
            double hz = double(k) * bin_hz;
            // Half-open bands count a bin on an edge once: 150 Hz goes to band 1, not band 0.
            if (hz >= kEdges[b] && hz < kEdges[b + 1]) energy += double(f.out[k].r) * f.out[k].r + double(f.out[k].i) * f.out[k].i;
        }
        out[b] = float(std::sqrt(energy) * scale);
    }
}

}  // namespace engine::audio
