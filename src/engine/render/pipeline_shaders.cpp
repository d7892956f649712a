// The programs behind the pipeline's built-in shaders, on float RGBA targets.
#include <cmath>

#include "engine/render/pipeline.h"
#include "engine/render/raster.h"

namespace engine {

namespace {

// Binomial weights: a five-tap Gaussian.
constexpr float tap_weight[5] = {1 / 16.0f, 4 / 16.0f, 6 / 16.0f, 4 / 16.0f, 1 / 16.0f};

Color blur_along(const PassContext& pass, Vector2 uv, float dx, float dy) {
    Color sum{0, 0, 0, 0};
    for (int i = -2; i <= 2; ++i) {
        Color c = pass.sample({uv.x + dx * float(i), uv.y + dy * float(i)});
        float w = tap_weight[i + 2];
        sum.r += c.r * w, sum.g += c.g * w, sum.b += c.b * w, sum.a += c.a * w;
    }
    return sum;
}

// A material's value, else the global one.
Vector4 material_or_global(const PassContext& pass, int id) {
    if (pass.material && pass.material->sheet().has(id)) return pass.material->get_vector(id);
    return Shader::get_global_vector(id);
}

float material_float(const PassContext& pass, int id, float fallback) {
    return pass.material && pass.material->has_property(id) ? pass.material->get_float(id) : fallback;
}

Color copy(const FragmentInput& in, const PassContext& pass) { return pass.sample(in.uv); }

// "_BlurSize" in texels of the source.
Color blur(const FragmentInput& in, const PassContext& pass) {
    static const int id = Shader::property_to_id("_BlurSize");
    Vector4 s = material_or_global(pass, id);
    const Texture* t = pass.texture();
    float tw = t ? 1.0f / float(t->width()) : 0, th = t ? 1.0f / float(t->height()) : 0;
    return blur_along(pass, in.uv, s.x * tw, s.y * th);
}

// "offsets" in fractions of the source.
Color glass_blur(const FragmentInput& in, const PassContext& pass) {
    static const int id = Shader::property_to_id("offsets");
    Vector4 o = material_or_global(pass, id);
    return blur_along(pass, in.uv, o.x, o.y);
}

Color tint(const FragmentInput& in, const PassContext& pass) { return mul(pass.sample(in.uv), pass.color); }

Color grey(const FragmentInput& in, const PassContext& pass) {
    Color c = pass.sample(in.uv);
    float l = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    return {l, l, l, c.a};
}

// Drops on a grid of "_Size" cells sliding down at "_T"; each bends what lies behind it by
// "_Distortion" and "_Density" thins the grid.
Color rain(const FragmentInput& in, const PassContext& pass) {
    static const int size_id = Shader::property_to_id("_Size"), t_id = Shader::property_to_id("_T"),
                     dist_id = Shader::property_to_id("_Distortion"), density_id = Shader::property_to_id("_Density");
    float size = material_float(pass, size_id, 1), speed = material_float(pass, t_id, 0.5f);
    float distortion = material_float(pass, dist_id, 1);
    Vector4 density = pass.material ? pass.material->get_vector(density_id) : Vector4{1, 1, 1, 1};
    if (size <= 0) return pass.sample(in.uv);
    float cells = 8.0f / size;
    float gx = in.uv.x * cells, gy = in.uv.y * cells + speed;
    float cx = std::floor(gx), cy = std::floor(gy);
    float h = std::fmod(std::fabs(std::sin(cx * 12.9898f + cy * 78.233f) * 43758.547f), 1.0f);
    float fx = gx - cx - 0.5f, fy = gy - cy - 0.5f;
    float d = std::sqrt(fx * fx + fy * fy);
    if (h > density.x * 0.5f || d > 0.25f) return pass.sample(in.uv);
    float bend = (0.25f - d) * distortion / cells;
    return pass.sample({in.uv.x - fx * bend, in.uv.y - fy * bend});
}

Color unlit_color(const FragmentInput&, const PassContext& pass) { return pass.color; }

// Samples towards "_Center", each step "_BlurWidth" closer, weighted by "_Intensity".
Color radial_blur(const FragmentInput& in, const PassContext& pass) {
    static const int center_id = Shader::property_to_id("_Center"), width_id = Shader::property_to_id("_BlurWidth"),
                     intensity_id = Shader::property_to_id("_Intensity");
    Vector4 c = material_or_global(pass, center_id);
    float width = material_float(pass, width_id, 0.85f), intensity = material_float(pass, intensity_id, 1);
    constexpr int steps = 16;
    Color sum{0, 0, 0, 0};
    for (int i = 0; i < steps; ++i) {
        float k = 1.0f - width * float(i) / float(steps);
        Color s = pass.sample({c.x + (in.uv.x - c.x) * k, c.y + (in.uv.y - c.y) * k});
        sum.r += s.r, sum.g += s.g, sum.b += s.b, sum.a += s.a;
    }
    float f = intensity / float(steps);
    return {sum.r * f, sum.g * f, sum.b * f, sum.a / float(steps)};
}

// "_fanse" other than 0 inverts the colour.
Color color_invert(const FragmentInput& in, const PassContext& pass) {
    static const int id = Shader::property_to_id("_fanse");
    Color c = mul(pass.sample(in.uv), mul(in.color, pass.color));
    if (material_float(pass, id, 0) == 0) return c;
    return {1 - c.r, 1 - c.g, 1 - c.b, c.a};
}

}  // namespace

void register_pipeline_shader_programs() {
    static bool done = false;
    if (done) return;
    done = true;
    register_shader_program("Hidden/Pipeline/Copy", copy);
    register_shader_program("Hidden/Pipeline/Blur", blur);
    register_shader_program("Hidden/Pipeline/GlassBlur", glass_blur);
    register_shader_program("Hidden/Pipeline/Tint", tint);
    register_shader_program("Hidden/Pipeline/Grey", grey);
    register_shader_program("Hidden/Pipeline/RainDrop", rain);
    register_shader_program("Hidden/RenderingFeature/UnlitColor", unlit_color);
    register_shader_program("Hidden/RenderingFeature/RadialBlur", radial_blur);
    register_shader_program("Hidden/Pipeline/ColorInvert", color_invert);
}

}  // namespace engine
