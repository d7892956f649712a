/*
 * Draws triangles on the CPU into a float colour buffer with a stencil byte per pixel. A
 * material's shader name selects a program from a process-wide table. RasterTarget::draw() checks
 * the indices and passes each triangle on to fill_triangle(), which finds the covered pixel
 * centres, tests the stencil, runs the program on interpolated colour and uv, and blends the
 * result by straight alpha. Programs read their texture through PassContext, whose set_texture()
 * has to come before sampling because it caches the pixel pointer and size.
 */
#include "engine/render/raster.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <type_traits>

#include <fmt/format.h>

#include "engine/log/log.h"

namespace engine {

// ---- shader programs ----

namespace {

Color luminance_grey(Color c) {
    // Rec. 601 weights: what a desaturating UI shader uses.
    float y = c.r * 0.299f + c.g * 0.587f + c.b * 0.114f;
    return {y, y, y, c.a};
}

// Also the fallback for draws without a usable program. Sampling without a texture gives white, so
// an untextured draw shows the vertex colour times the pass colour.
Color ui_default(const FragmentInput& in, const PassContext& pass) {
    return mul(mul(pass.sample(in.uv), in.color), pass.color);
}

Color unlit_texture(const FragmentInput& in, const PassContext& pass) {
    Color c = pass.sample(in.uv);
    c.a = 1;  // opaque
    return c;
}

// Ignores vertex and pass colour like unlit_texture(), but keeps the texture's alpha for the
// blend.
Color unlit_transparent(const FragmentInput& in, const PassContext& pass) { return pass.sample(in.uv); }

Color unlit_color(const FragmentInput&, const PassContext& pass) {
    Color c = pass.color;
    c.a = 1;
    return c;
}

// Grey is taken after tinting, so a coloured tint changes the brightness but leaves no hue.
Color ui_grey(const FragmentInput& in, const PassContext& pass) { return luminance_grey(ui_default(in, pass)); }

Color ui_tint(const FragmentInput& in, const PassContext& pass) {
    static const int tint_id = Shader::property_to_id("_TintColor");
    // White leaves the product unchanged, so a material without "_TintColor" draws as
    // ui_default().
    Color tint = pass.material && pass.material->has_property(tint_id) ? pass.material->get_color(tint_id)
                                                                        : Color::white();
    return mul(ui_default(in, pass), tint);
}

std::map<std::string, ShaderProgram, std::less<>>& programs() {
    // Created on first use, so a registration made during static initialisation finds it ready.
    // The transparent comparator lets a string_view be looked up without building a string.
    static std::map<std::string, ShaderProgram, std::less<>> table = {
        {"UI/Default", ui_default},
        {"Sprites/Default", ui_default},
        {"Particles/Standard Unlit", ui_default},
        {"Unlit/Texture", unlit_texture},
        {"Unlit/Transparent", unlit_transparent},
        {"Unlit/Color", unlit_color},
        {"Hidden/RenderingFeature/UnlitColor", unlit_color},
        {"UI/Gray", ui_grey},
        {"UI/Grey", ui_grey},
        {"UI/Tint", ui_tint},
    };
    return table;
}

}  // namespace

void register_shader_program(std::string shader_name, ShaderProgram program) {
    // A null program is ignored, so it cannot blank out an entry; a valid one replaces what the
    // name had.
    if (!program) return;
    programs()[std::move(shader_name)] = program;
}

ShaderProgram find_shader_program(std::string_view shader_name) {
    auto& table = programs();
    auto it = table.find(shader_name);
    return it == table.end() ? nullptr : it->second;
}

ShaderProgram shader_program_for(const Material* material) {
    // Having no material or no shader is an ordinary case and gives no warning.
    if (!material || !material->shader()) return ui_default;
    const std::string& name = material->shader()->name();
    if (ShaderProgram p = find_shader_program(name)) return p;
    // Remembers the names already reported, so a shader drawn again and again logs one line.
    static std::set<std::string, std::less<>> warned;
    if (warned.insert(name).second)
        log_warning(fmt::format("Raster: no program for shader \"{}\"; drawing it as UI/Default", clip_for_log(name)));
    return ui_default;
}

// ---- sampling ----

namespace {

// Maps an index to 0..n-1; n must be positive. For n = 4, index 5 becomes 3 under clamp, 2 under
// mirror and 1 under repeat.
int wrap_index(int64_t i, int n, TextureWrapMode mode) {
    switch (mode) {
        case TextureWrapMode::clamp:
            return int(std::clamp<int64_t>(i, 0, n - 1));
        case TextureWrapMode::mirror: {
            int64_t period = 2 * int64_t(n);
            int64_t m = i % period;
            // The remainder takes the sign of i, so negatives are moved up a period: for n = 4, -1
            // becomes 7 and then 0.
            if (m < 0) m += period;
            return int(m < n ? m : period - 1 - m);
        }
        case TextureWrapMode::mirror_once:
            // Reflects once about the left edge, so -1 becomes 0 and -3 becomes 2; what lies
            // beyond the last texel after that stays on it.
            if (i < 0) i = -1 - i;
            return int(std::min<int64_t>(i, n - 1));
        case TextureWrapMode::repeat:
        default: {
            int64_t m = i % n;
            return int(m < 0 ? m + n : m);
        }
    }
}

// Far outside any texture, yet small enough that no wrap arithmetic overflows.
inline int64_t texel_floor(float v) {
    // For values from 0 up the cast truncates, which equals floor without the call. NaN and
    // infinities end up as 0 below.
    if (v >= 0 && v < 1e9f) return int64_t(v);  // NaN fails both
    return std::isfinite(v) ? int64_t(std::floor(std::clamp(v, -1e9f, 1e9f))) : 0;
}

// Inside the texture every mode returns the index unchanged, so the switch can be skipped.
inline int wrap_fast(int64_t i, int n, TextureWrapMode mode) { return i >= 0 && i < n ? int(i) : wrap_index(i, n, mode); }

Color lerp(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// 8-bit channel to float without a division.
struct ByteToFloat {
    float v[256];
    constexpr ByteToFloat() : v() {
        for (int i = 0; i < 256; ++i) v[i] = float(i) / 255.0f;
    }
};
constexpr ByteToFloat byte_to_float;

inline Color texel(const Color32* px, int w, int x, int y) {
    const Color32& c = px[size_t(y) * size_t(w) + size_t(x)];
    return {byte_to_float.v[c.r], byte_to_float.v[c.g], byte_to_float.v[c.b], byte_to_float.v[c.a]};
}
inline Color texel(const Color* px, int w, int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }

template <class Px>
Color sample_with(const Px* px, int w, int h, FilterMode filter, TextureWrapMode wrap, Vector2 uv) {
    // Point sampling takes the texel whose cell contains uv: at width 4, u = 0.6 gives 2.4 and so
    // texel 2.
    if (filter == FilterMode::point) {
        int x = wrap_fast(texel_floor(uv.x * float(w)), w, wrap);
        int y = wrap_fast(texel_floor(uv.y * float(h)), h, wrap);
        return texel(px, w, x, y);
    }
    // Texel centres lie at half positions, hence the 0.5: at width 4, u = 0.5 gives 1.5, an even
    // mix of texels 1 and 2.
    float fx = uv.x * float(w) - 0.5f, fy = uv.y * float(h) - 0.5f;
    int64_t x0 = texel_floor(fx), y0 = texel_floor(fy);
    float tx = std::isfinite(fx) ? fx - float(x0) : 0, ty = std::isfinite(fy) ? fy - float(y0) : 0;
    // Far outside the texture the floor is capped at 1e9, so the difference could exceed 1 without
    // this.
    tx = std::clamp(tx, 0.0f, 1.0f), ty = std::clamp(ty, 0.0f, 1.0f);
    // The neighbour is wrapped after adding 1, so repeat mixes the last texel with the first.
    int xa = wrap_fast(x0, w, wrap), xb = wrap_fast(x0 + 1, w, wrap);
    int ya = wrap_fast(y0, h, wrap), yb = wrap_fast(y0 + 1, h, wrap);
    if constexpr (std::is_same_v<Px, Color32>) {
        // 8-bit texels mix in integers with 8-bit weights: finer than the texels themselves.
        uint32_t wx = uint32_t(tx * 256 + 0.5f), wy = uint32_t(ty * 256 + 0.5f);
        const Color32 &p00 = px[size_t(ya) * size_t(w) + size_t(xa)], &p10 = px[size_t(ya) * size_t(w) + size_t(xb)];
        const Color32 &p01 = px[size_t(yb) * size_t(w) + size_t(xa)], &p11 = px[size_t(yb) * size_t(w) + size_t(xb)];
        // The weights on each axis add up to 256. The largest sum, 255 * 65536, fits in 32 bits
        // and is below 2^24, so the conversion to float is exact before the scaling to 0..1.
        auto mix = [wx, wy](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
            uint32_t bottom = a * (256 - wx) + b * wx, top = c * (256 - wx) + d * wx;
            return float(bottom * (256 - wy) + top * wy) * (1.0f / (255.0f * 65536.0f));
        };
        return {mix(p00.r, p10.r, p01.r, p11.r), mix(p00.g, p10.g, p01.g, p11.g), mix(p00.b, p10.b, p01.b, p11.b),
                mix(p00.a, p10.a, p01.a, p11.a)};
    }
    Color bottom = lerp(texel(px, w, xa, ya), texel(px, w, xb, ya), tx);
    Color top = lerp(texel(px, w, xa, yb), texel(px, w, xb, yb), tx);
    return lerp(bottom, top, ty);
}

}  // namespace

// One axis of sample_with(): the two texel indices and the weight of the second. The indexing and
// rounding must stay the same in both, as the whole-target blur relies on these taps matching
// sample().
AxisTap axis_tap(float coord, int size, FilterMode filter, TextureWrapMode wrap) {
    if (size <= 0) return {};
    if (filter == FilterMode::point) {
        int i = wrap_fast(texel_floor(coord * float(size)), size, wrap);
        // Both indices are equal and the weight is 0, so a caller that mixes anyway still gets the
        // one texel.
        return {i, i, 0};
    }
    float fc = coord * float(size) - 0.5f;
    int64_t c0 = texel_floor(fc);
    float t = std::isfinite(fc) ? fc - float(c0) : 0;
    return {wrap_fast(c0, size, wrap), wrap_fast(c0 + 1, size, wrap), std::clamp(t, 0.0f, 1.0f)};
}

// Caches the raw pixel pointer and size, so the type tests are not repeated per sample. The
// texture must outlive the context, and set_texture() must be called again if its pixels are
// reallocated.
void PassContext::set_texture(const Texture* t) {
    texture_ = t;
    bytes_ = nullptr;
    floats_ = nullptr;
    // A size of 0 marks a texture that cannot be read, such as a render texture not yet created.
    width_ = height_ = 0;
    if (auto* t2 = dynamic_cast<const Texture2D*>(t)) {
        bytes_ = t2->pixels32().data();
        width_ = t2->width();
        height_ = t2->height();
    } else if (auto* rt = dynamic_cast<const RenderTexture*>(t); rt && rt->is_created()) {
        floats_ = rt->pixels().data();
        width_ = rt->width();
        height_ = rt->height();
    }
}

// Inlined into the rasteriser's loop for the default program.
struct PassSampler {
    static Color sample(const PassContext& p, Vector2 uv) {
        // No texture is white, which leaves a product unchanged; a texture without readable pixels
        // is clear instead.
        if (!p.texture_) return Color::white();
        if (p.width_ <= 0 || p.height_ <= 0) return {0, 0, 0, 0};
        if (p.bytes_) return sample_with(p.bytes_, p.width_, p.height_, p.texture_->filter_mode, p.texture_->wrap_mode, uv);
        return sample_with(p.floats_, p.width_, p.height_, p.texture_->filter_mode, p.texture_->wrap_mode, uv);
    }
};

Color PassContext::sample(Vector2 uv) const { return PassSampler::sample(*this, uv); }

// Each call repeats the type tests of set_texture(), so a loop over one texture runs cheaper
// through a PassContext of its own.
Color sample_texture(const Texture& texture, Vector2 uv) {
    PassContext pass;
    pass.set_texture(&texture);
    return pass.sample(uv);
}

// ---- the target ----

RasterTarget::RasterTarget(int width, int height)
    : width_(std::clamp(width, 1, Texture2D::max_size)),
      height_(std::clamp(height, 1, Texture2D::max_size)),
      color_(size_t(width_) * size_t(height_), Color{0, 0, 0, 0}),
      stencil_(size_t(width_) * size_t(height_), 0) {}

void RasterTarget::clear_color(Color c, int x0, int y0, int x1, int y1) {
    // x1 and y1 are exclusive. The rectangle is cut to the target, and an empty or reversed one
    // fills nothing.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, width_), y1 = std::min(y1, height_);
    for (int y = y0; y < y1; ++y)
        std::fill_n(color_.begin() + ptrdiff_t(size_t(y) * size_t(width_) + size_t(x0)), std::max(0, x1 - x0), c);
}

void RasterTarget::clear_stencil() { std::fill(stencil_.begin(), stencil_.end(), uint8_t(0)); }

Ref<Texture2D> RasterTarget::to_texture(bool opaque) const {
    auto tex = make_object<Texture2D>(width_, height_);
    std::vector<Color32> px(color_.size());
    for (size_t i = 0; i < color_.size(); ++i) {
        px[i] = to_color32(color_[i]);
        // Drops the accumulated alpha, so places where nothing was drawn do not show through.
        if (opaque) px[i].a = 255;
    }
    tex->set_pixels32(px);
    return tex;
}

void RasterTarget::draw(const RasterVertex* vertices, size_t vertex_count, const int* indices, size_t index_count,
                        const DrawState& state) {
    // A copy, so the default program can be filled in without touching the caller's state.
    DrawState s = state;
    if (!s.program) s.program = ui_default;
    // Written as i + 2 because index_count - 2 would wrap around for fewer than two indices; one
    // or two left over are ignored.
    for (size_t i = 0; i + 2 < index_count; i += 3) {
        int a = indices[i], b = indices[i + 1], c = indices[i + 2];
        if (a < 0 || b < 0 || c < 0 || size_t(a) >= vertex_count || size_t(b) >= vertex_count ||
            size_t(c) >= vertex_count)
            continue;  // a broken index list draws what it can
        draw_triangle(vertices[a], vertices[b], vertices[c], s);
    }
}

namespace {

// Sub-pixel steps: positions snap to 1/256 pixel so edge tests are exact integers.
constexpr int64_t sub = 256;
// Beyond this many pixels off the target a vertex is not drawn (the products stay in 64 bits).
constexpr float max_coordinate = 1 << 20;

}  // namespace

// Edge values are exact integers, so triangles sharing an edge neither leave a gap nor draw a
// pixel twice. The shade call is a template parameter, which lets the compiler inline it into the
// pixel loop.
template <class Shade>
void RasterTarget::fill_triangle(const RasterVertex& a0, const RasterVertex& b0, const RasterVertex& c0,
                                 const DrawState& s, Shade shade) {
    const RasterVertex* v[3] = {&a0, &b0, &c0};
    int64_t px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        float x = v[i]->position.x, y = v[i]->position.y;
        // The negated comparisons also catch NaN. One vertex out of range drops the whole
        // triangle.
        if (!(std::fabs(x) < max_coordinate) || !(std::fabs(y) < max_coordinate)) return;
        px[i] = std::llround(double(x) * sub);
        py[i] = std::llround(double(y) * sub);
    }
    // Twice the signed area in sub-pixel units: (0,0), (4,0), (0,4) gives 1024 * 1024. Zero covers
    // no pixel and would break the division for inv_area.
    int64_t area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
    if (area == 0) return;
    if (area < 0) {  // counter-clockwise from here on
        // Vertices and positions are swapped together, so each weight still belongs to its own
        // colour and uv.
        std::swap(v[1], v[2]);
        std::swap(px[1], px[2]);
        std::swap(py[1], py[2]);
        area = -area;
    }

    // The bounding box, cut to the target and the clip rectangle; x1 and y1 are exclusive.
    int x0 = std::max({0, s.clip_x0, int(std::floor(double(std::min({px[0], px[1], px[2]})) / sub))});
    int y0 = std::max({0, s.clip_y0, int(std::floor(double(std::min({py[0], py[1], py[2]})) / sub))});
    int x1 = std::min({width_, s.clip_x1, int(std::ceil(double(std::max({px[0], px[1], px[2]})) / sub)) + 1});
    int y1 = std::min({height_, s.clip_y1, int(std::ceil(double(std::max({py[0], py[1], py[2]})) / sub)) + 1});
    if (x0 >= x1 || y0 >= y1) return;

    // Edge k runs from vertex k+1 to k+2; its value weighs vertex k. A pixel centre on an edge
    // belongs to the triangle when the edge is a left one (running down) or the top one
    // (running left): a shared edge runs the other way in the neighbour, which leaves it out.
    int64_t ex[3], ey[3], bias[3], row[3];
    // The centre of the box's first pixel, half a pixel in from its corner.
    int64_t cx = int64_t(x0) * sub + sub / 2, cy = int64_t(y0) * sub + sub / 2;
    for (int k = 0; k < 3; ++k) {
        int i = (k + 1) % 3, j = (k + 2) % 3;
        ex[k] = px[j] - px[i];
        ey[k] = py[j] - py[i];
        bool top_left = ey[k] < 0 || (ey[k] == 0 && ex[k] < 0);
        // Edge values are whole numbers, so requiring at least 1 leaves out a centre lying exactly
        // on the edge, while 0 takes it in.
        bias[k] = top_left ? 0 : 1;
        row[k] = ex[k] * (cy - py[i]) - ey[k] * (cx - px[i]);
    }

    const double inv_area = 1.0 / double(area);
    const StencilState st = s.stencil;
    // With both masks 0 the stencil is neither read nor written. With only the read mask 0 the
    // test passes and writing still happens.
    const bool test_stencil = st.read_mask != 0 || st.write_mask != 0;
    FragmentInput in;
    for (int y = y0; y < y1; ++y) {
        int64_t e0 = row[0], e1 = row[1], e2 = row[2];
        size_t base = size_t(y) * size_t(width_);
        // One pixel to the right changes edge k by -ey[k] * sub. The additions are exact, so no
        // error builds up along a row.
        for (int x = x0; x < x1; ++x, e0 -= ey[0] * sub, e1 -= ey[1] * sub, e2 -= ey[2] * sub) {
            if (e0 < bias[0] || e1 < bias[1] || e2 < bias[2]) continue;
            size_t i = base + size_t(x);
            if (test_stencil && (stencil_[i] & st.read_mask) != (st.ref & st.read_mask)) continue;
            // The three edge values add up to the area, so the last weight follows from the other
            // two. In the triangle (0,0), (4,0), (0,4), the centre (0.5, 0.5) weighs 0.75, 0.125
            // and 0.125.
            float w0 = float(double(e0) * inv_area), w1 = float(double(e1) * inv_area), w2 = 1 - w0 - w1;
            const Color &c0 = v[0]->color, &c1 = v[1]->color, &c2 = v[2]->color;
            in.color = {c0.r * w0 + c1.r * w1 + c2.r * w2, c0.g * w0 + c1.g * w1 + c2.g * w2,
                        c0.b * w0 + c1.b * w1 + c2.b * w2, c0.a * w0 + c1.a * w1 + c2.a * w2};
            // Linear across the screen, with no perspective correction.
            in.uv = v[0]->uv * w0 + v[1]->uv * w1 + v[2]->uv * w2;
            Color src = shade(in);
            float a = std::clamp(src.a, 0.0f, 1.0f);
            // Nearly clear pixels leave the stencil alone, so a mask follows its image's shape.
            // This comes before the write_color test, so a mask can mark the stencil without being
            // seen.
            if (st.write_mask && a > 0.001f)
                stencil_[i] = uint8_t((stencil_[i] & ~st.write_mask) | (st.ref & st.write_mask));
            if (!s.write_color || a <= 0) continue;
            Color& dst = color_[i];
            float keep = 1 - a;
            // Only alpha was clamped, so colours above 1 survive. Alpha accumulates: 0.5 over 0.5
            // gives 0.75.
            dst = {src.r * a + dst.r * keep, src.g * a + dst.g * keep, src.b * a + dst.b * keep, a + dst.a * keep};
        }
        // One pixel up in y changes edge k by ex[k] * sub; the row starts are kept apart from the
        // values stepped along x.
        row[0] += ex[0] * sub, row[1] += ex[1] * sub, row[2] += ex[2] * sub;
    }
}

void RasterTarget::draw_triangle(const RasterVertex& a0, const RasterVertex& b0, const RasterVertex& c0,
                                 const DrawState& s) {
    // The default UI program inlined: most of a UI frame's pixels go through it.
    if (s.program == ui_default) {
        const PassContext& pass = s.pass;
        fill_triangle(a0, b0, c0, s, [&pass](const FragmentInput& in) {
            return mul(mul(PassSampler::sample(pass, in.uv), in.color), pass.color);
        });
    } else {
        // Calls through the function pointer for each pixel, so s.program must be set; draw() has
        // already replaced a null one.
        fill_triangle(a0, b0, c0, s, [&s](const FragmentInput& in) { return s.program(in, s.pass); });
    }
}

}  // namespace engine
