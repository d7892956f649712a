/*
 * Packs glyph and sprite bitmaps into one texture and remembers where each went. glyph() and
 * sprite() look in the shared map first; on a miss they make a block of pixels and hand it to
 * store(), which gets room from place() and writes the pixels. When no shelf has room, place()
 * enlarges the texture with grow() or empties map and shelves with restart(). Both raise
 * generation_, and UVs taken before that no longer hold.
 */
#include "engine/text/glyph_atlas.h"

#include <algorithm>
#include <cmath>

#include "engine/text/face.h"
#include "engine/text/text.h"

namespace engine::text {

GlyphAtlas::GlyphAtlas() : texture_(make_object<Texture2D>(initial_size, initial_size)) {
    texture_->set_name("glyph atlas");
}

int GlyphAtlas::pixel_size_for(float size) {
    // The negated test sends NaN to 1 as well. Otherwise 12.4 gives 12, and 300 gives the cap of
    // 256.
    if (!(size >= 1)) return 1;
    return std::min(largest_pixel_size, static_cast<int>(std::lround(size)));
}

const GlyphAtlas::Glyph& GlyphAtlas::glyph(const Face& face, uint32_t id, float size, bool embolden) {
    int px = pixel_size_for(size);
    // The glyph id fills the upper 32 bits, the pixel size starts at bit 1 and embolden is bit 0:
    // id 5 at 16 pixels, emboldened, gives (5 << 32) | 33.
    Key key{&face, (uint64_t(id) << 32) | (uint64_t(px) << 1) | uint64_t(embolden)};
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
    Glyph g;
    g.pixel_size = px;
    GlyphBitmap bm;
    if (face.render(id, px, embolden, bm) && bm.width > 0 && bm.rows > 0) {
        // Bitmap rows run from the top; the texture's from the bottom.
        std::vector<Color> block(static_cast<size_t>(bm.width) * static_cast<size_t>(bm.rows));
        for (int r = 0; r < bm.rows; ++r)
            for (int c = 0; c < bm.width; ++c) {
                float a = bm.coverage[static_cast<size_t>(r) * static_cast<size_t>(bm.width) + size_t(c)] / 255.0f;
                block[static_cast<size_t>(bm.rows - 1 - r) * static_cast<size_t>(bm.width) + size_t(c)] = {1, 1, 1, a};
            }
        // store() may restart the atlas and clear glyphs_, so g stays a local until it is placed.
        // A glyph that fails is kept too, with width 0, and is not rendered again before a
        // restart.
        if (store(g, bm.width, bm.rows, block)) {
            g.left = bm.left;
            g.top = bm.top;
        }
    }
    return glyphs_.emplace(key, g).first->second;
}

const GlyphAtlas::Glyph& GlyphAtlas::sprite(const TextSpriteAsset& asset, int index) {
    Key key{&asset, uint64_t(uint32_t(index))};
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
    Glyph g;
    const Texture2D* tex = asset.texture.get();
    if (tex && tex->is_readable() && index >= 0 && index < static_cast<int>(asset.glyphs.size())) {
        const Rect& r = asset.glyphs[static_cast<size_t>(index)].rect;
        int x = static_cast<int>(r.x), y = static_cast<int>(r.y);
        int w = static_cast<int>(r.width), h = static_cast<int>(r.height);
        if (w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= tex->width() && y + h <= tex->height())
            store(g, w, h, tex->get_pixels(x, y, w, h));
    }
    return glyphs_.emplace(key, g).first->second;
}

bool GlyphAtlas::store(Glyph& g, int w, int h, const std::vector<Color>& block) {
    int x = 0, y = 0;
    if (!place(w + 2 * padding, h + 2 * padding, x, y)) return false;
    g.x = x + padding;
    g.y = y + padding;
    g.width = w;
    g.height = h;
    texture_->set_pixels(g.x, g.y, w, h, block);
    texture_->apply();
    return true;
}

Vector2 GlyphAtlas::uv_min(const Glyph& g) const {
    return {static_cast<float>(g.x) / static_cast<float>(texture_->width()),
            static_cast<float>(g.y) / static_cast<float>(texture_->height())};
}

Vector2 GlyphAtlas::uv_max(const Glyph& g) const {
    return {static_cast<float>(g.x + g.width) / static_cast<float>(texture_->width()),
            static_cast<float>(g.y + g.height) / static_cast<float>(texture_->height())};
}

// Shelves: rows of glyphs of about one height, filled left to right, stacked upwards.
bool GlyphAtlas::place_on_shelves(int w, int h, int& x, int& y) {
    int width = texture_->width();
    // A shelf takes blocks from three quarters of its height up to all of it: one of 20 takes 15
    // to 20. The width is read afresh, so old shelves gain room when grow() widens the texture.
    for (auto& s : shelves_)
        if (h <= s.height && h * 4 >= s.height * 3 && s.next_x + w <= width) {
            x = s.next_x;
            y = s.y;
            s.next_x += w;
            return true;
        }
    if (w > width || top_ + h > texture_->height()) return false;
    shelves_.push_back({top_, h, w});
    x = 0;
    y = top_;
    top_ += h;
    return true;
}

bool GlyphAtlas::place(int w, int h, int& x, int& y) {
    if (w > largest_size || h > largest_size) return false;
    // Each failed pass either grows the texture or empties the map, so the loop ends; failing with
    // an empty map gives false.
    while (!place_on_shelves(w, h, x, y))
        if (!grow()) {
            // Full at the largest size: start again; meshes ask again for what they show.
            if (glyphs_.empty()) return false;
            restart();
        }
    return true;
}

// Doubles the height, then the width, keeping every glyph at its pixel place.
bool GlyphAtlas::grow() {
    int w = texture_->width(), h = texture_->height();
    int nw = w, nh = h;
    // From 256 x 256 this goes to 256 x 512, then 512 x 512, and so on up to 4096 x 4096.
    if (h <= w) nh = h * 2;
    else nw = w * 2;
    if (nw > largest_size || nh > largest_size) return false;
    const auto& old = texture_->pixels32();
    std::vector<Color32> pixels(static_cast<size_t>(nw) * static_cast<size_t>(nh));
    // Copied row by row, since a wider texture moves where each row starts in the array.
    for (int r = 0; r < h; ++r)
        std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(r) * w, w,
                    pixels.begin() + static_cast<std::ptrdiff_t>(r) * nw);
    auto bigger = make_object<Texture2D>(nw, nh);
    bigger->set_pixels32(pixels);
    bigger->apply();
    bigger->set_name("glyph atlas");
    texture_ = bigger;
    ++generation_;
    return true;
}

void GlyphAtlas::restart() {
    glyphs_.clear();
    shelves_.clear();
    top_ = 0;
    texture_ = make_object<Texture2D>(texture_->width(), texture_->height());
    texture_->set_name("glyph atlas");
    ++generation_;
}

}  // namespace engine::text
