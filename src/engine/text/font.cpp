/*
 * Turns font files into shared faces that measure, shape and rasterise glyphs, and builds fonts
 * from them: a regular face, an optional bold one and a list of fallbacks. FreeType opens a face
 * first, then a HarfBuzz font is made over the same font data, and the face is handed out only
 * when both steps succeed. Character lookups, boxes and shaped runs are computed on first request
 * and cached inside the face, while bitmaps are rendered on each call. The library, the table of
 * open faces, the default font and the reference caches are process-wide statics made on first
 * use.
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include <map>
#include <mutex>

#include "engine/log/log.h"
#include "engine/text/face.h"
#include "engine/text/glyph_atlas.h"
#include "engine/text/text.h"

namespace engine::text {

namespace {

FT_Library freetype() {
    // Started on the first call and never shut down, so a face released late still has its
    // library. A failed start stays null and is not retried, which is why both open methods test
    // for it.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return lib;
}

// Faces by "path#index": a font file is opened once however many fonts name it.
std::map<std::string, std::weak_ptr<const Face>>& open_faces() {
    static std::map<std::string, std::weak_ptr<const Face>> faces;
    return faces;
}

constexpr const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* dejavu_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// A collection file, so the index passed when opening it picks the face inside; the default font
// takes index 0.
constexpr const char* wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

std::string describe(FT_Error e) {
    if (e == FT_Err_Cannot_Open_Resource) return "cannot open the font file";
    // Whatever else FreeType says (unknown format, a stream too short) means the bytes are no font.
    return "not a font file";
}

// Shaped runs kept per face; past this many the cache starts again rather than grow without end.
constexpr size_t max_cached_runs = 8192;

}  // namespace

std::shared_ptr<const Face> Face::open(const std::string& path, int index, std::string& error) {
    std::string key = path + "#" + std::to_string(index);
    auto& faces = open_faces();
    // The table holds weak pointers and keeps no face alive. Once the last owner lets go, lock()
    // gives null, the file is opened again and the dead entry is overwritten below.
    if (auto it = faces.find(key); it != faces.end())
        if (auto f = it->second.lock()) return f;
    if (!freetype()) {
        error = "FreeType did not start";
        return nullptr;
    }
    std::shared_ptr<Face> face(new Face);
    face->path_ = path;
    if (FT_Error e = FT_New_Face(freetype(), path.c_str(), index, &face->ft_); e != 0) {
        // Null tells the destructor that there is no FreeType face to release.
        face->ft_ = nullptr;
        error = describe(e);
        return nullptr;
    }
    if (!face->finish(hb_blob_create_from_file_or_fail(path.c_str()), index, error)) return nullptr;
    // Registered only after finish succeeds, so a file that failed is tried afresh on the next
    // call.
    faces[key] = face;
    return face;
}

// Unlike open, this does not consult or fill the table of open faces: each successful call makes a
// new face, even for the same bytes and name.
std::shared_ptr<const Face> Face::open_memory(std::shared_ptr<const std::string> bytes, const std::string& name,
                                              int index, std::string& error) {
    if (!freetype()) {
        error = "FreeType did not start";
        return nullptr;
    }
    std::shared_ptr<Face> face(new Face);
    face->path_ = name;
    // Both libraries read this buffer in place, so the face must own it before either sees it. The
    // destructor body releases their objects before the member itself goes.
    face->bytes_ = std::move(bytes);
    const auto* data = reinterpret_cast<const FT_Byte*>(face->bytes_->data());
    if (FT_Error e = FT_New_Memory_Face(freetype(), data, static_cast<FT_Long>(face->bytes_->size()), index, &face->ft_);
        e != 0) {
        face->ft_ = nullptr;
        error = describe(e);
        return nullptr;
    }
    hb_blob_t* blob = hb_blob_create(face->bytes_->data(), static_cast<unsigned>(face->bytes_->size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    if (!face->finish(blob, index, error)) return nullptr;
    return face;
}

// The metrics and the HarfBuzz font, once FreeType has the face.
bool Face::finish(hb_blob_t* blob, int index, std::string& error) {
    // finish takes over the caller's reference to the blob, so each exit has to drop it when it is
    // not null. The FreeType face is left to the destructor.
    if (!(ft_->face_flags & FT_FACE_FLAG_SCALABLE)) {
        if (blob) hb_blob_destroy(blob);
        error = "not a scalable font";
        return false;
    }
    if (!blob) {
        error = "cannot read the font file";
        return false;
    }
    units_per_em = ft_->units_per_EM > 0 ? ft_->units_per_EM : 1000;
    ascender = ft_->ascender;
    descender = ft_->descender;
    // With no height in the font, the line is the span between the extremes: ascender 1900 and
    // descender -500 give 2400.
    height = ft_->height > 0 ? ft_->height : ascender - descender;
    bold = (ft_->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    hb_face_t* hb_face = hb_face_create(blob, static_cast<unsigned>(index));
    // The HarfBuzz face holds its own reference to the blob, and the font below holds one to that
    // face, so the local references can go at once.
    hb_blob_destroy(blob);
    hb_ = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    // With the scale equal to the em, HarfBuzz reports advances and offsets in font units, the
    // same units as box().
    hb_font_set_scale(hb_, units_per_em, units_per_em);
    return true;
}

Face::~Face() {
    if (hb_) hb_font_destroy(hb_);
    if (ft_) FT_Done_Face(ft_);
}

uint32_t Face::glyph_of(char32_t c) const {
    if (auto it = cmap_.find(c); it != cmap_.end()) return it->second;
    uint32_t g = FT_Get_Char_Index(ft_, c);
    // Glyph 0, meaning the font lacks the character, is cached like any other answer.
    cmap_.emplace(c, g);
    return g;
}

const GlyphBox& Face::box(uint32_t glyph) const {
    if (auto it = boxes_.find(glyph); it != boxes_.end()) return it->second;
    GlyphBox b;
    // Without scaling the metrics come in font units, whatever pixel size render() last set. A
    // glyph that fails to load is cached as an all-zero box.
    if (FT_Load_Glyph(ft_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0) {
        const FT_Glyph_Metrics& m = ft_->glyph->metrics;
        b.x_min = static_cast<int32_t>(m.horiBearingX);
        b.x_max = static_cast<int32_t>(m.horiBearingX + m.width);
        b.y_max = static_cast<int32_t>(m.horiBearingY);
        // The bearing is the top edge and y points up: a bearing of 1400 with a height of 1800
        // gives a bottom of -400.
        b.y_min = static_cast<int32_t>(m.horiBearingY - m.height);
        b.advance = static_cast<int32_t>(m.horiAdvance);
    }
    return boxes_.emplace(glyph, b).first->second;
}

const std::vector<ShapedGlyph>& Face::shape(const std::u32string& run) const {
    if (auto it = runs_.find(run); it != runs_.end()) return it->second;
    // Clearing drops every stored run, so a reference returned earlier must not be kept across a
    // later call to shape.
    if (runs_.size() >= max_cached_runs) runs_.clear();
    static hb_buffer_t* buffer = hb_buffer_create();
    // Ligatures off: every character keeps a glyph of its own, so per-character boxes stay exact.
    static const hb_feature_t features[] = {
        {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    };
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(run.data()), static_cast<int>(run.size()), 0,
                        static_cast<int>(run.size()));
    // At this level a combining mark is not merged into its base's cluster merely for belonging to
    // it, so cluster values stay as close to single characters as shaping allows.
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(hb_, buffer, features, 2);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
    std::vector<ShapedGlyph> out(n);
    for (unsigned i = 0; i < n; ++i)
        out[i] = {info[i].codepoint, info[i].cluster, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset};
    return runs_.emplace(run, std::move(out)).first->second;
}

bool Face::render(uint32_t glyph, int pixel_size, bool embolden, GlyphBitmap& out) const {
    out = {};
    // The size stays set on the shared FreeType face, so it is set again for every bitmap. Any
    // failure from here on returns with no coverage in out.
    if (pixel_size <= 0 || FT_Set_Pixel_Sizes(ft_, 0, static_cast<FT_UInt>(pixel_size)) != 0) return false;
    // Unhinted, as the layout measures: the bitmap matches the boxes the layout placed.
    if (FT_Load_Glyph(ft_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    FT_GlyphSlot slot = ft_->glyph;
    if (embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE)
        FT_Outline_Embolden(&slot->outline, static_cast<FT_Pos>(pixel_size) * 2);  // 1/32 em in 26.6
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& bm = slot->bitmap;
    out.width = static_cast<int>(bm.width);
    out.rows = static_cast<int>(bm.rows);
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.coverage.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.rows));
    for (int y = 0; y < out.rows; ++y) {
        // Rows are stepped by pitch, which may exceed the width through padding; the copy in out
        // is tightly packed.
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        std::copy(row, row + out.width, out.coverage.begin() + static_cast<std::ptrdiff_t>(y) * out.width);
    }
    return true;
}

std::string Font::system_font_path(std::string_view name) {
    if (name == "DejaVu Sans" || name == "DejaVuSans") return dejavu;
    if (name == "DejaVu Sans Bold" || name == "DejaVuSans-Bold") return dejavu_bold;
    if (name == "WenQuanYi Micro Hei" || name == "wqy-microhei") return wqy;
    return {};
}

Ref<Font> Font::load(const std::string& path, const std::string& bold_path, int index) {
    auto font = make_object<Font>();
    font->path_ = path;
    std::string error;
    font->regular_ = Face::open(path, index, error);
    if (!font->regular_) {
        // The font keeps the requested path and stays marked as not loaded, but borrows the
        // default's faces and fallbacks so text can still be drawn.
        log_error("Font " + clip_for_log(path) + " does not load (" + error + "); the default font stands in");
        Ref<Font> d = default_font();
        font->regular_ = d->regular_;
        font->bold_ = d->bold_;
        font->fallbacks = d->fallbacks;
        return font;
    }
    font->loaded_ = true;
    if (!bold_path.empty()) {
        // The index applies to the regular file only; the bold file is opened at its first face.
        // Failure here leaves the font loaded.
        font->bold_ = Face::open(bold_path, 0, error);
        if (!font->bold_) log_error("Font " + clip_for_log(bold_path) + " does not load (" + error + "); bold is synthetic");
    }
    return font;
}

Ref<Font> Font::default_font() {
    // Built once and shared by all callers. It opens its faces directly rather than through load,
    // which itself falls back to this function.
    static Ref<Font> font = [] {
        auto f = make_object<Font>();
        std::string error;
        f->path_ = dejavu;
        f->regular_ = Face::open(dejavu, 0, error);
        f->bold_ = Face::open(dejavu_bold, 0, error);
        f->loaded_ = f->regular_ != nullptr;
        if (!f->regular_) {
            // Without the default font nothing can be measured; say so once and go on.
            log_error(std::string("The default font ") + dejavu + " does not load: " + error);
        }
        auto cjk = make_object<Font>();
        cjk->path_ = wqy;
        cjk->regular_ = Face::open(wqy, 0, error);
        cjk->loaded_ = cjk->regular_ != nullptr;
        if (cjk->regular_) f->fallbacks.push_back(cjk);
        else log_error(std::string("The CJK font ") + wqy + " does not load: " + error);
        f->set_name("DejaVu Sans");
        return f;
    }();
    return font;
}

GlyphAtlas& Font::atlas() const {
    // Created on first request, so a font that is never asked for its atlas does not allocate one.
    if (!atlas_) atlas_ = std::make_shared<GlyphAtlas>();
    return *atlas_;
}

bool Font::has_character(char32_t c) const {
    if (regular_ && regular_->glyph_of(c) != 0) return true;
    // Fallbacks are searched in order and through their own fallbacks in turn; the identity test
    // skips a font that lists itself.
    for (auto& f : fallbacks)
        if (f && f.get() != this && f->has_character(c)) return true;
    return false;
}

int TextSpriteAsset::find(std::string_view name) const {
    for (size_t i = 0; i < glyphs.size(); ++i)
        if (glyphs[i].name == name) return static_cast<int>(i);
    // No match; when names repeat, the lowest index wins.
    return -1;
}

ReferenceCaches& reference_caches() {
    static ReferenceCaches caches;
    return caches;
}

void clear_reference_caches() {
    auto& c = reference_caches();
    // Each cache is emptied in place, so references to the shared object remain usable.
    c.fonts = {};
    c.sprite_assets = {};
    c.font_materials = {};
    c.color_gradients = {};
}

// Tests the text by UTF-16 unit and does not stop at the first miss, so missing collects them all,
// repeats included. Empty text gives true.
bool has_characters(const Font& font, std::string_view utf8, std::u16string* missing) {
    bool all = true;
    for (char32_t c : utf8_to_utf32(utf8)) {
        auto check = [&](char16_t unit) {
            // A surrogate half on its own is no character of any font.
            bool ok = (unit < 0xD800 || unit > 0xDFFF) && font.has_character(unit);
            if (!ok) {
                all = false;
                if (missing) missing->push_back(unit);
            }
        };
        if (c >= 0x10000) {
            // Splits the character into its surrogate pair: 0x1F600 leaves 0xF600, giving 0xD83D
            // and 0xDE00. Both halves fail the check, so such a character counts as missing and
            // adds two units.
            char32_t v = c - 0x10000;
            check(static_cast<char16_t>(0xD800 + (v >> 10)));
            check(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            check(static_cast<char16_t>(c));
        }
    }
    return all;
}

}  // namespace engine::text
