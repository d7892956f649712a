#pragma once
// Glyphs of one font and its fallbacks, rendered by FreeType at whole pixel sizes into one
// texture that grows as glyphs are asked for. White pixels carry the coverage in alpha, so a
// quad's vertex colour gives the glyph its colour.
//
// Glyph positions are kept in atlas pixels; UVs are those over the current size. When the
// texture grows (or, full at its largest, starts again), generation() changes: meshes built
// with UVs of an older generation must be built again.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/math/math.h"
#include "engine/render/texture.h"

namespace engine::text {

class Face;
class TextSpriteAsset;

class GlyphAtlas {
public:
    static constexpr int initial_size = 256;
    static constexpr int largest_size = 4096;
    static constexpr int largest_pixel_size = 256;  // larger text scales glyphs of this size
    static constexpr int padding = 1;                // empty pixels round each glyph against bleeding

    struct Glyph {
        int x = 0, y = 0;          // bottom-left in atlas pixels
        int width = 0, height = 0; // 0: nothing to draw (a blank glyph, or one that did not render)
        int left = 0, top = 0;     // pen to the bitmap's left edge and up to its top, in pixels
        int pixel_size = 0;        // the size it was rendered at
    };

    GlyphAtlas();
    // The glyph of the face at the size (rounded to whole pixels), rendered on first use.
    const Glyph& glyph(const Face& face, uint32_t glyph, float size, bool embolden);
    // A sprite asset's glyph, its pixels copied from the asset's texture on first use; nothing to
    // draw when the texture is missing or unreadable or the rect lies outside it.
    const Glyph& sprite(const TextSpriteAsset& asset, int index);
    Vector2 uv_min(const Glyph& g) const;
    Vector2 uv_max(const Glyph& g) const;

    Texture2D* texture() const { return texture_.get(); }
    int generation() const noexcept { return generation_; }
    int glyph_count() const noexcept { return static_cast<int>(glyphs_.size()); }
    static int pixel_size_for(float size);

private:
    struct Key {
        const void* face;  // a face, or a sprite asset
        uint64_t bits;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            return std::hash<const void*>()(k.face) ^ (std::hash<uint64_t>()(k.bits) * 0x9E3779B97F4A7C15ull);
        }
    };
    struct Shelf {
        int y = 0, height = 0, next_x = 0;
    };
    // A free place for a w x h block, growing or restarting the texture when there is none.
    bool place(int w, int h, int& x, int& y);
    bool place_on_shelves(int w, int h, int& x, int& y);
    bool grow();
    // Room for a w x h block of pixels (rows from the bottom) with its padding; false when none.
    bool store(Glyph& g, int w, int h, const std::vector<Color>& block);
    void restart();

    Ref<Texture2D> texture_;
    std::unordered_map<Key, Glyph, KeyHash> glyphs_;
    std::vector<Shelf> shelves_;
    int top_ = 0;  // first free row above the shelves
    int generation_ = 0;
};

}  // namespace engine::text
