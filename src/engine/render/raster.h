#pragma once
// The software rasteriser: draws a frame into float RGBA pixels when a picture is asked for
// (the player's --capture, tests); nothing runs while no capture is pending.
//
//   capture_frame([](Ref<Texture2D> picture) { ... });   // the next frame, once it is finished
//   Ref<Texture2D> now = render_frame();                    // what the scene shows right now
//
// A frame is each camera's view in ascending depth (clear flags, background colour, viewport,
// culling mask): the sprite and mesh renderers by sorting layer, order and distance (far first),
// then the canvases that camera draws; then the screen-overlay canvases on top. Canvases draw in
// their drawing order (see canvas.h), each canvas's graphics depth first with their built
// meshes, vertex colours, main textures, canvas-group alpha, rectangular-mask clipping and
// stencil masks.
//
// Materials pick their program by shader name from a registry that effects extend:
//
//   register_shader_program("UI/Glow", [](const FragmentInput& in, const PassContext& pass) {
//       Color c = mul(mul(pass.sample(in.uv), in.color), pass.color);
//       return {c.r * 1.5f, c.g * 1.5f, c.b * 1.5f, c.a};
//   });
//
// An unknown shader draws as "UI/Default" (one warning per shader name). Blending is straight
// alpha over: rgb = src * a + dst * (1 - a), alpha = a + dst.a * (1 - a).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/math.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"

namespace engine {

// One fragment's inputs, interpolated across its triangle.
struct FragmentInput {
    Color color;  // the vertex colour (canvas-group alpha already applied)
    Vector2 uv;
};

// What a pass reads of the draw: set once per draw, so programs read the common values for free.
struct PassContext {
    const Material* material = nullptr;  // none for a draw without one
    Color color = Color::white();        // "_Color", white where the shader has none

    const Texture* texture() const noexcept { return texture_; }
    // The main texture; none samples white.
    void set_texture(const Texture* t);
    // The main texture at uv with its filter and wrap modes.
    Color sample(Vector2 uv) const;

private:
    friend struct PassSampler;
    const Texture* texture_ = nullptr;
    // The pixels, found once per draw rather than per fragment.
    const Color32* bytes_ = nullptr;
    const Color* floats_ = nullptr;
    int width_ = 0, height_ = 0;
};

// Channel by channel.
inline Color mul(Color a, Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

using ShaderProgram = Color (*)(const FragmentInput&, const PassContext&);

// Replaces any program of that name.
void register_shader_program(std::string shader_name, ShaderProgram program);
// None when no program has that name.
ShaderProgram find_shader_program(std::string_view shader_name);
// The material's program; "UI/Default" for none or an unknown shader (warned once per name).
ShaderProgram shader_program_for(const Material* material);

// Where a sample along one axis lands, worked out as sample() does: texel a (point filter), or
// texels a and b mixed by f (bilinear). Whole-target passes find these once per row and column.
struct AxisTap {
    int a = 0, b = 0;
    float f = 0;
};
AxisTap axis_tap(float coord, int size, FilterMode filter, TextureWrapMode wrap);

// Samples any texture kind (8-bit or float pixels), readable or not: drawing is not a script read.
Color sample_texture(const Texture& texture, Vector2 uv);

// Which pixels a draw may touch and what it does to the stencil. A pixel passes when
// (stencil & read_mask) == (ref & read_mask); a passing fragment whose alpha is above 0.001 then
// writes the write_mask bits of ref.
struct StencilState {
    uint8_t ref = 0;
    uint8_t read_mask = 0;
    uint8_t write_mask = 0;
};

// A vertex in target pixels (x right, y up from the bottom-left corner).
struct RasterVertex {
    Vector2 position;
    Color color;
    Vector2 uv;
};

struct DrawState {
    ShaderProgram program = nullptr;
    PassContext pass;
    StencilState stencil;
    bool write_color = true;
    // Pixels outside stay untouched: a camera's viewport.
    int clip_x0 = 0, clip_y0 = 0, clip_x1 = 1 << 30, clip_y1 = 1 << 30;
};

// Float RGBA pixels row by row from the bottom-left, with an 8-bit stencil.
class RasterTarget {
public:
    RasterTarget(int width, int height);
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    Color pixel(int x, int y) const { return color_[size_t(y) * size_t(width_) + size_t(x)]; }
    uint8_t stencil(int x, int y) const { return stencil_[size_t(y) * size_t(width_) + size_t(x)]; }
    // The colour pixels themselves: the pipeline swaps them into the camera's colour target.
    std::vector<Color>& color_buffer() noexcept { return color_; }

    // Within the pixel rect [x0, x1) x [y0, y1), clipped to the target.
    void clear_color(Color c, int x0, int y0, int x1, int y1);
    void clear_color(Color c) { clear_color(c, 0, 0, width_, height_); }
    void clear_stencil();

    // Triangles of three indices each into vertices; pixel centres inside a triangle are drawn,
    // those on an edge by the top-left rule, so triangles sharing an edge draw it exactly once.
    void draw(const RasterVertex* vertices, size_t vertex_count, const int* indices, size_t index_count,
              const DrawState& state);

    // The pixels as an 8-bit texture (readable); opaque drops the alpha, as a screen has none.
    Ref<Texture2D> to_texture(bool opaque = false) const;

private:
    void draw_triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const DrawState& s);
    template <class Shade>
    void fill_triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const DrawState& s,
                       Shade shade);

    int width_;
    int height_;
    std::vector<Color> color_;
    std::vector<uint8_t> stencil_;
};

// Draws what the scene shows now into a target of the screen's size: the canvases' meshes are
// rebuilt first where something changed.
void render_frame(RasterTarget& target);
// The same as the screen shows it: opaque.
Ref<Texture2D> render_frame();

// The callback gets the picture of the next frame once its drawing is finished (after the
// meshes are rebuilt, before the end-of-frame routines run).
void capture_frame(std::function<void(Ref<Texture2D>)> done);
// Captures asked for and not yet drawn.
int pending_captures();

}  // namespace engine
