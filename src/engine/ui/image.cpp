/*
 * Builds the meshes of sprite images and raw textures and tests clicks against a sprite's alpha.
 * The image's mesh build records the sprite and fill amount it used, then hands over to one
 * generator by type; the generators measure the sprite in rect units, work out boxes of positions
 * and matching UVs, and emit quads through the add_quad helpers. Setters do no geometry
 * themselves: they mark the graphic dirty, and the comparison with the recorded values catches a
 * changed sprite or fill amount. The hit test runs the other way, from a screen point through the
 * rect to a texel of the sprite.
 */
#include "engine/ui/image.h"

#include <algorithm>
#include <cmath>

#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/render/texture.h"

namespace engine {

namespace {

constexpr float reference_pixels_per_unit = 100;

float lerp(float a, float b, float t) { return a + (b - a) * t; }
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Equal ends give 0 instead of a division by zero, and a value outside the range is clamped to 0
// or 1.
float inverse_lerp(float a, float b, float v) { return a == b ? 0 : clamp01((v - a) / (b - a)); }
// Floor rather than truncation keeps a negative t in range: -3 with length 10 gives 7. A length of
// zero or less gives 0, so callers need not check for an empty period.
float repeat(float t, float length) { return length <= 0 ? 0 : t - std::floor(t / length) * length; }

float& axis(Vector2& v, int i) { return i == 0 ? v.x : v.y; }
// Sides are ordered left, bottom, right, top, so for axis i the near side is i and the far side i
// + 2. The border code below relies on this pairing.
float& axis(Vector4& v, int i) {
    switch (i) {
        case 0: return v.x;
        case 1: return v.y;
        case 2: return v.z;
        default: return v.w;
    }
}

// Two triangles over the quad min-max, UVs spread the same way.
void add_quad(VertexHelper& vh, Vector2 pmin, Vector2 pmax, Color32 c, Vector2 uvmin, Vector2 uvmax) {
    vh.add_rect_quad(pmin, pmax, c, uvmin, uvmax);
}

void add_quad(VertexHelper& vh, const Vector2 (&xy)[4], Color32 c, const Vector2 (&uv)[4]) {
    // Indices start at the vertices already in the helper, so quads can be appended one after
    // another. The corners must go round the outline, as sub_quad orders them, since the triangles
    // share the diagonal from corner 0 to corner 2.
    int s = vh.current_vert_count();
    for (int i = 0; i < 4; ++i) vh.add_vert({xy[i].x, xy[i].y, 0}, c, uv[i]);
    vh.add_triangle(s, s + 1, s + 2);
    vh.add_triangle(s + 2, s + 3, s);
}

// Moves the corners of one quarter so that it shows the part swept by an angle whose cos and
// sin are given, from the corner given.
void radial_cut(Vector2 (&xy)[4], float cos, float sin, bool invert, int corner) {
    // The corner is the pivot of the sweep and i2 the one opposite; it is used directly as an
    // index, so it must be 0 to 3. Angles are measured from the horizontal edge at the pivot.
    // Without invert the part between that edge and the ray stays, with invert the rest of the
    // quarter.
    int i0 = corner, i1 = (corner + 1) % 4, i2 = (corner + 2) % 4, i3 = (corner + 3) % 4;
    // On odd corners the neighbour i1 lies along the horizontal edge and i3 along the vertical
    // one; on even corners it is the other way round. The two branches are the same cut with these
    // roles swapped.
    if ((corner & 1) == 1) {
        if (sin > cos) {
            // Dividing by the larger of the two gives the point where the ray leaves the box, as
            // fractions of its sides. Here it leaves through the horizontal edge opposite the
            // pivot: at 60 degrees in a unit box cos becomes about 0.577 and sin 1.
            cos /= sin;
            sin = 1;
            if (invert) {
                xy[i1].x = lerp(xy[i0].x, xy[i2].x, cos);
                xy[i2].x = xy[i1].x;
            }
        } else if (cos > sin) {
            sin /= cos;
            cos = 1;
            if (!invert) {
                xy[i2].y = lerp(xy[i0].y, xy[i2].y, sin);
                xy[i3].y = xy[i2].y;
            }
        } else {
            // The ray runs exactly into the opposite corner, so both fractions are 1 and the quad
            // becomes a triangle over half of the box.
            cos = sin = 1;
        }
        if (!invert)
            xy[i3].x = lerp(xy[i0].x, xy[i2].x, cos);
        else
            xy[i1].y = lerp(xy[i0].y, xy[i2].y, sin);
    } else {
        if (cos > sin) {
            // The ray leaves through the vertical side here: at 30 degrees in a unit box sin
            // becomes about 0.577. Without invert, i1 and i2 both end up at that point, leaving a
            // triangle that the four vertices still describe.
            sin /= cos;
            cos = 1;
            if (!invert) {
                xy[i1].y = lerp(xy[i0].y, xy[i2].y, sin);
                xy[i2].y = xy[i1].y;
            }
        } else if (sin > cos) {
            cos /= sin;
            sin = 1;
            if (invert) {
                xy[i2].x = lerp(xy[i0].x, xy[i2].x, cos);
                xy[i3].x = xy[i2].x;
            }
        } else {
            cos = sin = 1;
        }
        // The last corner moves after the fractions are normalised, so it lands on the box's
        // outline. Both ends of the lerp are coordinates that the steps above leave untouched for
        // this case.
        if (invert)
            xy[i3].y = lerp(xy[i0].y, xy[i2].y, sin);
        else
            xy[i1].x = lerp(xy[i0].x, xy[i2].x, cos);
    }
}

// False when nothing of the quarter shows.
bool radial_cut(Vector2 (&xy)[4], Vector2 (&uv)[4], float fill, bool invert, int corner) {
    if (fill < 0.001f) return false;
    // Seen from an odd corner, an angle growing from the horizontal edge turns the opposite way
    // round. Flipping invert here keeps one fill direction the same on screen for all four pivots.
    if ((corner & 1) == 1) invert = !invert;
    if (!invert && fill > 0.999f) return true;
    float angle = clamp01(fill);
    // An inverted cut shows what lies beyond the ray, so the ray starts at the vertical edge and
    // moves back. A fill of 0.25 puts it at 67.5 degrees and shows the 22.5 degrees above it; a
    // fill of 1 puts it at 0 and leaves the quarter whole.
    if (invert) angle = 1 - angle;
    angle *= float(M_PI) / 2;
    float c = std::cos(angle), s = std::sin(angle);
    // Positions and UVs get the same cut, so the visible part keeps its place in the picture
    // instead of squeezing the whole sprite into it.
    radial_cut(xy, c, s, invert, corner);
    radial_cut(uv, c, s, invert, corner);
    return true;
}

// The corners of the part [f0, f1] of the box v (x_min, y_min, x_max, y_max), counter-clockwise
// from the bottom-left: bottom-left, top-left, top-right, bottom-right.
void sub_quad(Vector2 (&out)[4], Vector4 v, float fx0, float fx1, float fy0, float fy1) {
    out[0].x = out[1].x = lerp(v.x, v.z, fx0);
    out[2].x = out[3].x = lerp(v.x, v.z, fx1);
    out[0].y = out[3].y = lerp(v.y, v.w, fy0);
    out[1].y = out[2].y = lerp(v.y, v.w, fy1);
}

}  // namespace

// ---- settings ----

void Image::set_sprite(Sprite* s) {
    if (sprite.get() == s) return;
    sprite = Ref<Sprite>(s);
    // The texture is taken from the sprite, so a new sprite can change more than the vertices; the
    // setters below change geometry alone and mark just that.
    set_all_dirty();
}

void Image::set_override_sprite(Sprite* s) {
    if (override_sprite_.get() == s) return;
    override_sprite_ = Ref<Sprite>(s);
    set_all_dirty();
}

#define IMAGE_SETTER(name, member, T)  \
    void Image::name(T v) {            \
        if (member == v) return;       \
        member = v;                    \
        set_vertices_dirty();          \
    }
IMAGE_SETTER(set_type, type_, Type)
IMAGE_SETTER(set_fill_method, fill_method_, FillMethod)
IMAGE_SETTER(set_fill_origin, fill_origin_, int)
IMAGE_SETTER(set_fill_clockwise, fill_clockwise_, bool)
IMAGE_SETTER(set_fill_center, fill_center_, bool)
IMAGE_SETTER(set_preserve_aspect, preserve_aspect_, bool)
#undef IMAGE_SETTER

void Image::set_pixels_per_unit_multiplier(float m) {
    // Clamping comes before the comparison, so setting 0 twice stores 0.01 once and does not dirty
    // the mesh again. The floor also keeps the multiplier above zero.
    m = std::max(0.01f, m);
    if (m == ppu_multiplier_) return;
    ppu_multiplier_ = m;
    set_vertices_dirty();
}

float Image::pixels_per_unit() const {
    auto* s = active_sprite();
    // The result is a ratio to the reference density: a sprite of 200 pixels per unit gives 2, so
    // its pixel sizes are halved in the rect. No sprite gives 1.
    return (s ? s->pixels_per_unit() : 100.0f) / reference_pixels_per_unit;
}

bool Image::has_border() const {
    auto* s = active_sprite();
    if (!s) return false;
    Vector4 b = s->border();
    return b.x + b.y + b.z + b.w > 0;
}

Texture* Image::main_texture() const {
    auto* s = active_sprite();
    if (s && s->texture()) return s->texture();
    return white_texture();
}

void Image::set_native_size() {
    auto* s = active_sprite();
    auto* rt = rect_transform();
    if (!s || !rt) return;
    float ppu = pixels_per_unit();
    // With both anchors at one point the rect no longer stretches with its parent, and the size
    // delta is the whole size. A sprite 300 pixels wide at a ratio of 2 becomes 150 wide.
    rt->set_anchor_max(rt->anchor_min());
    rt->set_size_delta({s->rect().width / ppu, s->rect().height / ppu});
    set_all_dirty();
}

bool Image::changed_since_build() const {
    // Compares against the values stored by on_populate_mesh, so a fill amount or active sprite
    // changed without passing through a setter still counts as a change.
    return active_sprite() != built_sprite_ || fill_amount != built_fill_ || Graphic::changed_since_build();
}

// ---- geometry ----

void Image::on_populate_mesh(VertexHelper& vh) {
    // Recorded before the early return, so a build without a sprite is remembered too and does not
    // look changed afterwards.
    built_sprite_ = active_sprite();
    built_fill_ = fill_amount;
    if (!active_sprite()) {
        Graphic::on_populate_mesh(vh);
        return;
    }
    switch (type_) {
        case Type::simple: generate_simple(vh, preserve_aspect_); break;
        case Type::sliced: generate_sliced(vh); break;
        case Type::tiled: generate_tiled(vh); break;
        case Type::filled: generate_filled(vh, preserve_aspect_); break;
    }
}

Rect Image::preserved_rect(Rect r, Vector2 size) const {
    // A sprite without area has no ratio to keep, and a rect of zero height would divide by zero
    // below; both return the rect as it came.
    if (size.x <= 0 || size.y <= 0 || r.height == 0) return r;
    auto* rt = rect_transform();
    Vector2 pivot = rt ? rt->pivot() : Vector2{0.5f, 0.5f};
    float sprite_ratio = size.x / size.y;
    float rect_ratio = r.width / r.height;
    // The rect only shrinks, along the axis where it is too long, and the freed space is shared
    // out by the pivot so that the pivot point stays put. A square sprite in a 200 by 100 rect
    // with a centred pivot becomes 100 by 100, moved right by 50.
    if (sprite_ratio > rect_ratio) {
        float old = r.height;
        r.height = r.width * (1.0f / sprite_ratio);
        r.y += (old - r.height) * pivot.y;
    } else {
        float old = r.width;
        r.width = r.height * sprite_ratio;
        r.x += (old - r.width) * pivot.x;
    }
    return r;
}

Vector4 Image::drawing_dimensions(bool preserve) const {
    auto* s = active_sprite();
    Vector4 padding = s ? s->padding() : Vector4{};
    Vector2 size = s ? Vector2{s->rect().width, s->rect().height} : Vector2{};
    Rect r = built_rect();
    float w = std::round(size.x), h = std::round(size.y);
    Vector4 v{0, 0, 1, 1};
    // Padding becomes fractions of the sprite's size. For a sprite 100 wide with 10 padding left
    // and 20 right, x runs from 0.1 to 0.8, so a rect 200 wide starting at 0 is drawn from 20 to
    // 160. A sprite without size keeps the full 0 to 1.
    if (w > 0 && h > 0) v = {padding.x / w, padding.y / h, (w - padding.z) / w, (h - padding.w) / h};
    // This must come before the fractions are applied, since the padding is a share of the shrunk
    // rect.
    if (preserve && size.x * size.x + size.y * size.y > 0) r = preserved_rect(r, size);
    return {r.x + r.width * v.x, r.y + r.height * v.y, r.x + r.width * v.z, r.y + r.height * v.w};
}

// Borders scale with the rect's adjusted size and shrink together when they overlap.
Vector4 Image::adjusted_borders(Vector4 border, Rect adjusted, Rect original) const {
    Vector2 osize{original.width, original.height}, asize{adjusted.width, adjusted.height};
    for (int a = 0; a < 2; ++a) {
        // The mesh generators pass the same rect twice, which makes this ratio 1. The hit test can
        // pass a rect shrunk to keep the aspect, and its borders shrink along.
        if (axis(osize, a) != 0) {
            float ratio = axis(asize, a) / axis(osize, a);
            axis(border, a) *= ratio;
            axis(border, a + 2) *= ratio;
        }
        float combined = axis(border, a) + axis(border, a + 2);
        // Borders of 30 and 50 in a width of 40 are halved to 15 and 25, so they meet without
        // crossing and keep their proportion.
        if (axis(asize, a) < combined && combined != 0) {
            float ratio = axis(asize, a) / combined;
            axis(border, a) *= ratio;
            axis(border, a + 2) *= ratio;
        }
    }
    return border;
}

void Image::generate_simple(VertexHelper& vh, bool preserve) const {
    Vector4 v = drawing_dimensions(preserve);
    Vector4 uv = active_sprite()->outer_uv();
    add_quad(vh, {v.x, v.y}, {v.z, v.w}, to_color32(color), {uv.x, uv.y}, {uv.z, uv.w});
}

void Image::generate_sliced(VertexHelper& vh) const {
    // Without borders there is nothing to hold fixed, so the sprite is stretched as one quad, and
    // preserving the aspect is not applied.
    if (!has_border()) {
        generate_simple(vh, false);
        return;
    }
    auto* s = active_sprite();
    Vector4 outer = s->outer_uv(), inner = s->inner_uv();
    float ppu = multiplied_pixels_per_unit();
    Vector4 padding = s->padding();
    padding = {padding.x / ppu, padding.y / ppu, padding.z / ppu, padding.w / ppu};
    Vector4 border = s->border();
    Rect r = built_rect();
    Vector4 b = adjusted_borders({border.x / ppu, border.y / ppu, border.z / ppu, border.w / ppu}, r, r);
    // The four points hold the grid lines of both axes: the x of one is combined with the y of
    // another to form the nine cells. UVs use the same layout, so corners keep their size while
    // edges and middle stretch.
    Vector2 vert[4] = {{padding.x, padding.y},
                       {b.x, b.y},
                       {r.width - b.z, r.height - b.w},
                       {r.width - padding.z, r.height - padding.w}};
    for (auto& p : vert) p = p + Vector2{r.x, r.y};
    Vector2 uv[4] = {{outer.x, outer.y}, {inner.x, inner.y}, {inner.z, inner.w}, {outer.z, outer.w}};
    Color32 c = to_color32(color);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) {
            if (!fill_center_ && x == 1 && y == 1) continue;
            add_quad(vh, {vert[x].x, vert[y].y}, {vert[x + 1].x, vert[y + 1].y}, c, {uv[x].x, uv[y].y},
                     {uv[x + 1].x, uv[y + 1].y});
        }
}

void Image::generate_tiled(VertexHelper& vh) const {
    auto* s = active_sprite();
    Vector4 outer = s->outer_uv(), inner = s->inner_uv(), border = s->border();
    Vector2 sprite_size{s->rect().width, s->rect().height};
    Rect r = built_rect();
    float ppu = multiplied_pixels_per_unit();
    // The tile is the sprite's middle without its borders, in rect units. It is measured before
    // the borders are adjusted, so squeezed borders do not change the tile size.
    float tile_w = (sprite_size.x - border.x - border.z) / ppu;
    float tile_h = (sprite_size.y - border.y - border.w) / ppu;
    border = adjusted_borders({border.x / ppu, border.y / ppu, border.z / ppu, border.w / ppu}, r, r);
    Vector2 uv_min{inner.x, inner.y}, uv_max{inner.z, inner.w};
    float x_min = border.x, x_max = r.width - border.z;
    float y_min = border.y, y_max = r.height - border.w;
    // When the borders use up the whole sprite, no middle is left to repeat, and one tile is
    // stretched over the span instead.
    if (tile_w <= 0) tile_w = x_max - x_min;
    if (tile_h <= 0) tile_h = y_max - y_min;
    Color32 c = to_color32(color);
    Vector2 pos{r.x, r.y};
    bool border_any = has_border();
    Texture* tex = s->texture();
    bool repeatable = tex && tex->wrap_mode == TextureWrapMode::repeat;
    if (!border_any && repeatable) {
        // One quad; the texture's own wrapping repeats it.
        if (fill_center_ && tile_w > 0 && tile_h > 0) {
            // UVs grow with the number of tiles that fit: a span of 250 with tiles of 100 and UVs
            // from 0 to 1 ends at 2.5, which the repeat mode shows as two and a half tiles.
            Vector2 scale{(x_max - x_min) / tile_w, (y_max - y_min) / tile_h};
            add_quad(vh, Vector2{x_min, y_min} + pos, Vector2{x_max, y_max} + pos, c,
                     {uv_min.x * scale.x, uv_min.y * scale.y}, {uv_max.x * scale.x, uv_max.y * scale.y});
        }
        return;
    }
    // Tiles as quads of their own, the last of each row and column cut to fit.
    long tiles_w = 0, tiles_h = 0;
    // Rounding up counts the cut tile: 250 over 100 gives 3. A span eaten up by the borders gives
    // 0.
    if (tile_w > 0 && x_max > x_min) tiles_w = long(std::ceil((x_max - x_min) / tile_w));
    if (tile_h > 0 && y_max > y_min) tiles_h = long(std::ceil((y_max - y_min) / tile_h));
    // A UI mesh holds fewer than 65000 vertices: larger tiles when they would not fit.
    double quads = border_any ? double(tiles_w + 2) * double(tiles_h + 2) : double(tiles_w) * double(tiles_h);
    if (quads * 4 > 65000) {
        double max_quads = 65000.0 / 4.0;
        double ratio = border_any ? double(tiles_w + 2) / double(tiles_h + 2) : double(tiles_w) / double(tiles_h);
        // Solves width times height equal to the limit while keeping their ratio. Without borders,
        // 400 by 100 tiles need 160000 vertices; the limit is 16250 quads, the target about 254.9
        // by 63.7, and 254 by 63 tiles take 64008 vertices.
        double target_w = std::sqrt(max_quads * ratio), target_h = target_w / ratio;
        if (border_any) {
            // The ratio was taken with the two border rows and columns included, so they come off
            // again to leave the tiles of the middle.
            target_w -= 2;
            target_h -= 2;
        }
        tiles_w = std::max(1L, long(std::floor(target_w)));
        tiles_h = std::max(1L, long(std::floor(target_h)));
        // Tiles are resized to fill the span exactly with the lower count, or the middle would be
        // left partly empty.
        tile_w = (x_max - x_min) / float(tiles_w);
        tile_h = (y_max - y_min) / float(tiles_h);
    }
    // The span of tile i on one axis and the UV where a cut tile ends.
    auto span = [](float lo, float hi, float tile, long i, float uv_lo, float uv_hi, float& a, float& b, float& uv_end) {
        a = lo + float(i) * tile;
        b = lo + float(i + 1) * tile;
        uv_end = uv_hi;
        if (b > hi) {
            // Must run before b is cut, as it needs the full tile length. With a span of 0 to 250
            // and tiles of 100, tile 2 runs from 200 to 300, so its UV ends halfway and b becomes
            // 250.
            uv_end = uv_lo + (uv_hi - uv_lo) * (hi - a) / (b - a);
            b = hi;
        }
    };
    float x1, x2, y1, y2, cu, cv;
    if (fill_center_)
        for (long j = 0; j < tiles_h; ++j) {
            span(y_min, y_max, tile_h, j, uv_min.y, uv_max.y, y1, y2, cv);
            for (long i = 0; i < tiles_w; ++i) {
                span(x_min, x_max, tile_w, i, uv_min.x, uv_max.x, x1, x2, cu);
                add_quad(vh, Vector2{x1, y1} + pos, Vector2{x2, y2} + pos, c, uv_min, {cu, cv});
            }
        }
    if (!border_any) return;
    // The left and right borders repeat along the height in step with the middle's rows, including
    // the cut last one, but are stretched across their own thickness.
    for (long j = 0; j < tiles_h; ++j) {
        span(y_min, y_max, tile_h, j, uv_min.y, uv_max.y, y1, y2, cv);
        add_quad(vh, Vector2{0, y1} + pos, Vector2{x_min, y2} + pos, c, {outer.x, uv_min.y}, {uv_min.x, cv});
        add_quad(vh, Vector2{x_max, y1} + pos, Vector2{r.width, y2} + pos, c, {uv_max.x, uv_min.y}, {outer.z, cv});
    }
    for (long i = 0; i < tiles_w; ++i) {
        span(x_min, x_max, tile_w, i, uv_min.x, uv_max.x, x1, x2, cu);
        add_quad(vh, Vector2{x1, 0} + pos, Vector2{x2, y_min} + pos, c, {uv_min.x, outer.y}, {cu, uv_min.y});
        add_quad(vh, Vector2{x1, y_max} + pos, Vector2{x2, r.height} + pos, c, {uv_min.x, uv_max.y}, {cu, outer.w});
    }
    // The four corners are drawn once each and never repeated.
    add_quad(vh, pos, Vector2{x_min, y_min} + pos, c, {outer.x, outer.y}, {uv_min.x, uv_min.y});
    add_quad(vh, Vector2{x_max, 0} + pos, Vector2{r.width, y_min} + pos, c, {uv_max.x, outer.y}, {outer.z, uv_min.y});
    add_quad(vh, Vector2{0, y_max} + pos, Vector2{x_min, r.height} + pos, c, {outer.x, uv_max.y}, {uv_min.x, outer.w});
    add_quad(vh, Vector2{x_max, y_max} + pos, Vector2{r.width, r.height} + pos, c, {uv_max.x, uv_max.y},
             {outer.z, outer.w});
}

void Image::generate_filled(VertexHelper& vh, bool preserve) const {
    float amount = clamp01(fill_amount);
    if (amount < 0.001f) return;
    Vector4 v = drawing_dimensions(preserve);
    Vector4 outer = active_sprite()->outer_uv();
    float tx0 = outer.x, ty0 = outer.y, tx1 = outer.z, ty1 = outer.w;
    if (fill_method_ == FillMethod::horizontal) {
        float fill = (tx1 - tx0) * amount;
        if (fill_origin_ == 1) {
            // Filling from the right moves the left edge and its UV by the same share: a box from
            // 0 to 200 at 0.25 starts at 150 and shows the last quarter of the sprite, uncovered
            // rather than squeezed.
            v.x = v.z - (v.z - v.x) * amount;
            tx0 = tx1 - fill;
        } else {
            v.z = v.x + (v.z - v.x) * amount;
            tx1 = tx0 + fill;
        }
    } else if (fill_method_ == FillMethod::vertical) {
        float fill = (ty1 - ty0) * amount;
        if (fill_origin_ == 1) {
            v.y = v.w - (v.w - v.y) * amount;
            ty0 = ty1 - fill;
        } else {
            v.w = v.y + (v.w - v.y) * amount;
            ty1 = ty0 + fill;
        }
    }
    Vector4 t{tx0, ty0, tx1, ty1};
    Vector2 xy[4], uv[4];
    Color32 c = to_color32(color);
    bool radial = fill_method_ != FillMethod::horizontal && fill_method_ != FillMethod::vertical;
    // Straight fills have already trimmed the box and its UVs, and a full radial fill cuts
    // nothing, so one quad is enough.
    if (!radial || amount >= 1) {
        sub_quad(xy, v, 0, 1, 0, 1);
        sub_quad(uv, t, 0, 1, 0, 1);
        add_quad(vh, xy, c, uv);
        return;
    }
    if (fill_method_ == FillMethod::radial90) {
        sub_quad(xy, v, 0, 1, 0, 1);
        sub_quad(uv, t, 0, 1, 0, 1);
        // The whole box acts as one quarter, with the fill origin as the pivot corner in
        // sub_quad's order: 0 is bottom-left, 1 top-left, 2 top-right, 3 bottom-right.
        if (radial_cut(xy, uv, amount, fill_clockwise_, fill_origin_)) add_quad(vh, xy, c, uv);
    } else if (fill_method_ == FillMethod::radial180) {
        for (int side = 0; side < 2; ++side) {
            float fx0 = 0, fx1 = 1, fy0 = 0, fy1 = 1;
            int even = fill_origin_ > 1 ? 1 : 0;
            // Origins 0 and 2 pivot on the middle of the bottom and top edge, so the box splits
            // into left and right halves; the others pivot on a side edge and split it into upper
            // and lower.
            if (fill_origin_ == 0 || fill_origin_ == 2) {
                if (side == even) fx1 = 0.5f;
                else fx0 = 0.5f;
            } else {
                if (side == even) fy0 = 0.5f;
                else fy1 = 0.5f;
            }
            sub_quad(xy, v, fx0, fx1, fy0, fy1);
            sub_quad(uv, t, fx0, fx1, fy0, fy1);
            // Each half takes its share of the doubled amount: clockwise at 0.75, side 0 gets 1.5,
            // clamped to full, and side 1 gets 0.5. Counter-clockwise the halves fill in the
            // opposite order.
            float val = fill_clockwise_ ? amount * 2 - float(side) : amount * 2 - float(1 - side);
            // The corner formula picks the corner where both halves meet on the origin's edge: for
            // origin 0 it is the left half's bottom-right and the right half's bottom-left.
            if (radial_cut(xy, uv, clamp01(val), fill_clockwise_, (side + fill_origin_ + 3) % 4))
                add_quad(vh, xy, c, uv);
        }
    } else {
        for (int corner = 0; corner < 4; ++corner) {
            float fx0 = corner < 2 ? 0 : 0.5f, fx1 = corner < 2 ? 0.5f : 1;
            float fy0 = corner == 0 || corner == 3 ? 0 : 0.5f, fy1 = corner == 0 || corner == 3 ? 0.5f : 1;
            sub_quad(xy, v, fx0, fx1, fy0, fy1);
            sub_quad(uv, t, fx0, fx1, fy0, fy1);
            // The origin shifts which quarter fills first. Clockwise from origin 0 at 0.6, the
            // scaled amount is 2.4: bottom-left and top-left are full, top-right gets 0.4 and
            // bottom-right nothing.
            int turn = (corner + fill_origin_) % 4;
            float val = fill_clockwise_ ? amount * 4 - float(turn) : amount * 4 - float(3 - turn);
            // The corner opposite a quarter's own outer corner is the box's centre, which makes
            // all four sweeps turn about the same point.
            if (radial_cut(xy, uv, clamp01(val), fill_clockwise_, (corner + 2) % 4)) add_quad(vh, xy, c, uv);
        }
    }
}

// ---- alpha hit test ----

Vector2 Image::map_coordinate(Vector2 local, Rect rect) const {
    // Needs an active sprite; the hit test checks for one before calling. The result is in the
    // sprite's pixels, counted from its bottom-left corner.
    auto* s = active_sprite();
    Rect sr = s->rect();
    Vector2 ssize{sr.width, sr.height}, rsize{rect.width, rect.height};
    if (type_ == Type::simple || type_ == Type::filled)
        return {rect.width ? local.x * sr.width / rect.width : 0, rect.height ? local.y * sr.height / rect.height : 0};
    Vector4 border = s->border();
    float ppu = pixels_per_unit();
    auto* rt = rect_transform();
    Vector4 adjusted = adjusted_borders({border.x / ppu, border.y / ppu, border.z / ppu, border.w / ppu}, rect,
                                        rt ? rt->rect() : rect);
    for (int i = 0; i < 2; ++i) {
        float& l = axis(local, i);
        if (l <= axis(adjusted, i)) continue;
        // In the far border the distance to the far edge is kept: in a rect 200 wide with a sprite
        // 50 wide, 195 becomes 45.
        if (axis(rsize, i) - l <= axis(adjusted, i + 2)) {
            l -= axis(rsize, i) - axis(ssize, i);
            continue;
        }
        if (type_ == Type::sliced) {
            // The middle is stretched, so the position is carried over as a fraction. With a rect
            // of 200, a sprite of 50 and borders of 10 at a ratio of 1, 55 lies a quarter of the
            // way along and becomes 17.5.
            float f = inverse_lerp(axis(adjusted, i), axis(rsize, i) - axis(adjusted, i + 2), l);
            l = lerp(axis(border, i), axis(ssize, i) - axis(border, i + 2), f);
        } else {
            // Tiles repeat from the end of the near border: with the same sizes, 105 is 95 into
            // the middle, 5 into a tile of 30, and becomes 15.
            l -= axis(adjusted, i);
            l = repeat(l, axis(ssize, i) - axis(border, i) - axis(border, i + 2));
            l += axis(border, i);
        }
    }
    return local;
}

bool Image::is_raycast_location_valid(Vector2 screen_point, Camera* event_camera) const {
    // The default-cheap answers come first: a threshold of zero or less accepts the point and one
    // above 1 rejects it, without reading a texture.
    if (alpha_hit_test_minimum_threshold <= 0) return true;
    if (alpha_hit_test_minimum_threshold > 1) return false;
    auto* s = active_sprite();
    auto* rt = rect_transform();
    if (!s || !rt) return true;
    Vector2 local;
    if (!screen_point_to_local_point_in_rectangle(*rt, screen_point, event_camera, local)) return false;
    Rect rect = rt->rect();
    // Uses the same shrinking as the mesh, so the point is measured against the sprite as drawn
    // with its aspect kept.
    if (preserve_aspect_) rect = preserved_rect(rect, {s->rect().width, s->rect().height});
    // From the (adjusted) rect's bottom-left corner.
    local = map_coordinate({local.x - rect.x, local.y - rect.y}, rect);
    Texture2D* tex = s->texture();
    if (!tex || !tex->is_readable()) {
        log_error("Image '" + clip_for_log(game_object()->name()) +
                      "': alphaHitTestMinimumThreshold above 0 needs a readable sprite texture; the point counts as a hit",
                  game_object());
        return true;
    }
    Rect sr = s->rect();
    // The sprite may be a part of a larger texture, so its offset is added before dividing by the
    // texture size: pixel 32 of a sprite starting at 64 in a texture 256 wide reads u = 0.375.
    float u = (sr.x + local.x) / float(tex->width());
    float v = (sr.y + local.y) / float(tex->height());
    return tex->get_pixel_bilinear(u, v).a >= alpha_hit_test_minimum_threshold;
}

// ---- RawImage ----

void RawImage::set_texture(Texture* t) {
    if (texture_.get() == t) return;
    texture_ = Ref<Texture>(t);
    // The mesh and the material are both marked, as a different texture affects more than the
    // vertices.
    set_vertices_dirty();
    set_material_dirty();
}

void RawImage::set_uv_rect(Rect r) {
    if (r == uv_rect_) return;
    uv_rect_ = r;
    set_vertices_dirty();
}

Texture* RawImage::main_texture() const { return texture_ ? texture_.get() : white_texture(); }

void RawImage::set_native_size() {
    auto* tex = texture_.get();
    auto* rt = rect_transform();
    if (!tex || !rt) return;
    // The size follows the part of the texture shown: 256 pixels with a UV width of 0.5 give 128.
    float w = std::round(float(tex->width()) * uv_rect_.width);
    float h = std::round(float(tex->height()) * uv_rect_.height);
    rt->set_anchor_max(rt->anchor_min());
    rt->set_size_delta({w, h});
    set_all_dirty();
}

void RawImage::on_populate_mesh(VertexHelper& vh) {
    auto* rt = rect_transform();
    // Without a rect transform the rect is empty, so the quad is still added but has no area.
    Rect r = rt ? rt->rect() : Rect{};
    Rect u = uv_rect_;
    add_quad(vh, {r.x, r.y}, {r.x + r.width, r.y + r.height}, to_color32(color), {u.x, u.y},
             {u.x + u.width, u.y + u.height});
}

}  // namespace engine
