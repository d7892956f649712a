// The programs behind the pipeline's built-in shaders, on float RGBA targets.
#include <cmath>
#include <vector>

#include "engine/render/pipeline.h"
#include "engine/render/raster.h"

namespace engine {

namespace {

// Binomial weights: a five-tap Gaussian.
constexpr float tap_weight[5] = {1 / 16.0f, 4 / 16.0f, 6 / 16.0f, 4 / 16.0f, 1 / 16.0f};

// The five weights sum to 1, so a flat colour comes out unchanged. Both offsets are scaled by the
// same i, which puts the taps on one line through uv: a square blur takes two passes, one along x
// and one along y. Weights and offsets have to match blur_whole().
Color blur_along(const PassContext& pass, Vector2 uv, float dx, float dy) {
    Color sum{0, 0, 0, 0};
    for (int i = -2; i <= 2; ++i) {
        Color c = pass.sample({uv.x + dx * float(i), uv.y + dy * float(i)});
        float w = tap_weight[i + 2];
        sum.r += c.r * w, sum.g += c.g * w, sum.b += c.b * w, sum.a += c.a * w;
    }
    return sum;
}

// The same formula as the rasteriser's own lerp, which bilinear sampling of float texels uses; a
// different rounding here would make blur_whole() differ from blur_along().
Color lerp_color(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// blur_along at every pixel centre of dst, for a float source: each tap's texels are found once
// per column and per row, then every pixel mixes them as sample() would.
bool blur_whole(const PassContext& pass, RenderTexture& dst, float dx, float dy) {
    // Only a created float target qualifies, as the loops below read its Color pixels directly. A
    // source that is also the destination is refused because later taps would read pixels already
    // blurred. False sends the caller to the per-pixel program.
    auto* src = dynamic_cast<const RenderTexture*>(pass.texture());
    if (!src || !src->is_created() || src == &dst) return false;
    int sw = src->width(), sh = src->height(), w = dst.width(), h = dst.height();
    FilterMode filter = src->filter_mode;
    TextureWrapMode wrap = src->wrap_mode;
    float iw = 1.0f / float(w), ih = 1.0f / float(h);
    // Kept per thread, so the buffers are reused from one blur to the next instead of being
    // allocated each time.
    thread_local std::vector<AxisTap> cols, rows;
    // Five runs of w entries, one run per tap: with w = 100, tap 2 of column 7 is entry 207. The
    // rows are laid out the same way with h.
    cols.resize(size_t(5 * w));
    rows.resize(size_t(5 * h));
    for (int i = 0; i < 5; ++i) {
        // The coordinate is the pixel centre's uv plus the tap's offset; i - 2 turns 0..4 into the
        // -2..2 of blur_along().
        for (int x = 0; x < w; ++x)
            cols[size_t(i * w + x)] = axis_tap((float(x) + 0.5f) * iw + dx * float(i - 2), sw, filter, wrap);
        for (int y = 0; y < h; ++y)
            rows[size_t(i * h + y)] = axis_tap((float(y) + 0.5f) * ih + dy * float(i - 2), sh, filter, wrap);
    }
    const Color* s = src->pixels().data();
    Color* out = dst.pixels().data();
    bool point = filter == FilterMode::point;
    for (int y = 0; y < h; ++y) {
        Color* row = out + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            Color sum{0, 0, 0, 0};
            for (int i = 0; i < 5; ++i) {
                // Tap i of the column goes with tap i of the row, so five points on a line are
                // read, not a 5 by 5 grid.
                const AxisTap& cx = cols[size_t(i * w + x)];
                const AxisTap& cy = rows[size_t(i * h + y)];
                const Color* ra = s + size_t(cy.a) * size_t(sw);
                Color c;
                if (point) {
                    c = ra[cx.a];
                } else {
                    // Mixes along x in both rows and then along y, the order sample_with() uses.
                    const Color* rb = s + size_t(cy.b) * size_t(sw);
                    c = lerp_color(lerp_color(ra[cx.a], ra[cx.b], cx.f), lerp_color(rb[cx.a], rb[cx.b], cx.f), cy.f);
                }
                float wt = tap_weight[i];
                sum.r += c.r * wt, sum.g += c.g * wt, sum.b += c.b * wt, sum.a += c.a * wt;
            }
            row[x] = sum;
        }
    }
    return true;
}

// A material's value, else the global one.
Vector4 material_or_global(const PassContext& pass, int id) {
    // Asks the material's own sheet first, so a value set on the material wins over a global of
    // the same id; without a material the global is read.
    if (pass.material && pass.material->sheet().has(id)) return pass.material->get_vector(id);
    return Shader::get_global_vector(id);
}

// Falls back to the caller's constant and, unlike material_or_global(), does not look at globals.
float material_float(const PassContext& pass, int id, float fallback) {
    return pass.material && pass.material->has_property(id) ? pass.material->get_float(id) : fallback;
}

Color copy(const FragmentInput& in, const PassContext& pass) { return pass.sample(in.uv); }

// "_BlurSize" in texels of the source.
Color blur(const FragmentInput& in, const PassContext& pass) {
    static const int id = Shader::property_to_id("_BlurSize");
    Vector4 s = material_or_global(pass, id);
    const Texture* t = pass.texture();
    // Turns texels into uv steps: "_BlurSize" x = 1 on a source 200 wide steps 0.005. Without a
    // texture the step is 0, which avoids a division through a null pointer.
    float tw = t ? 1.0f / float(t->width()) : 0, th = t ? 1.0f / float(t->height()) : 0;
    return blur_along(pass, in.uv, s.x * tw, s.y * th);
}

// Has to derive its steps exactly as blur() does, since either of the two may draw the same blit.
bool blur_pass(const PassContext& pass, RenderTexture& dst) {
    static const int id = Shader::property_to_id("_BlurSize");
    Vector4 s = material_or_global(pass, id);
    const Texture* t = pass.texture();
    float tw = t ? 1.0f / float(t->width()) : 0, th = t ? 1.0f / float(t->height()) : 0;
    return blur_whole(pass, dst, s.x * tw, s.y * th);
}

// "offsets" in fractions of the source.
Color glass_blur(const FragmentInput& in, const PassContext& pass) {
    static const int id = Shader::property_to_id("offsets");
    Vector4 o = material_or_global(pass, id);
    // Used as uv steps without dividing by the size, so the reach in texels grows with the source:
    // 0.01 is 2 texels at a width of 200 and 4 at 400.
    return blur_along(pass, in.uv, o.x, o.y);
}

// The whole-target twin of glass_blur(); the two must read "offsets" the same way.
bool glass_blur_pass(const PassContext& pass, RenderTexture& dst) {
    static const int id = Shader::property_to_id("offsets");
    Vector4 o = material_or_global(pass, id);
    return blur_whole(pass, dst, o.x, o.y);
}

// Leaves out the vertex colour in.color, which ui_default() multiplies in.
Color tint(const FragmentInput& in, const PassContext& pass) { return mul(pass.sample(in.uv), pass.color); }

Color grey(const FragmentInput& in, const PassContext& pass) {
    Color c = pass.sample(in.uv);
    // The weights sum to 1, so a pixel that is already grey keeps its level.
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
    // Guards the division below; a size of zero or less shows the source without drops.
    if (size <= 0) return pass.sample(in.uv);
    // A larger size means fewer, bigger cells: size 1 gives 8 across the target, size 2 gives 4.
    float cells = 8.0f / size;
    // "_T" is added as an offset in cells, so 0.5 shifts the grid by half a cell.
    float gx = in.uv.x * cells, gy = in.uv.y * cells + speed;
    float cx = std::floor(gx), cy = std::floor(gy);
    // A pseudo-random number in [0, 1) made from the cell's indices alone, so the pixels of one
    // cell agree on whether it holds a drop.
    float h = std::fmod(std::fabs(std::sin(cx * 12.9898f + cy * 78.233f) * 43758.547f), 1.0f);
    float fx = gx - cx - 0.5f, fy = gy - cy - 0.5f;
    float d = std::sqrt(fx * fx + fy * fy);
    // With density 1 a cell holds a drop when its number is at most 0.5. The drop is a disc of a
    // quarter cell's radius around the cell's centre.
    if (h > density.x * 0.5f || d > 0.25f) return pass.sample(in.uv);
    // Falls to 0 at the rim, so a drop joins its surroundings without a seam. Dividing by cells
    // turns cell units back into uv: with 8 cells and distortion 1, d = 0.125 gives 0.125 / 8,
    // about 0.0156.
    float bend = (0.25f - d) * distortion / cells;
    return pass.sample({in.uv.x - fx * bend, in.uv.y - fy * bend});
}

// Keeps the colour's alpha, whereas the rasteriser's initial program for
// "Hidden/RenderingFeature/UnlitColor" forces it to 1; registration below replaces that entry.
Color unlit_color(const FragmentInput&, const PassContext& pass) { return pass.color; }

// Samples towards "_Center", each step "_BlurWidth" closer, weighted by "_Intensity".
Color radial_blur(const FragmentInput& in, const PassContext& pass) {
    static const int center_id = Shader::property_to_id("_Center"), width_id = Shader::property_to_id("_BlurWidth"),
                     intensity_id = Shader::property_to_id("_Intensity");
    // The centre may come from a global, while width and intensity come from the material or these
    // constants.
    Vector4 c = material_or_global(pass, center_id);
    float width = material_float(pass, width_id, 0.85f), intensity = material_float(pass, intensity_id, 1);
    constexpr int steps = 16;
    Color sum{0, 0, 0, 0};
    for (int i = 0; i < steps; ++i) {
        // The first sample is the pixel itself. At the default width 0.85 the last has k = 1 -
        // 0.85 * 15 / 16, about 0.2, so it stops a fifth of the way out from the centre.
        float k = 1.0f - width * float(i) / float(steps);
        Color s = pass.sample({c.x + (in.uv.x - c.x) * k, c.y + (in.uv.y - c.y) * k});
        sum.r += s.r, sum.g += s.g, sum.b += s.b, sum.a += s.a;
    }
    // Intensity scales the averaged rgb only; alpha stays a plain average.
    float f = intensity / float(steps);
    return {sum.r * f, sum.g * f, sum.b * f, sum.a / float(steps)};
}

// A global texture at uv; clear where none is set.
Color sample_global(int id, Vector2 uv) {
    const Texture* t = Shader::get_global_texture(id);
    // Alpha 0 matters to grab_reblit(): blended by alpha, a missing texture leaves the
    // destination's colour as it was.
    return t ? sample_texture(*t, uv) : Color{0, 0, 0, 0};
}

// The screen grab's passes. 0: the layers drawn again into "_GSF_RenderPass", blended over the
// camera image; 1: the depth copy (a plain copy: no depth is kept); 2: the camera image.
Color grab_reblit(const FragmentInput& in, const PassContext&) {
    static const int id = Shader::property_to_id("_GSF_RenderPass");
    return sample_global(id, in.uv);
}

Color grab_camera(const FragmentInput& in, const PassContext&) {
    static const int id = Shader::property_to_id("_CameraColorTexture");
    return sample_global(id, in.uv);
}

// "_fanse" other than 0 inverts the colour.
Color color_invert(const FragmentInput& in, const PassContext& pass) {
    static const int id = Shader::property_to_id("_fanse");
    // The tint is multiplied in before the inversion, so the tinted colour is what gets inverted.
    // Alpha is never inverted.
    Color c = mul(pass.sample(in.uv), mul(in.color, pass.color));
    if (material_float(pass, id, 0) == 0) return c;
    return {1 - c.r, 1 - c.g, 1 - c.b, c.a};
}

}  // namespace

void register_pipeline_shader_programs() {
    // Later calls return at once, so they do not overwrite a program registered since under one of
    // these names.
    static bool done = false;
    if (done) return;
    done = true;
    register_shader_program("Hidden/Pipeline/Copy", copy);
    register_shader_program("Hidden/Pipeline/Blur", blur);
    // Keyed by the program function, not the shader's name; the pair must give the same pixels.
    register_whole_pass(blur, blur_pass);
    register_shader_program("Hidden/Pipeline/GlassBlur", glass_blur);
    register_whole_pass(glass_blur, glass_blur_pass);
    register_shader_program("Hidden/Pipeline/Tint", tint);
    register_shader_program("Hidden/Pipeline/Grey", grey);
    register_shader_program("Hidden/Pipeline/RainDrop", rain);
    register_shader_program("Hidden/RenderingFeature/UnlitColor", unlit_color);
    register_shader_program("Hidden/RenderingFeature/RadialBlur", radial_blur);
    // The rays add to what the camera shows.
    set_blit_blend("Hidden/RenderingFeature/RadialBlur", BlitBlend::add);
    register_shader_program("Hidden/RenderingFeature/GrabScreen", grab_reblit);
    // The bare name is pass 0, so alpha blending is set for the redrawn layers and not for passes
    // 1 and 2 below.
    set_blit_blend("Hidden/RenderingFeature/GrabScreen", BlitBlend::alpha);
    register_shader_program("Hidden/RenderingFeature/GrabScreen#1", copy);
    register_shader_program("Hidden/RenderingFeature/GrabScreen#2", grab_camera);
    register_shader_program("Hidden/Pipeline/ColorInvert", color_invert);
}

}  // namespace engine
