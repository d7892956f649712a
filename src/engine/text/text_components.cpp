/*
 * Lays out text lazily for the UI labels and turns the result into quads. Setters only mark a
 * label dirty; text_info() then parses the markup if the text changed, asks the label's settings()
 * for the options and caches the layout until something it depends on changes. Mesh building reads
 * that layout, fetches each glyph from the font's atlas and remembers the atlas state, so that a
 * later change there is noticed and the mesh built again. The input field and dropdown hold their
 * own value and push it into a label, and the registration at the end exposes all of it to
 * reflection.
 */
#include "engine/text/text_components.h"

#include <algorithm>
#include <cmath>

#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/registry.h"
#include "engine/text/face.h"

namespace engine {

void TextBase::set_text(std::string text) {
    // Setting the same text again costs no layout and sends no notification.
    if (text == text_) return;
    text_ = std::move(text);
    // Must be cleared before mark_dirty(), whose callbacks may ask for the layout and would
    // otherwise get one made from the old markup.
    parsed_ = false;
    mark_dirty();
    text_changed();
}

void TextBase::set_font_size(float s) {
    // A refused size leaves the old one in force. Zero is accepted.
    if (!std::isfinite(s) || s < 0) {
        log_error("Text.fontSize: " + std::to_string(s) + " is no font size", this);
        return;
    }
    font_size_ = s;
    mark_dirty();
}

void TextBase::set_line_spacing(float s) {
    // Unlike the font size, a zero or negative spacing is let through.
    if (!std::isfinite(s)) {
        log_error("Text.lineSpacing: not a number", this);
        return;
    }
    line_spacing_ = s;
    mark_dirty();
}

// A null font is allowed and means the default font, which is looked up at each use.
void TextBase::set_font(Ref<text::Font> f) {
    if (f == font_) return;
    font_ = std::move(f);
    set_material_dirty();  // another atlas to draw from
    mark_dirty();
}

// The callbacks come last, so a listener finds the label already marked and gets a fresh layout if
// it asks for one.
void TextBase::mark_dirty() {
    dirty_ = true;
    set_layout_dirty();
    set_vertices_dirty();
    dirty_callbacks_.invoke();
}

Texture* TextBase::main_texture() const {
    // The same choice of font as in the mesh build and the staleness check. The three must agree,
    // or the UVs would belong to a different texture.
    return (font_ ? font_ : text::Font::default_font())->atlas().texture();
}

bool TextBase::changed_since_build() const {
    if (MaskableGraphic::changed_since_build()) return true;
    // The atlas grew or started again: the UVs are stale.
    const text::GlyphAtlas& atlas = (font_ ? font_ : text::Font::default_font())->atlas();
    // Before the first build there is no atlas to compare. The stored pointer is only compared,
    // not followed, and the generation counts only when the atlas is still the same one.
    return built_atlas_ && (built_atlas_ != &atlas || built_generation_ != atlas.generation());
}

namespace {
// Guards the pointers that the mesh build dereferences: a sprite needs its asset, a glyph its
// face.
bool drawn(const text::CharacterInfo& ci) {
    return ci.is_visible && (ci.is_sprite ? ci.sprite_asset != nullptr : ci.face != nullptr);
}
constexpr float italic_slant = 0.2f;  // x per y above the baseline
}  // namespace

// One quad per visible glyph, placed from the pen as FreeType placed the bitmap; sprites fill
// the box the layout gave them with their pixels, copied into the same atlas.
void TextBase::on_populate_mesh(VertexHelper& vh) {
    // May lay out the text first, so the mesh is built from current data even when nobody asked
    // for the layout before.
    const text::TextInfo& info = text_info();
    text::GlyphAtlas& atlas = (font_ ? font_ : text::Font::default_font())->atlas();
    // Every glyph is in the atlas before any UV is read, so a growth in between leaves none stale.
    auto cell = [&](const text::CharacterInfo& ci) {
        return ci.is_sprite ? atlas.sprite(*ci.sprite_asset, ci.sprite_index)
                            : atlas.glyph(*ci.face, ci.glyph, ci.point_size, ci.synthetic_bold);
    };
    // This pass only fills the atlas and drops the results. The second pass asks again and gets
    // positions that are final.
    for (auto& ci : info.characters)
        if (drawn(ci)) cell(ci);
    for (auto& ci : info.characters) {
        if (!drawn(ci)) continue;
        const text::GlyphAtlas::Glyph g = cell(ci);
        // An empty bitmap has nothing to draw, so it adds no vertices.
        if (g.width == 0) continue;
        if (ci.is_sprite) {
            // Sprites keep their own colours; the text's alpha fades them.
            Color32 c = to_color32({1, 1, 1, ci.color.a});
            vh.add_rect_quad(ci.bottom_left, ci.top_right, c, atlas.uv_min(g), atlas.uv_max(g));
            continue;
        }
        const text::GlyphBox& box = ci.face->box(ci.glyph);
        // Glyph boxes are in font units. With 1000 units per em and size 20 the scale is 0.02, so
        // an x_min of 50 is 1 pixel, and a box starting at x 11 puts the pen at 10.
        float scale = ci.point_size / static_cast<float>(ci.face->units_per_em);
        float pen_x = ci.bottom_left.x - static_cast<float>(box.x_min) * scale;
        float pen_y = ci.bottom_left.y - static_cast<float>(box.y_min) * scale;
        // The bitmap may have been made at another size than the text asks for. A bitmap of pixel
        // size 20 drawn at 15 is scaled by 0.75.
        float k = ci.point_size / static_cast<float>(g.pixel_size);
        // Top is measured up from the baseline and the height runs down from it: a top of 14 and a
        // height of 18 put the lower edge 4 below the baseline, before scaling by k.
        Vector2 lo{pen_x + static_cast<float>(g.left) * k, pen_y + static_cast<float>(g.top - g.height) * k};
        Vector2 hi{lo.x + static_cast<float>(g.width) * k, pen_y + static_cast<float>(g.top) * k};
        Color32 c = to_color32(ci.color);
        Vector2 uv0 = atlas.uv_min(g), uv1 = atlas.uv_max(g);
        if (!(ci.style & text::italic)) {
            vh.add_rect_quad(lo, hi, c, uv0, uv1);
            continue;
        }
        // The shear is zero at the baseline. An upper edge 14 above it moves right by 2.8, a lower
        // edge 4 below it moves left by 0.8, so the pen position stays put.
        float dlo = (lo.y - pen_y) * italic_slant, dhi = (hi.y - pen_y) * italic_slant;
        // Read before the vertices are added, because the triangles below count from the first of
        // these four.
        int i = vh.current_vert_count();
        vh.add_vert({lo.x + dlo, lo.y, 0}, c, uv0);
        vh.add_vert({lo.x + dhi, hi.y, 0}, c, Vector2{uv0.x, uv1.y});
        vh.add_vert({hi.x + dhi, hi.y, 0}, c, uv1);
        vh.add_vert({hi.x + dlo, lo.y, 0}, c, Vector2{uv1.x, uv0.y});
        // The corners go bottom left, top left, top right, bottom right, and the two triangles
        // share the diagonal from the first to the third.
        vh.add_triangle(i, i + 1, i + 2);
        vh.add_triangle(i + 2, i + 3, i);
    }
    built_atlas_ = &atlas;
    // Taken after the last glyph was fetched, so growth caused by this build does not make it look
    // stale at once.
    built_generation_ = atlas.generation();
}

Rect TextBase::layout_rect() const {
    // The const_cast is there because the transform is fetched through a non-const object; nothing
    // is changed. Without a RectTransform the text gets a box of 100 by 100 around the origin.
    if (auto* rt = dynamic_cast<RectTransform*>(const_cast<TextBase*>(this)->transform())) return rt->rect();
    return {-50, -50, 100, 100};
}

// What all labels share. Wrapping, overflow and the like keep the defaults of LayoutSettings until
// a derived settings() sets them.
text::LayoutSettings TextBase::base_settings() const {
    text::LayoutSettings s;
    s.font = font_ ? font_ : text::Font::default_font();
    s.font_size = font_size_;
    s.style = style_;
    s.color = color;
    s.align = align_;
    s.valign = valign_;
    s.line_spacing = line_spacing_;
    s.rect = layout_rect();
    return s;
}

text::LayoutSettings TextBase::settings() const { return base_settings(); }

// The reference is to the cached layout, so its contents are replaced by the next call that finds
// a change.
const text::TextInfo& TextBase::text_info() {
    Rect r = layout_rect();
    // The rectangle and colour are read, not told: a change of either lays out again.
    if (!dirty_ && r == laid_rect_ && color == laid_color_) return info_;
    // Parsing is separate from layout: a new font size or rectangle lays out again from the same
    // markup.
    if (!parsed_) {
        markup_ = text::parse_markup(text_, rich_, escapes());
        parsed_ = true;
    }
    text::LayoutSettings s = settings();
    // The values this layout is made for are stored for the comparison at the next call. Without
    // them a moved edge or a new colour would go unnoticed.
    laid_rect_ = r;
    laid_color_ = color;
    info_ = text::layout(markup_, s);
    // Cleared only once the new layout is in place.
    dirty_ = false;
    ++layouts_;
    return info_;
}

// --- the legacy label

namespace {
Text::Observer& text_observer() {
    // One observer for the process, made on first use, so it can be set before any label exists.
    static Text::Observer observer;
    return observer;
}
}  // namespace

void Text::text_changed() {
    // An empty observer is skipped, so labels work without one.
    if (auto& observer = text_observer()) observer(*this);
}

// A label set while hidden is seen only when its object is shown.
void Text::on_enable() {
    MaskableGraphic::on_enable();
    // An empty label has no text to report when it is shown.
    if (text_.empty()) return;
    if (auto& observer = text_observer()) observer(*this);
}

// Replaces the previous observer; there is no list of them.
void Text::set_observer(Observer observer) { text_observer() = std::move(observer); }

void Text::set_alignment(Anchor a) {
    // Anchors run row by row, three to a row, in the order of the two align enums. Value 5 gives 5
    // % 3 = 2, right, and 5 / 3 = 1, middle. The clamp keeps values from outside the nine within
    // those enums, and justified is not reachable this way.
    int v = std::clamp(static_cast<int>(a), 0, 8);
    align_ = static_cast<text::HorizontalAlign>(v % 3);
    valign_ = static_cast<text::VerticalAlign>(v / 3);
    mark_dirty();
}

text::LayoutSettings Text::settings() const {
    text::LayoutSettings s = base_settings();
    s.wrap = h_wrap_ == HorizontalWrap::wrap;
    s.clip_vertical = v_wrap_ == VerticalWrap::truncate;
    // Wrapping and clipping are set before this, since the fitting works on a copy of the settings
    // and must try sizes under the same rules as the final layout.
    if (best_fit_) {
        s.font_size = text::best_fit_size(text::parse_markup(text_, rich_), s, static_cast<float>(min_size_),
                                          static_cast<float>(max_size_));
    }
    return s;
}

float Text::preferred_width() {
    text::LayoutSettings s = base_settings();
    // Without wrapping only the line breaks in the text itself end a line, so the width does not
    // depend on the rectangle's.
    s.wrap = false;
    return text::layout(text::parse_markup(text_, rich_), s).preferred.x;
}

float Text::preferred_height() {
    text::LayoutSettings s = base_settings();
    // The height does depend on the rectangle's width when wrapping is on. It is measured at the
    // set font size, not the best-fit one, and leaves the cached layout alone.
    s.wrap = h_wrap_ == HorizontalWrap::wrap;
    return text::layout(text::parse_markup(text_, rich_), s).preferred.y;
}

// --- the rich-text label

void RichText::on_enable() {
    MaskableGraphic::on_enable();
    // Set directly, with nothing marked dirty: layout and atlas already used the default font
    // while this was null.
    if (!font_) font_ = text::Font::default_font();
}

text::LayoutSettings RichText::settings() const {
    text::LayoutSettings s = base_settings();
    s.wrap = wrap_;
    s.overflow = overflow_;
    s.max_visible_characters = max_visible_;
    s.page_to_display = page_;
    s.sprite_asset = sprite_asset;
    // Comes last because the fitting copies s, so the overflow, page and sprite settings must
    // already be in it. Escapes are read here, so \n counts as a line break in the fit.
    if (auto_size_)
        s.font_size = text::best_fit_size(text::parse_markup(text_, rich_, true), s, font_size_min, font_size_max);
    return s;
}

const text::TextInfo& RichText::get_text_info(std::string text) {
    // The text stays on the label afterwards; this is not a trial measurement as
    // preferred_values() is.
    set_text(std::move(text));
    if (!font_) font_ = text::Font::default_font();
    return text_info();
}

Vector2 RichText::preferred_values(const std::string& text, float width, float height) const {
    text::LayoutSettings s = settings();
    s.rect.width = width;
    s.rect.height = height;
    // The visible-character limit and the overflow mode are lifted so that the whole text is
    // measured, not just the part that would be shown.
    s.overflow = text::OverflowMode::overflow;
    s.max_visible_characters = -1;
    return text::layout(text::parse_markup(text, rich_, true), s).preferred;
}

bool RichText::has_characters(const std::string& text, std::u16string* missing) const {
    return text::has_characters(font_ ? *font_ : *text::Font::default_font(), text, missing);
}

int RichText::find_link_at_screen_point(Vector2 screen_point, const Camera*) {
    const text::TextInfo& info = text_info();
    // The point is taken as a world position at z 0 and brought into the label's own space, where
    // the layout placed the character boxes.
    Vector3 local = transform()->inverse_transform_point({screen_point.x, screen_point.y, 0});
    return text::find_link_at(info, {local.x, local.y});
}

// --- the input field and the dropdown

void RichInputField::set_text(std::string text) {
    if (text == text_) return;
    // The label and placeholder are updated before the event, so a listener sees them in step with
    // the new text.
    set_text_without_notify(std::move(text));
    on_value_changed->invoke(text_);
}

void RichInputField::set_text_without_notify(std::string text) {
    text_ = std::move(text);
    // Passes the member, since the parameter has been moved from. Both the label and the
    // placeholder are optional.
    if (text_component) text_component->set_text(text_);
    // The placeholder shows only while the field is empty.
    if (placeholder) placeholder->set_enabled(text_.empty());
}

void RichInputField::deselect() {
    // The end of the edit is reported before the loss of focus, and both carry the text even if it
    // did not change.
    on_end_edit->invoke(text_);
    on_deselect->invoke(text_);
}

void RichDropdown::set_value(int v) {
    int before = value_;
    set_value_without_notify(v);
    // Compares after clamping: with three options and value 2, setting 7 gives 2 again and no
    // event.
    if (value_ != before) on_value_changed->invoke(value_);
}

void RichDropdown::set_value_without_notify(int v) {
    // The empty case is handled apart because std::clamp is undefined when the upper bound, here
    // -1, is below the lower.
    value_ = options.empty() ? 0 : std::clamp(v, 0, static_cast<int>(options.size()) - 1);
    refresh_shown_value();
}

void RichDropdown::add_options(const std::vector<std::string>& texts) {
    for (auto& t : texts) options.push_back({t, nullptr});
    // The selected index stays, but the caption must follow: when the list was empty, index 0 now
    // has a text.
    refresh_shown_value();
}

void RichDropdown::clear_options() {
    options.clear();
    // Back to 0, so the index is valid again once options are added. No event is sent.
    value_ = 0;
    refresh_shown_value();
}

void RichDropdown::refresh_shown_value() {
    if (!caption_text) return;
    // The index is used unchecked, so value_ must lie within options whenever the list is not
    // empty.
    caption_text->set_text(options.empty() ? std::string() : options[static_cast<size_t>(value_)].text);
}

// --- registration

namespace {
float get_size(TextBase* t) { return t->font_size(); }
void set_size(TextBase* t, float s) { t->set_font_size(s); }
// Goes through text_info(), as the line and page counts do, so a pending change is laid out before
// the number is read.
int text_char_count(RichText* t) { return t->text_info().character_count; }
int text_line_count(RichText* t) { return t->text_info().line_count; }
int text_page_count(RichText* t) { return t->text_info().page_count; }
void force_update(RichText* t) { t->force_mesh_update(); }
Vector2 preferred3(RichText* t, std::string s, float w, float h) { return t->preferred_values(s, w, h); }
bool has_chars(RichText* t, std::string s) { return t->has_characters(s); }
std::string parsed(RichText* t) { return t->parsed_text(); }
int link_at(RichText* t, Vector2 p) { return t->find_link_at_screen_point(p); }
std::string link_id(RichText* t, int i) {
    auto& links = t->text_info().links;
    // An index out of range, such as the -1 that link_at() gives for no link, yields an empty id.
    return i >= 0 && i < static_cast<int>(links.size()) ? links[static_cast<size_t>(i)].id : std::string();
}
void input_set(RichInputField* f, std::string s) { f->set_text(std::move(s)); }
std::string input_get(RichInputField* f) { return f->text(); }
// The event objects stay owned by the component; reflection gets a plain pointer.
UIEventString* input_changed(RichInputField* f) { return f->on_value_changed.get(); }
UIEventString* input_end_edit(RichInputField* f) { return f->on_end_edit.get(); }
UIEventString* input_select(RichInputField* f) { return f->on_select.get(); }
UIEventString* input_deselect(RichInputField* f) { return f->on_deselect.get(); }
UIEventInt* dd_changed(RichDropdown* d) { return d->on_value_changed.get(); }
int dd_get(RichDropdown* d) { return d->value(); }
void dd_set(RichDropdown* d, int v) { d->set_value(v); }
}  // namespace

void register_text_types() {
    static bool done = false;
    // Further calls do nothing, so more than one start-up path may call this.
    if (done) return;
    done = true;
    using reflect::Class;
    Class<text::Font>::make<Object>("Font");
    Class<text::FontFile>::make<Object>("FontFile");
    Class<text::TextSpriteAsset>::make<Object>("TextSpriteAsset")
        .field<&text::TextSpriteAsset::em_size>("emSize", true);
    Class<text::HorizontalAlign>("TextHorizontalAlign")
        .value("Left", text::HorizontalAlign::left)
        .value("Center", text::HorizontalAlign::center)
        .value("Right", text::HorizontalAlign::right)
        .value("Justified", text::HorizontalAlign::justified);
    Class<text::VerticalAlign>("TextVerticalAlign")
        .value("Top", text::VerticalAlign::top)
        .value("Middle", text::VerticalAlign::middle)
        .value("Bottom", text::VerticalAlign::bottom);
    Class<text::OverflowMode>("TextOverflowMode")
        .value("Overflow", text::OverflowMode::overflow)
        .value("Ellipsis", text::OverflowMode::ellipsis)
        .value("Truncate", text::OverflowMode::truncate)
        .value("Page", text::OverflowMode::page);
    Class<Text::HorizontalWrap>("HorizontalWrapMode")
        .value("Wrap", Text::HorizontalWrap::wrap)
        .value("Overflow", Text::HorizontalWrap::overflow);
    Class<Text::VerticalWrap>("VerticalWrapMode")
        .value("Truncate", Text::VerticalWrap::truncate)
        .value("Overflow", Text::VerticalWrap::overflow);
    Class<Text::Anchor>("TextAnchor")
        .value("UpperLeft", Text::Anchor::upper_left)
        .value("UpperCenter", Text::Anchor::upper_center)
        .value("UpperRight", Text::Anchor::upper_right)
        .value("MiddleLeft", Text::Anchor::middle_left)
        .value("MiddleCenter", Text::Anchor::middle_center)
        .value("MiddleRight", Text::Anchor::middle_right)
        .value("LowerLeft", Text::Anchor::lower_left)
        .value("LowerCenter", Text::Anchor::lower_center)
        .value("LowerRight", Text::Anchor::lower_right);
    // Properties go through the setters, so a write by way of reflection checks the value and
    // marks the label dirty just as a call from C++ does.
    Class<TextBase>::make<MaskableGraphic>("TextBase")
        .property<&TextBase::text, &TextBase::set_text>("text", true)
        .property<&TextBase::font, &TextBase::set_font>("font", true)
        .property<&get_size, &set_size>("fontSize", true)
        .property<&TextBase::font_style, &TextBase::set_font_style>("fontStyle", true)
        .property<&TextBase::line_spacing, &TextBase::set_line_spacing>("lineSpacing", true)
        .property<&TextBase::rich_text, &TextBase::set_rich_text>("richText", true)
        .property<&TextBase::horizontal_alignment, &TextBase::set_horizontal_alignment>("horizontalAlignment", true)
        .property<&TextBase::vertical_alignment, &TextBase::set_vertical_alignment>("verticalAlignment", true);
    // Text and RichText name TextBase as their base, which is registered above them. The preferred
    // sizes have no setter and are computed at each read.
    Class<Text>::make<TextBase>("Text")
        .property<&Text::alignment, &Text::set_alignment>("alignment", true)
        .property<&Text::horizontal_overflow, &Text::set_horizontal_overflow>("horizontalOverflow", true)
        .property<&Text::vertical_overflow, &Text::set_vertical_overflow>("verticalOverflow", true)
        .property<&Text::best_fit, &Text::set_best_fit>("resizeTextForBestFit", true)
        .property<&Text::best_fit_min_size, &Text::set_best_fit_min_size>("resizeTextMinSize", true)
        .property<&Text::best_fit_max_size, &Text::set_best_fit_max_size>("resizeTextMaxSize", true)
        .property<&Text::preferred_width>("preferredWidth")
        .property<&Text::preferred_height>("preferredHeight");
    Class<RichText>::make<TextBase>("RichText")
        .property<&RichText::overflow_mode, &RichText::set_overflow_mode>("overflowMode", true)
        .property<&RichText::word_wrapping, &RichText::set_word_wrapping>("enableWordWrapping", true)
        .property<&RichText::max_visible_characters, &RichText::set_max_visible_characters>("maxVisibleCharacters", true)
        .property<&RichText::page_to_display, &RichText::set_page_to_display>("pageToDisplay", true)
        .property<&RichText::auto_sizing, &RichText::set_auto_sizing>("enableAutoSizing", true)
        .field<&RichText::font_size_min>("fontSizeMin", true)
        .field<&RichText::font_size_max>("fontSizeMax", true)
        .field<&RichText::sprite_asset>("spriteAsset", true)
        .property<&text_char_count>("characterCount")
        .property<&text_line_count>("lineCount")
        .property<&text_page_count>("pageCount")
        .method<&force_update>("ForceMeshUpdate")
        .method<&preferred3>("GetPreferredValues")
        .method<&has_chars>("HasCharacters")
        .method<&parsed>("GetParsedText")
        .method<&link_at>("FindLinkAt")
        .method<&link_id>("GetLinkId");
    Class<RichInputField>::make<Behaviour>("RichInputField")
        .field<&RichInputField::text_component>("textComponent", true)
        .field<&RichInputField::placeholder>("placeholder", true)
        .property<&input_get, &input_set>("text", true)
        .property<&input_changed>("onValueChanged", true)
        .property<&input_end_edit>("onEndEdit", true)
        .property<&input_select>("onSelect", true)
        .property<&input_deselect>("onDeselect", true);
    // Writes to value go through set_value(), so they are clamped and raise the event when the
    // index changes.
    Class<RichDropdown>::make<Behaviour>("RichDropdown")
        .field<&RichDropdown::caption_text>("captionText", true)
        .property<&dd_get, &dd_set>("value", true)
        .property<&dd_changed>("onValueChanged", true);
}

}  // namespace engine
