/*
 * Pulls green and blue towards the screen's centre on a camera's colour, leaving red and alpha in
 * place. The stack's intensity, held to 0..1, decides both whether the effect runs and how far it
 * reaches.
 */
#include "engine/render/post_processing.h"

#include <algorithm>
#include <cmath>

#include "engine/render/raster.h"
#include "engine/render/texture.h"

namespace engine {

namespace {

// NaN and infinities become 0 and so switch the effect off; 3 is held to 1.
float held_intensity(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// The spread at the corners, in fractions of the screen, at full intensity.
constexpr float max_spread = 0.02f;

void chromatic_aberration(RenderTexture& color, float intensity) {
    int w = color.width(), h = color.height();
    // Reads a copy: every output pixel samples its neighbours as they were.
    RenderTexture src(w, h);
    src.filter_mode = FilterMode::bilinear;
    src.wrap_mode = TextureWrapMode::clamp;
    src.pixels() = color.pixels();
    auto& out = color.pixels();
    for (int y = 0; y < h; ++y) {
        float v = (float(y) + 0.5f) / float(h);
        for (int x = 0; x < w; ++x) {
            float u = (float(x) + 0.5f) / float(w);
            float cx = u * 2 - 1, cy = v * 2 - 1;
            // Zero at the centre, growing with the squared distance. Near the middle of the right
            // edge (cx = 1, cy = 0) at full intensity k is 0.02, so green is read 0.02 further in
            // and blue 0.04.
            float k = (cx * cx + cy * cy) * intensity * max_spread;
            Vector2 d{-cx * k, -cy * k};
            Color g = sample_texture(src, {u + d.x, v + d.y});
            Color b = sample_texture(src, {u + 2 * d.x, v + 2 * d.y});
            Color& p = out[size_t(y) * size_t(w) + size_t(x)];
            p = {p.r, g.g, b.b, p.a};
        }
    }
}

}  // namespace

bool ChromaticAberration::is_active() const { return active && held_intensity(intensity.value) > 0; }

void render_pipeline::post_process(RenderTexture& color) {
    auto& ca = VolumeManager::stack().get<ChromaticAberration>();
    if (ca.is_active() && color.is_created()) chromatic_aberration(color, held_intensity(ca.intensity.value));
}

}  // namespace engine
