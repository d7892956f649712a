#pragma once
// The text engine: fonts on FreeType with HarfBuzz shaping, rich-text markup, and the layout
// that the text components and (later) the rasteriser read.
//
//   auto font = text::Font::default_font();              // DejaVu Sans, CJK fallback
//   text::LayoutSettings s;  s.font = font;  s.font_size = 24;  s.rect = {0, 0, 300, 100};
//   text::TextInfo info = text::layout(text::parse_markup("<b>你好</b> world", true), s);
//   info.characters[1].source_index;                      // byte offset of 好 in the source
//
// Main thread only (faces and shaped runs are cached without locks).
// Sizes are pixels per em. Coordinates are in the given rectangle's space, y up. Source indices
// and lengths are UTF-8 byte offsets into the raw text, so a caller can cut the raw string.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/math/math.h"
#include "engine/object/object.h"
#include "engine/render/texture.h"

namespace engine::text {

class Face;  // one loaded font file face (font.cpp)
class GlyphAtlas;  // glyph_atlas.h

// A font file's bytes as a bundle holds them (.ttf, .otf, .ttc).
class FontFile : public Object {
    ENGINE_CLASS(FontFile)
public:
    explicit FontFile(std::string bytes) : bytes(std::make_shared<const std::string>(std::move(bytes))) {}
    std::shared_ptr<const std::string> bytes;
};

// A font: a face, an optional bold face, and the fonts tried in order for a character it lacks.
class Font : public Object {
    ENGINE_CLASS(Font)
public:
    // Loads a font file (index picks a face of a collection). A file that does not load: one
    // error line naming it, and the default font's faces are used.
    static Ref<Font> load(const std::string& path, const std::string& bold_path = {}, int index = 0);
    // A font asset: a JSON document naming its files and fallbacks (font_asset.cpp says how).
    // None, and why, when the document is wrong or a file it names does not load.
    static Ref<Font> from_document(std::string_view json, const std::string& name, std::string& why);
    // DejaVu Sans (and its bold) with the CJK font as fallback; one for the process.
    static Ref<Font> default_font();
    // A system font name ("DejaVu Sans", "DejaVu Sans Bold", "WenQuanYi Micro Hei") to its file.
    static std::string system_font_path(std::string_view name);

    std::vector<Ref<Font>> fallbacks;

    // Whether this font or a fallback has a glyph for the character.
    bool has_character(char32_t c) const;
    // Whether the file named at load time loaded (false: the default font stands in).
    bool loaded() const noexcept { return loaded_; }
    const std::string& path() const noexcept { return path_; }

    const Face* face(bool bold) const noexcept { return bold && bold_ ? bold_.get() : regular_.get(); }
    bool has_bold_face() const noexcept { return bold_ != nullptr; }
    // The texture this font's glyphs (its fallbacks' included) are drawn from; made on first use.
    GlyphAtlas& atlas() const;

private:
    mutable std::shared_ptr<GlyphAtlas> atlas_;
    std::shared_ptr<const Face> regular_;
    std::shared_ptr<const Face> bold_;
    std::string path_;
    bool loaded_ = false;
};

// Sprites that <sprite> tags place inline: each a box of its own size at the asset's em size.
class TextSpriteAsset : public Object {
    ENGINE_CLASS(TextSpriteAsset)
public:
    struct Glyph {
        std::string name;
        float width = 0, height = 0;  // pixels at em_size
        float bearing_y = 0;          // top above the baseline; defaults to the height
        float advance = 0;            // defaults to the width
        Rect rect;                    // its pixels in `texture`, from the bottom-left
    };
    float em_size = 32;  // font size at which the glyphs have their stated size
    // What the glyphs are cut from (readable); none: sprites take their place but are not drawn.
    Ref<Texture2D> texture;
    std::vector<Glyph> glyphs;
    int find(std::string_view name) const;
};

// The process's reference caches of the rich-text package: fonts and sprite assets by name (what
// tags look up), materials made for fonts and colour gradients. clear_reference_caches() empties
// all four, as a soft restart does.
struct ReferenceCaches {
    std::unordered_map<std::string, Ref<Font>> fonts;
    std::unordered_map<std::string, Ref<TextSpriteAsset>> sprite_assets;
    std::unordered_map<int, Ref<Object>> font_materials;  // by font instance id
    std::unordered_map<std::string, Ref<Object>> color_gradients;
};
ReferenceCaches& reference_caches();
void clear_reference_caches();

enum FontStyle : int { normal = 0, bold = 1, italic = 2, bold_and_italic = 3 };

// One character of the markup's output with the style the tags gave it.
struct MarkupChar {
    char32_t code = 0;
    int source_index = 0;   // byte offset in the raw text
    int source_length = 0;  // bytes of the raw text that spell it (an escape or <br> is longer)
    int style = normal;
    float size = 0;         // absolute size; 0: the component's size times size_scale plus size_add
    float size_scale = 1;   // <size=150%>
    float size_add = 0;     // <size=+4>
    bool has_color = false;
    Color color;
    float alpha = -1;       // <alpha>; -1: none
    int link = -1;          // index into Markup::links
    bool is_sprite = false; // code is then U+FFFC
    int sprite = -1;        // glyph index in the sprite asset, when given by index
    int sprite_name = -1;   // index into Markup::sprite_names, when given by name
    int sprite_asset = -1;  // index into Markup::sprite_assets; -1: the component's
};

struct MarkupLink {
    std::string id;
};

struct Markup {
    std::vector<MarkupChar> chars;
    std::vector<MarkupLink> links;
    std::vector<std::string> sprite_assets;   // names from <sprite="name" ...>
    std::vector<std::string> sprite_names;    // from <sprite name="x">, resolved at layout
};

// Parses the raw UTF-8 text. With rich off every character is text. Unknown tags, closing tags
// with nothing open and unterminated '<' are text, as they stand. Escapes \n \t \r \uXXXX become
// their characters when `escapes` is set. Invalid UTF-8 bytes become U+FFFD.
Markup parse_markup(std::string_view raw, bool rich, bool escapes = false);

enum class HorizontalAlign { left, center, right, justified };
enum class VerticalAlign { top, middle, bottom };
enum class OverflowMode { overflow, ellipsis, truncate, page };

struct LayoutSettings {
    Ref<Font> font;                  // none: the default font
    Ref<TextSpriteAsset> sprite_asset;
    float font_size = 14;
    int style = normal;              // the base style, tags add to it
    Color color = Color::white();
    HorizontalAlign align = HorizontalAlign::left;
    VerticalAlign valign = VerticalAlign::top;
    float line_spacing = 1;          // multiplies the font's line height
    bool wrap = true;
    bool clip_vertical = false;      // lines below the rectangle are cut (legacy truncate)
    OverflowMode overflow = OverflowMode::overflow;
    int max_visible_characters = -1; // -1: all
    int page_to_display = 1;         // 1-based
    Rect rect{0, 0, 100, 100};       // the rectangle the text sits in
};

struct CharacterInfo {
    char32_t character = 0;
    int index = 0;          // source byte offset
    int string_length = 0;  // source bytes
    uint32_t glyph = 0;     // glyph id in `face` (0: the missing-glyph box)
    const Face* face = nullptr;
    bool covered = true;    // false when no font in the chain had the character
    bool is_visible = false;
    bool is_sprite = false;
    int sprite_index = -1;
    const TextSpriteAsset* sprite_asset = nullptr;  // the asset sprite_index is in
    int style = normal;
    bool synthetic_bold = false;
    float point_size = 0;
    Color color;
    int line = 0;
    int page = 0;
    int link = -1;
    float origin = 0;        // pen x on the baseline
    float x_advance = 0;     // pen x after the character
    float baseline = 0;
    Vector2 bottom_left, top_right;  // the glyph's box (the quad a renderer draws)
};

struct LineInfo {
    int first_character = 0;
    int last_character = 0;
    int character_count = 0;
    int visible_character_count = 0;
    float width = 0;       // advance of the line without trailing spaces
    float ascender = 0;
    float descender = 0;
    float baseline = 0;
    float line_height = 0;
};

struct LinkInfo {
    std::string id;
    std::string text;      // the link's characters as UTF-8
    int first_character = 0;
    int length = 0;
};

struct TextInfo {
    std::vector<CharacterInfo> characters;
    std::vector<LineInfo> lines;
    std::vector<LinkInfo> links;
    int character_count = 0;
    int line_count = 0;
    int page_count = 0;
    int shown_page = 0;    // 0-based page whose characters are visible
    Vector2 preferred;     // widest line, height from the first line's top to the last one's bottom
    float font_size = 0;   // the size used (best fit may pick a smaller one)
    bool overflowed = false;  // something did not fit the rectangle
    std::string parsed_text() const;  // the laid-out characters as UTF-8
};

TextInfo layout(const Markup& markup, const LayoutSettings& settings);

// The largest whole size in [min_size, max_size] at which the text fits the rectangle (min_size
// when none does).
float best_fit_size(const Markup& markup, LayoutSettings settings, float min_size, float max_size);

// Index of the link whose characters' boxes contain the point (rectangle space), or -1.
int find_link_at(const TextInfo& info, Vector2 point);

// Per UTF-16 unit of the UTF-8 text: whether the font chain covers it (a lone surrogate never is).
bool has_characters(const Font& font, std::string_view utf8, std::u16string* missing = nullptr);

// UTF-8 helpers the components share.
std::u32string utf8_to_utf32(std::string_view s);
void append_utf8(std::string& out, char32_t c);

}  // namespace engine::text
