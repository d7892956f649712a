// Text layout: characters to faces and glyphs, lines by width, pages by height, alignment.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/text/face.h"
#include "engine/text/text.h"

namespace engine::text {

namespace {

constexpr float synthetic_bold_spacing = 0.05f;  // of the size, added to each advance
// Slack in layout units, so that rounding in the summed advances does not break or cut text that
// fits its box exactly.
constexpr float fit_epsilon = 0.01f;

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000 || c == 0xA0; }
bool is_control(char32_t c) { return c == '\n' || c == '\r'; }

// Ideographs, kana, hangul and full-width forms: a line may break between any two of them.
bool is_cjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// Punctuation that never starts a line, and that never ends one.
bool is_closing(char32_t c) {
    static constexpr std::u32string_view set = U",.!?;:)]}%、。，．！？；：）］｝」』》〉】〕…’”ー々";
    return set.find(c) != std::u32string_view::npos;
}
bool is_opening(char32_t c) {
    static constexpr std::u32string_view set = U"([{（［｛「『《〈【〔‘“";
    return set.find(c) != std::u32string_view::npos;
}

// The punctuation rules come first and override the rest. A break falls after a space, not before
// it: in "a b" only the place before "b" qualifies, so the space stays at the end of the upper
// line, where line_width() leaves it out.
bool may_break_between(char32_t a, char32_t b) {
    if (is_closing(b) || is_opening(a)) return false;
    if (is_space(a) && !is_space(b)) return true;
    return (is_cjk(a) || is_cjk(b)) && !is_space(b);
}

// One laid-out character. resolve() fills in face, glyph, size and scale, shape() adds advance and
// offsets, and place() reads them all. `src` points into the markup, or at ellipsis_src_ for the
// added "…".
struct Item {
    const MarkupChar* src = nullptr;
    char32_t code = 0;
    const Face* face = nullptr;
    uint32_t glyph = 0;
    bool covered = true;
    bool synthetic_bold = false;
    float size = 0;
    float scale = 0;  // pixels per font unit of `face`
    float advance = 0;
    float x_offset = 0, y_offset = 0;
    const TextSpriteAsset::Glyph* sprite = nullptr;
    const TextSpriteAsset* sprite_asset = nullptr;
    int sprite_index = -1;
};

// The face in the chain that has the character: the font's own (bold when asked and it has one),
// then each fallback in order.
const Face* find_face(const Font& font, char32_t c, bool bold, uint32_t& glyph, int depth = 0) {
    if (const Face* f = font.face(bold)) {
        // Glyph 0 means that the face lacks the character, so the search goes on.
        glyph = f->glyph_of(c);
        if (glyph) return f;
    }
    // The depth limit ends cycles such as A to B to A, which the test against the font itself does
    // not catch.
    if (depth < 8)
        for (auto& fb : font.fallbacks)
            if (fb && fb.get() != &font)
                if (const Face* f = find_face(*fb, c, bold, glyph, depth + 1)) return f;
    return nullptr;
}

// Used for one run. The steps in run() depend on their order: shaping needs the faces, line
// breaking needs the advances, and placing needs the lines. Markup and settings are held by
// reference and must outlive the object.
class Layouter {
public:
    Layouter(const Markup& m, const LayoutSettings& s) : m_(m), s_(s) {
        font_ = s.font ? s.font.get() : Font::default_font().get();
        primary_ = font_->face(false);
    }

    TextInfo run() {
        TextInfo info;
        info.font_size = s_.font_size;
        // Without a regular face there are no line metrics, so the result carries only the font
        // size.
        if (!primary_) return info;
        resolve();
        shape();
        break_lines();
        place(info);
        return info;
    }

private:
    float size_of(const MarkupChar& c) const {
        // An absolute size wins. Otherwise a base of 20 with scale 1.5 and 2 added gives 32; a
        // negative result becomes 0.
        float size = c.size > 0 ? c.size : s_.font_size * c.size_scale + c.size_add;
        return std::max(0.0f, size);
    }

    void resolve() {
        items_.resize(m_.chars.size());
        for (size_t k = 0; k < m_.chars.size(); ++k) {
            const MarkupChar& c = m_.chars[k];
            Item& it = items_[k];
            it.src = &c;
            it.code = c.code;
            it.size = size_of(c);
            int style = c.style | s_.style;
            bool bold = style & FontStyle::bold;
            if (c.is_sprite) {
                resolve_sprite(c, it);
                continue;
            }
            // Line breaks are not shaped and keep advance 0. They still get a face and a size, and
            // that size gives a blank line its height.
            if (is_control(c.code)) {
                it.face = primary_;
                it.scale = it.size / static_cast<float>(primary_->units_per_em);
                continue;
            }
            it.face = find_face(*font_, c.code, bold, it.glyph);
            if (!it.face) {
                // Nothing in the chain has it: the font's missing-glyph box.
                it.face = font_->face(bold);
                it.glyph = 0;
                it.covered = false;
            }
            // Judged by the face that was found, so a fallback without a bold face is thickened
            // even when the main font has one.
            it.synthetic_bold = bold && !it.face->bold;
            it.scale = it.size / static_cast<float>(it.face->units_per_em);
        }
    }

    void resolve_sprite(const MarkupChar& c, Item& it) {
        const TextSpriteAsset* asset = s_.sprite_asset.get();
        // A sprite asset named in the markup replaces the one in the settings. If that name is not
        // in the cache, the sprite counts as not found; the settings' asset is not tried.
        if (c.sprite_asset >= 0) {
            auto& cache = reference_caches().sprite_assets;
            auto found = cache.find(m_.sprite_assets[static_cast<size_t>(c.sprite_asset)]);
            asset = found == cache.end() ? nullptr : found->second.get();
        }
        // Set before the early returns: a sprite that is not found keeps scale and advance 0,
        // takes no room and is not drawn, but place() still needs a face for it.
        it.face = primary_;
        it.covered = false;
        if (!asset) return;
        int index = c.sprite >= 0 ? c.sprite : asset->find(m_.sprite_names[static_cast<size_t>(c.sprite_name)]);
        if (index < 0 || index >= static_cast<int>(asset->glyphs.size())) return;
        it.sprite = &asset->glyphs[static_cast<size_t>(index)];
        it.sprite_index = index;
        it.sprite_asset = asset;
        it.covered = true;
        // For sprites the scale is per unit of the sprite's rect, not per font unit: size 32 with
        // em_size 64 gives 0.5. Without an em_size the sprite keeps its own size.
        float k = asset->em_size > 0 ? it.size / asset->em_size : 1;
        it.scale = k;
        it.advance = (it.sprite->advance > 0 ? it.sprite->advance : it.sprite->width) * k;
    }

    // Runs of neighbouring characters in one face go through HarfBuzz together (kerning).
    void shape() {
        size_t k = 0;
        while (k < items_.size()) {
            if (items_[k].sprite || items_[k].src->is_sprite || is_control(items_[k].code)) {
                ++k;
                continue;
            }
            size_t end = k + 1;
            // A change of size does not end a run, because the shaped values are in font units and
            // each item applies its own scale to them.
            while (end < items_.size() && items_[end].face == items_[k].face && !items_[end].src->is_sprite &&
                   !is_control(items_[end].code))
                ++end;
            run_.clear();
            // Characters without a glyph go in as U+FFFF, which is no character, so that positions
            // in the run still match the items.
            for (size_t j = k; j < end; ++j) run_.push_back(items_[j].covered ? items_[j].code : char32_t(0xFFFF));
            const auto& glyphs = items_[k].face->shape(run_);
            std::vector<bool> seen(end - k, false);
            for (const ShapedGlyph& g : glyphs) {
                if (g.cluster >= end - k) continue;
                Item& it = items_[k + g.cluster];
                // The cluster is the character's position in the run. If one character yields
                // several glyphs their advances add up, while glyph and offsets come from the
                // first.
                it.advance += static_cast<float>(g.x_advance) * it.scale;
                if (!seen[g.cluster]) {
                    seen[g.cluster] = true;
                    if (it.covered) it.glyph = g.glyph;
                    it.x_offset = static_cast<float>(g.x_offset) * it.scale;
                    it.y_offset = static_cast<float>(g.y_offset) * it.scale;
                }
            }
            for (size_t j = k; j < end; ++j) {
                Item& it = items_[j];
                if (!it.covered && it.advance == 0) it.advance = static_cast<float>(it.face->box(0).advance) * it.scale;
                // A tab is a fixed four spaces wide and does not align to columns. It replaces the
                // shaped advance, so this must come after shaping and before the bold spacing,
                // which adds to it.
                if (it.code == '\t') it.advance = static_cast<float>(space_advance()) * it.scale * 4;
                if (it.synthetic_bold) it.advance += it.size * synthetic_bold_spacing;
            }
            k = end;
        }
    }

    int32_t space_advance() const { return primary_->box(primary_->glyph_of(' ')).advance; }

    // Fills lines greedily with half-open spans of items. A '\n' belongs to the line it ends, so
    // "a\n" makes one line and "a\n\n" two; empty text makes none.
    void break_lines() {
        // With an infinite width the loop below never cuts, leaving '\n' as the only line end.
        float width = s_.wrap ? s_.rect.width : std::numeric_limits<float>::infinity();
        size_t start = 0, opportunity = 0;
        float pen = 0;
        for (size_t k = 0; k < items_.size(); ++k) {
            char32_t c = items_[k].code;
            if (c == '\n') {
                lines_.push_back({start, k + 1});
                start = opportunity = k + 1;
                pen = 0;
                continue;
            }
            // The latest index at which a new line could start. It must lie after `start`, or a
            // cut there would leave an empty line.
            if (k > start && may_break_between(items_[k - 1].code, c)) opportunity = k;
            pen += items_[k].advance;
            // Spaces may hang past the edge; anything else breaks the line.
            while (pen > width + fit_epsilon && k > start && !is_space(c)) {
                // With width 50 and advances of 10, "abc defg" passes the edge at "e"; the cut
                // falls before "d", and the new line begins with "de", 20 wide. A word with no
                // opportunity is cut at the current character, and one wider than the box gets a
                // line of its own.
                size_t cut = opportunity > start ? opportunity : k;
                lines_.push_back({start, cut});
                start = cut;
                opportunity = start;
                pen = 0;
                for (size_t j = start; j <= k; ++j) pen += items_[j].advance;
            }
        }
        if (start < items_.size()) lines_.push_back({start, items_.size()});
    }

    struct LineSpan {
        size_t begin, end;
    };

    // Width of [begin, end) without trailing spaces and line breaks.
    float line_width(size_t begin, size_t end) const {
        while (end > begin && (is_space(items_[end - 1].code) || is_control(items_[end - 1].code))) --end;
        float w = 0;
        for (size_t j = begin; j < end; ++j) w += items_[j].advance;
        return w;
    }

    void place(TextInfo& info) {
        // Line metrics come from the main font's regular face alone, so a fallback or bold glyph
        // does not change the line spacing.
        const float upem = static_cast<float>(primary_->units_per_em);
        const float asc_u = static_cast<float>(primary_->ascender) / upem;
        const float desc_u = static_cast<float>(primary_->descender) / upem;
        const float height_u = static_cast<float>(primary_->height) / upem;

        // Vertical metrics of each line, from the largest size on it.
        struct Metrics {
            float asc, desc, step, top, bottom, width;  // top/bottom: distance down from the text's top
        };
        std::vector<Metrics> mets(lines_.size());
        float down = 0;
        for (size_t l = 0; l < lines_.size(); ++l) {
            float size = 0;
            for (size_t j = lines_[l].begin; j < lines_[l].end; ++j) size = std::max(size, items_[j].size);
            Metrics& mt = mets[l];
            mt.asc = asc_u * size;
            mt.desc = desc_u * size;
            mt.step = height_u * size * s_.line_spacing;
            // Measured downwards. With ascender 0.8, descender -0.2, height 1.2, size 20 and
            // spacing 1, the baselines lie at 16 and 40, and the second line reaches from 24 to
            // 44. The step uses the lower line's size.
            float baseline = l == 0 ? mt.asc : down + mt.step;
            down = baseline;
            mt.top = baseline - mt.asc;
            mt.bottom = baseline - mt.desc;
            mt.width = line_width(lines_[l].begin, lines_[l].end);
        }
        float box_w = s_.rect.width, box_h = s_.rect.height;
        bool overflow_h = false;
        for (auto& mt : mets) overflow_h = overflow_h || mt.width > box_w + fit_epsilon;
        float total_h = mets.empty() ? 0 : mets.back().bottom;
        // Overflow and preferred size describe the whole text, so they are taken before anything
        // is cut. best_fit_size() relies on this flag.
        info.overflowed = overflow_h || total_h > box_h + fit_epsilon;
        info.preferred = {0, total_h};
        for (auto& mt : mets) info.preferred.x = std::max(info.preferred.x, mt.width);

        // Where the text stops (truncate, ellipsis, a clipped legacy text) and the pages.
        size_t keep_lines = lines_.size();
        bool cut = s_.clip_vertical || s_.overflow == OverflowMode::truncate || s_.overflow == OverflowMode::ellipsis;
        if (cut) {
            size_t l = 0;
            while (l < lines_.size() && mets[l].bottom <= box_h + fit_epsilon) ++l;
            // At least one line is kept, even when the box is too low for it.
            if (l < lines_.size()) keep_lines = std::max<size_t>(l, 1);
            // Unwrapped text also stops at its first line that is too wide; lowering keep_lines to
            // that line ends the loop as well.
            if (!s_.wrap && s_.overflow != OverflowMode::overflow)
                for (size_t h = 0; h < keep_lines; ++h)
                    if (mets[h].width > box_w + fit_epsilon) keep_lines = h + 1;
        }
        std::vector<int> page_of(lines_.size(), 0);
        std::vector<float> page_top(1, 0);
        if (s_.overflow == OverflowMode::page) {
            for (size_t l = 1; l < lines_.size(); ++l) {
                int p = page_of[l - 1];
                if (mets[l].bottom - page_top[static_cast<size_t>(p)] > box_h + fit_epsilon) {
                    page_top.push_back(mets[l].top);
                    ++p;
                }
                page_of[l] = p;
            }
        }
        size_t end_item = keep_lines < lines_.size() ? lines_[keep_lines - 1].end : items_.size();
        bool ellipsis = s_.overflow == OverflowMode::ellipsis &&
                        (end_item < items_.size() || (keep_lines > 0 && mets[keep_lines - 1].width > box_w + fit_epsilon));
        // add_ellipsis() reads the first dropped item for its source index, so the items may be
        // trimmed here only when no ellipsis is added.
        if (end_item < items_.size() && !ellipsis) items_.resize(end_item);
        if (ellipsis) add_ellipsis(keep_lines, end_item, box_w);
        lines_.resize(keep_lines);

        // page_to_display counts from 1 and shown_page from 0; a number out of range gives the
        // nearest page. page_top has at least one entry, which keeps the clamp's bounds in order.
        int shown_page = std::clamp(s_.page_to_display, 1, static_cast<int>(page_top.size())) - 1;
        info.page_count = lines_.empty() ? 0 : page_of[lines_.size() - 1] + 1;
        info.shown_page = shown_page;

        // Vertical alignment of the page shown (the whole text when not paged).
        float page_h = 0, page_start = page_top[static_cast<size_t>(shown_page)];
        for (size_t l = 0; l < lines_.size(); ++l)
            if (page_of[l] == shown_page) page_h = mets[l].bottom - page_start;
        // From here on y runs upwards, starting at the top edge of the box. A page 40 high in a
        // box of 100 moves down by 30 for middle and by 60 for bottom.
        float top = s_.rect.y + box_h;
        if (s_.valign == VerticalAlign::middle) top -= (box_h - page_h) / 2;
        else if (s_.valign == VerticalAlign::bottom) top -= box_h - page_h;

        info.characters.reserve(end_item);
        for (size_t l = 0; l < lines_.size(); ++l) {
            const Metrics& mt = mets[l];
            size_t b = lines_[l].begin, e = std::min(lines_[l].end, items_.size());
            float w = line_width(b, e);
            float x = s_.rect.x, extra = 0;
            if (s_.align == HorizontalAlign::center) x += (box_w - w) / 2;
            else if (s_.align == HorizontalAlign::right) x += box_w - w;
            else if (s_.align == HorizontalAlign::justified && l + 1 < lines_.size() && items_[e - 1].code != '\n') {
                int spaces = 0;
                // The last item is left out, since a wrapped line usually ends in a hanging space.
                // The pen below applies the same test, so the shares add up: 20 spare over 4
                // spaces gives 5 each.
                for (size_t j = b; j + 1 < e; ++j) spaces += is_space(items_[j].code);
                if (spaces) extra = (box_w - w) / static_cast<float>(spaces);
            }
            float baseline = top - (mt.top - page_start) - mt.asc;
            LineInfo li;
            li.first_character = static_cast<int>(info.characters.size());
            li.ascender = baseline + mt.asc;
            li.descender = baseline + mt.desc;
            li.baseline = baseline;
            li.line_height = mt.step;
            li.width = extra > 0 ? box_w : w;
            float pen = x;
            for (size_t j = b; j < e; ++j) {
                const Item& it = items_[j];
                CharacterInfo ci;
                ci.character = it.code;
                ci.index = it.src->source_index;
                ci.string_length = it.src->source_length;
                ci.glyph = it.glyph;
                ci.face = it.face;
                ci.covered = it.covered;
                ci.is_sprite = it.src->is_sprite;
                ci.sprite_index = it.sprite_index;
                ci.sprite_asset = it.sprite_asset;
                ci.style = it.src->style | s_.style;
                ci.synthetic_bold = it.synthetic_bold;
                ci.point_size = it.size;
                ci.color = s_.color;
                // A colour tag gives the colour; the component's alpha still fades it.
                if (it.src->has_color) ci.color = {it.src->color.r, it.src->color.g, it.src->color.b,
                                                   it.src->color.a * s_.color.a};
                // An alpha of 0 or more replaces the alpha of a colour tag: 0.5 under a component
                // alpha of 0.5 gives 0.25.
                if (it.src->alpha >= 0) ci.color.a = it.src->alpha * s_.color.a;
                ci.line = static_cast<int>(l);
                ci.page = page_of[l];
                ci.link = it.src->link;
                ci.origin = pen;
                ci.baseline = baseline;
                pen += it.advance;
                // Added before x_advance is set, so neighbouring characters touch on justified
                // lines and find_link_at() meets no gaps inside a link.
                if (is_space(it.code) && j + 1 < e) pen += extra;
                ci.x_advance = pen;
                if (it.sprite) {
                    // A sprite without a bearing stands on the baseline. With height 32, bearing
                    // 24 and scale 0.5 it reaches from 4 below the baseline to 12 above.
                    float k = it.scale, bear = it.sprite->bearing_y > 0 ? it.sprite->bearing_y : it.sprite->height;
                    ci.bottom_left = {ci.origin, baseline + (bear - it.sprite->height) * k};
                    ci.top_right = {ci.origin + it.sprite->width * k, baseline + bear * k};
                } else if (!is_control(it.code)) {
                    const GlyphBox& g = it.face->box(it.glyph);
                    ci.bottom_left = {ci.origin + it.x_offset + static_cast<float>(g.x_min) * it.scale,
                                      baseline + it.y_offset + static_cast<float>(g.y_min) * it.scale};
                    ci.top_right = {ci.origin + it.x_offset + static_cast<float>(g.x_max) * it.scale,
                                    baseline + it.y_offset + static_cast<float>(g.y_max) * it.scale};
                } else {
                    ci.bottom_left = ci.top_right = {ci.origin, baseline};
                }
                int n = static_cast<int>(info.characters.size());
                bool drawable = !is_space(it.code) && !is_control(it.code) && it.code != '\t' &&
                                (!it.src->is_sprite || it.sprite);
                // The limit counts all characters, including spaces and those on earlier pages.
                // Hidden characters keep their place, so text revealed bit by bit does not move.
                ci.is_visible = drawable && ci.page == shown_page &&
                                (s_.max_visible_characters < 0 || n < s_.max_visible_characters);
                li.visible_character_count += ci.is_visible;
                info.characters.push_back(ci);
            }
            li.last_character = static_cast<int>(info.characters.size()) - 1;
            li.character_count = li.last_character - li.first_character + 1;
            info.lines.push_back(li);
        }
        info.character_count = static_cast<int>(info.characters.size());
        info.line_count = static_cast<int>(info.lines.size());
        // Needs character_count, so it must come after the counts are set.
        links(info);
    }

    // Drops what follows the last kept line and makes room on it for "…".
    void add_ellipsis(size_t keep_lines, size_t end_item, float box_w) {
        if (keep_lines == 0) return;
        LineSpan& line = lines_[keep_lines - 1];
        const MarkupChar* style_src = end_item > 0 ? items_[end_item - 1].src : nullptr;
        if (!style_src) return;
        // The markup is const and the item keeps a pointer to its source, so the copy lives in a
        // member. It takes the style of the last kept character.
        ellipsis_src_ = *style_src;
        ellipsis_src_.code = 0x2026;
        // Points at the first character dropped, or just past the text when none was. With length
        // 0 it stands for no source text.
        ellipsis_src_.source_index = end_item < items_.size() ? items_[end_item].src->source_index
                                                              : style_src->source_index + style_src->source_length;
        ellipsis_src_.source_length = 0;
        ellipsis_src_.is_sprite = false;
        ellipsis_src_.link = -1;
        Item e;
        e.src = &ellipsis_src_;
        e.code = 0x2026;
        e.size = size_of(ellipsis_src_);
        bool bold = (ellipsis_src_.style | s_.style) & FontStyle::bold;
        e.face = find_face(*font_, e.code, bold, e.glyph);
        if (!e.face) {
            e.face = font_->face(bold);
            e.glyph = 0;
            e.covered = false;
        }
        e.scale = e.size / static_cast<float>(e.face->units_per_em);
        // Shaping is already done, so the advance comes straight from the glyph's box.
        e.advance = static_cast<float>(e.face->box(e.glyph).advance) * e.scale;
        size_t end = std::min(line.end, items_.size());
        // Drops items until the ellipsis fits and does not follow a space. With a box of 40 and
        // advances of 10, "ab cde" shrinks to "ab " and then to "ab…". If nothing else fits, the
        // ellipsis stands alone, even when wider than the box.
        while (end > line.begin && (line_width(line.begin, end) + e.advance > box_w + fit_epsilon ||
                                    is_space(items_[end - 1].code) || is_control(items_[end - 1].code)))
            --end;
        items_.resize(end);
        items_.push_back(e);
        line.end = items_.size();
    }

    // Built from the placed characters, so text that was cut off is missing from a link. The -1
    // marks a link not met yet; one with no characters ends with start 0 and length 0.
    void links(TextInfo& info) const {
        info.links.resize(m_.links.size());
        for (size_t k = 0; k < m_.links.size(); ++k) {
            info.links[k].id = m_.links[k].id;
            info.links[k].first_character = -1;
        }
        for (int n = 0; n < info.character_count; ++n) {
            const CharacterInfo& c = info.characters[static_cast<size_t>(n)];
            if (c.link < 0) continue;
            LinkInfo& li = info.links[static_cast<size_t>(c.link)];
            if (li.first_character < 0) li.first_character = n;
            ++li.length;
            append_utf8(li.text, c.character);
        }
        for (auto& li : info.links)
            if (li.first_character < 0) li.first_character = 0;
    }

    const Markup& m_;
    const LayoutSettings& s_;
    const Font* font_ = nullptr;
    const Face* primary_ = nullptr;
    std::vector<Item> items_;
    std::vector<LineSpan> lines_;
    // Refilled for each run of characters; as a member it keeps its storage between runs.
    std::u32string run_;
    MarkupChar ellipsis_src_;
};

}  // namespace

TextInfo layout(const Markup& markup, const LayoutSettings& settings) { return Layouter(markup, settings).run(); }

float best_fit_size(const Markup& markup, LayoutSettings settings, float min_size, float max_size) {
    // Works on its own copy of the settings. Cutting and paging have no bearing on the overflow
    // flag, so both are turned off.
    settings.overflow = OverflowMode::overflow;
    settings.clip_vertical = false;
    // Only whole sizes inside the range are tried: 10.5 to 20.4 means 11 to 20. If there is none,
    // as from 12.2 to 12.8, the minimum is returned as it is.
    int lo = static_cast<int>(std::ceil(min_size)), hi = static_cast<int>(std::floor(max_size));
    if (hi < lo) return min_size;
    int best = lo;
    // Binary search, which presumes that a size above one that overflows will overflow too. If 17
    // is the largest that fits in 11 to 20, it tries 15, 18, 16 and 17. When none fits, the
    // smallest is returned although it overflows.
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        settings.font_size = static_cast<float>(mid);
        if (!layout(markup, settings).overflowed) {
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return static_cast<float>(best);
}

int find_link_at(const TextInfo& info, Vector2 p) {
    for (const CharacterInfo& c : info.characters) {
        if (c.link < 0 || c.page != info.shown_page) continue;
        const LineInfo& line = info.lines[static_cast<size_t>(c.line)];
        // Tests the character's full cell on its line, not its drawn box, so gaps between letters
        // count. A shared edge belongs to the character on the right.
        if (p.x >= c.origin && p.x < c.x_advance && p.y >= line.descender && p.y <= line.ascender) return c.link;
    }
    return -1;
}

std::string TextInfo::parsed_text() const {
    std::string out;
    // Takes the text as laid out: without what was cut, with an added "…", and with the characters
    // of all pages.
    for (const CharacterInfo& c : characters) append_utf8(out, c.character);
    return out;
}

}  // namespace engine::text
