#pragma once
// The text components: the legacy label `Text` and the rich-text label `RichText`, with the rich
// package's input field and dropdown. Each keeps its layout until its text or a setting changes,
// so asking twice lays out once. Both are graphics: their mesh is a quad per visible glyph, with
// UVs into their font's glyph atlas, which is their main texture.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/text/glyph_atlas.h"
#include "engine/text/text.h"
#include "engine/ui/events.h"
#include "engine/ui/ui.h"

namespace engine {

class Camera;

// Listeners of one event, each with an id to remove it by.
template <class... A>
class TextEvent {
public:
    int add_listener(std::function<void(A...)> fn) {
        listeners_.emplace_back(next_id_, std::move(fn));
        return next_id_++;
    }
    void remove_listener(int id) {
        std::erase_if(listeners_, [id](auto& l) { return l.first == id; });
    }
    void remove_all_listeners() { listeners_.clear(); }
    size_t listener_count() const { return listeners_.size(); }
    // Calls the listeners there were when the call began, in order.
    void invoke(A... a) {
        auto copy = listeners_;
        for (auto& [id, fn] : copy)
            if (fn) fn(a...);
    }

private:
    std::vector<std::pair<int, std::function<void(A...)>>> listeners_;
    int next_id_ = 1;
};

// What the legacy text and the rich text share: the text, the settings that change its layout,
// the cached layout and the dirty-layout callbacks.
class TextBase : public MaskableGraphic {
    ENGINE_CLASS(TextBase)
public:
    Texture* main_texture() const override;

    const std::string& text() const { return text_; }
    void set_text(std::string text);

    Ref<text::Font> font() const { return font_; }
    void set_font(Ref<text::Font> f);
    float font_size() const { return font_size_; }
    void set_font_size(float s);
    int font_style() const { return style_; }
    void set_font_style(int s) { style_ = s; mark_dirty(); }
    float line_spacing() const { return line_spacing_; }
    void set_line_spacing(float s);
    bool rich_text() const { return rich_; }
    void set_rich_text(bool r) { rich_ = r; mark_dirty(); }
    text::HorizontalAlign horizontal_alignment() const { return align_; }
    void set_horizontal_alignment(text::HorizontalAlign a) { align_ = a; mark_dirty(); }
    text::VerticalAlign vertical_alignment() const { return valign_; }
    void set_vertical_alignment(text::VerticalAlign a) { valign_ = a; mark_dirty(); }

    // Called whenever the layout may have changed (text, font, size, ...). The id removes it.
    int register_dirty_layout_callback(std::function<void()> fn) { return dirty_callbacks_.add_listener(std::move(fn)); }
    void unregister_dirty_layout_callback(int id) { dirty_callbacks_.remove_listener(id); }

    // The layout of the current text in the current rectangle, made again only when stale.
    const text::TextInfo& text_info();
    // The rectangle the text is laid out in: the RectTransform's, else 100 x 100 round the origin.
    Rect layout_rect() const;
    // How many layouts ran; a second look at unchanged text adds none.
    int layout_count() const noexcept { return layouts_; }

protected:
    void mark_dirty();
    void on_populate_mesh(VertexHelper& vh) override;
    bool changed_since_build() const override;
    virtual void text_changed() {}
    virtual text::LayoutSettings settings() const;
    virtual bool escapes() const { return false; }
    text::LayoutSettings base_settings() const;

    std::string text_;
    Ref<text::Font> font_;
    float font_size_ = 14;
    int style_ = text::normal;
    float line_spacing_ = 1;
    bool rich_ = true;
    text::HorizontalAlign align_ = text::HorizontalAlign::left;
    text::VerticalAlign valign_ = text::VerticalAlign::top;

private:
    TextEvent<> dirty_callbacks_;
    text::Markup markup_;
    text::TextInfo info_;
    bool dirty_ = true;
    bool parsed_ = false;
    // The atlas the mesh's UVs point into, and its generation then.
    const text::GlyphAtlas* built_atlas_ = nullptr;
    int built_generation_ = -1;
    Rect laid_rect_{};
    Color laid_color_{};
    int layouts_ = 0;
};

// The legacy label. An observer (the player's terminal echo) learns of every change and of
// every time a label with a text comes into view.
class Text : public TextBase {
    ENGINE_CLASS(Text)
public:
    enum class HorizontalWrap { wrap = 0, overflow = 1 };
    enum class VerticalWrap { truncate = 0, overflow = 1 };
    // Both alignments in one value, rows top to bottom, columns left to right.
    enum class Anchor { upper_left, upper_center, upper_right, middle_left, middle_center, middle_right,
                        lower_left, lower_center, lower_right };
    using Observer = std::function<void(const Text&)>;

    // One for the process; none to stop.
    static void set_observer(Observer observer);
    void on_enable() override;

    HorizontalWrap horizontal_overflow() const { return h_wrap_; }
    void set_horizontal_overflow(HorizontalWrap w) { h_wrap_ = w; mark_dirty(); }
    VerticalWrap vertical_overflow() const { return v_wrap_; }
    void set_vertical_overflow(VerticalWrap w) { v_wrap_ = w; mark_dirty(); }
    Anchor alignment() const {
        return static_cast<Anchor>(static_cast<int>(valign_) * 3 + std::min(static_cast<int>(align_), 2));
    }
    void set_alignment(Anchor a);
    bool best_fit() const { return best_fit_; }
    void set_best_fit(bool b) { best_fit_ = b; mark_dirty(); }
    int best_fit_min_size() const { return min_size_; }
    void set_best_fit_min_size(int s) { min_size_ = s; mark_dirty(); }
    int best_fit_max_size() const { return max_size_; }
    void set_best_fit_max_size(int s) { max_size_ = s; mark_dirty(); }

    // The width of the text on one line per line break; the height wrapped at the rectangle's
    // width when wrapping is on.
    float preferred_width();
    float preferred_height();

protected:
    text::LayoutSettings settings() const override;
    void text_changed() override;

private:
    HorizontalWrap h_wrap_ = HorizontalWrap::wrap;
    VerticalWrap v_wrap_ = VerticalWrap::truncate;
    bool best_fit_ = false;
    int min_size_ = 10;
    int max_size_ = 40;
};

// The rich-text label: tags, links, sprites, overflow modes, pages and auto-sizing.
class RichText : public TextBase {
    ENGINE_CLASS(RichText)
public:
    text::OverflowMode overflow_mode() const { return overflow_; }
    void set_overflow_mode(text::OverflowMode m) { overflow_ = m; mark_dirty(); }
    bool word_wrapping() const { return wrap_; }
    void set_word_wrapping(bool w) { wrap_ = w; mark_dirty(); }
    int max_visible_characters() const { return max_visible_; }
    void set_max_visible_characters(int n) { max_visible_ = n; mark_dirty(); }
    int page_to_display() const { return page_; }
    void set_page_to_display(int p) { page_ = p; mark_dirty(); }
    bool auto_sizing() const { return auto_size_; }
    void set_auto_sizing(bool a) { auto_size_ = a; mark_dirty(); }
    float font_size_min = 18;
    float font_size_max = 72;
    Ref<text::TextSpriteAsset> sprite_asset;

    // The font asset; none until set or until the component is first enabled or laid out.
    Ref<text::Font> font_asset() const { return font_; }
    void on_enable() override;

    // Lays the current text out now when anything changed since the last layout.
    void force_mesh_update() { text_info(); }
    // Sets the text and returns its layout.
    const text::TextInfo& get_text_info(std::string text);
    std::string parsed_text() { return text_info().parsed_text(); }
    // Preferred width and height of `text` wrapped at `width` (the current text stays).
    Vector2 preferred_values(const std::string& text, float width, float height) const;
    Vector2 preferred_values() { return text_info().preferred; }
    // Every UTF-16 unit of `text` covered by the font or a fallback.
    bool has_characters(const std::string& text, std::u16string* missing = nullptr) const;
    // Index of the link under a screen point, or -1. The point is taken into the rectangle's
    // space through the transform; `camera` is for texts that a camera shows, and is not used
    // until cameras project points.
    int find_link_at_screen_point(Vector2 screen_point, const Camera* camera = nullptr);

protected:
    text::LayoutSettings settings() const override;
    bool escapes() const override { return true; }

private:
    text::OverflowMode overflow_ = text::OverflowMode::overflow;
    bool wrap_ = true;
    int max_visible_ = 99999;
    int page_ = 1;
    bool auto_size_ = false;
};

// The rich package's input field: its text and its events (no editing of its own).
class RichInputField : public Behaviour {
    ENGINE_CLASS(RichInputField)
public:
    Ref<RichText> text_component;
    Ref<Graphic> placeholder;
    Ref<UIEventString> on_value_changed = make_object<UIEventString>();
    Ref<UIEventString> on_end_edit = make_object<UIEventString>();
    Ref<UIEventString> on_select = make_object<UIEventString>();
    Ref<UIEventString> on_deselect = make_object<UIEventString>();

    const std::string& text() const { return text_; }
    void set_text(std::string text);
    void set_text_without_notify(std::string text);
    void select() { on_select->invoke(text_); }
    void deselect();

private:
    std::string text_;
};

// The rich package's dropdown: options, the chosen value and its value-changed event.
class RichDropdown : public Behaviour {
    ENGINE_CLASS(RichDropdown)
public:
    struct OptionData {
        std::string text;
        Ref<Object> image;
    };
    std::vector<OptionData> options;
    Ref<RichText> caption_text;
    Ref<UIEventInt> on_value_changed = make_object<UIEventInt>();

    int value() const { return value_; }
    // Clamped to the options; listeners hear of a change only.
    void set_value(int v);
    void set_value_without_notify(int v);
    void add_options(const std::vector<std::string>& texts);
    void clear_options();
    void refresh_shown_value();

private:
    int value_ = 0;
};

void register_text_types();

}  // namespace engine
