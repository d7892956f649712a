#pragma once
// One font file face, loaded once per process: FreeType for coverage and glyph boxes, HarfBuzz
// for shaping. Everything is kept in font units; callers scale by size / units_per_em, so one
// face and one shaped run serve every size.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct FT_FaceRec_;
struct hb_font_t;
struct hb_blob_t;

namespace engine::text {

struct GlyphBox {
    int32_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // font units, y up
    int32_t advance = 0;
};

// A glyph rendered at a pixel size: coverage rows from the top, placed from the pen on the baseline.
struct GlyphBitmap {
    int width = 0, rows = 0;
    int left = 0, top = 0;  // pixels from the pen to the bitmap's left edge and up to its top row
    std::vector<uint8_t> coverage;
};

struct ShapedGlyph {
    uint32_t glyph = 0;
    uint32_t cluster = 0;  // index of the character in the run
    int32_t x_advance = 0, x_offset = 0, y_offset = 0;
};

class Face {
public:
    // Null (and an error in `error`) when the file does not load.
    static std::shared_ptr<const Face> open(const std::string& path, int index, std::string& error);
    // From a font file's bytes, which the face keeps; `name` identifies it in errors.
    static std::shared_ptr<const Face> open_memory(std::shared_ptr<const std::string> bytes, const std::string& name,
                                                   int index, std::string& error);
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    uint32_t glyph_of(char32_t c) const;
    const GlyphBox& box(uint32_t glyph) const;
    // The glyphs of a run of characters, shaped once and then served from a cache.
    const std::vector<ShapedGlyph>& shape(const std::u32string& run) const;
    // Renders the glyph antialiased at a whole pixel size; false when FreeType cannot.
    bool render(uint32_t glyph, int pixel_size, bool embolden, GlyphBitmap& out) const;

    int units_per_em = 1000;
    int ascender = 0, descender = 0, height = 0;  // font units; descender is negative
    bool bold = false;  // the face itself is a bold weight
    const std::string& path() const { return path_; }

private:
    Face() = default;
    bool finish(hb_blob_t* blob, int index, std::string& error);
    std::string path_;
    std::shared_ptr<const std::string> bytes_;
    FT_FaceRec_* ft_ = nullptr;
    hb_font_t* hb_ = nullptr;
    mutable std::unordered_map<uint32_t, GlyphBox> boxes_;
    mutable std::unordered_map<char32_t, uint32_t> cmap_;
    mutable std::unordered_map<std::u32string, std::vector<ShapedGlyph>> runs_;
};

}  // namespace engine::text
