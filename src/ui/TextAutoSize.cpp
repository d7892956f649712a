/*
 * Refits a background rectangle whenever its text changes. The first enable subscribes Reset to
 * the dirty-layout callbacks of both kinds of text, and on_destroy unsubscribes it. The public
 * flags act as one-shot requests that update carries out, and SetCenter and SetLeft go through
 * Align, which ends in Reset. Reset does all the measuring and placing.
 * SetTextChildAlignHorizontal stands apart and works only on its arguments.
 */
#include "ui/TextAutoSize.h"

#include <algorithm>

#include "core/CUtil.h"
#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"

using engine::RectTransform;
using engine::Vector2;
namespace text = engine::text;

namespace {
// Null if the component is gone or its transform is not a RectTransform; callers test for that.
RectTransform* rect_of(engine::Component* c) {
    return CUtil::CheckObj(c) ? dynamic_cast<RectTransform*>(c->transform()) : nullptr;
}
void set_size(RectTransform& rt, Vector2 size) {
    rt.set_size_with_current_anchors(RectTransform::Axis::horizontal, size.x);
    rt.set_size_with_current_anchors(RectTransform::Axis::vertical, size.y);
}
}  // namespace

// Only the first enable does anything, so the callbacks are registered once and bgSize keeps the
// initial size. The texts must be assigned by then to be watched.
void TextAutoSize::on_enable() {
    ENGINE_PATCH(&TextAutoSize::on_enable);
    if (enabledOnce_) return;
    enabledOnce_ = true;
    if (!bg) bg = engine::Ref<RectTransform>(rect_of(this));
    if (bg) bgSize = bg->size();
    // The callbacks hold the component; OnDestroy takes them back.
    engine::Ref<TextAutoSize> self(this);
    if (text) textCallback_ = text->register_dirty_layout_callback([self] { self->Reset(); });
    if (textMesh) meshCallback_ = textMesh->register_dirty_layout_callback([self] { self->Reset(); });
}

// Each flag is cleared before its call, so a request made during the call is not lost. With center
// and left both set, left runs last and wins.
void TextAutoSize::update() {
    ENGINE_PATCH(&TextAutoSize::update);
    if (reset) {
        reset = false;
        Reset();
    }
    if (center) {
        center = false;
        SetCenter();
    }
    if (left) {
        left = false;
        SetLeft();
    }
}

void TextAutoSize::on_destroy() {
    ENGINE_PATCH(&TextAutoSize::on_destroy);
    if (text.get() && textCallback_) text->unregister_dirty_layout_callback(textCallback_);
    if (textMesh.get() && meshCallback_) textMesh->unregister_dirty_layout_callback(meshCallback_);
    // 0 stands for no registration, so a second run would not unregister again.
    textCallback_ = meshCallback_ = 0;
}

void TextAutoSize::Reset() {
    ENGINE_PATCH(&TextAutoSize::Reset);
    // Refitting may change a text (a measure sets it), whose dirty layout calls back here.
    if (refitting_) return;
    if (!bg) return;
    refitting_ = true;
    // Clears the flag on every way out, including the early returns and exceptions. A flag left
    // set would turn all later refits into no-ops.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{refitting_};

    RectTransform* tr = textMesh ? rect_of(textMesh.get()) : nullptr;
    if (followPos != 0) {
        if (!tr) return;
        float measured = CUtil::GetTextSize(textMesh.get(), std::nullopt).x;
        // The measured width is capped at the text rectangle's. With the text at x 10, 120
        // measured in a 200 wide rectangle and posOffset.x 8, followPos 1 gives 78 and -1 gives
        // -42.
        float x = tr->anchored_position().x + std::min(tr->size().x, measured) * 0.5f * float(followPos) + posOffset.x;
        bg->set_anchored_position({x, bg->anchored_position().y + posOffset.y});
        return;
    }
    if (text) set_size(*bg, {bg->size().x + sizeOffset.x, text->preferred_height()});
    if (!tr) return;
    Vector2 measured = CUtil::GetTextSize(textMesh.get(), std::nullopt);
    Vector2 ts = tr->size();
    float width = autoX ? std::min(ts.x, measured.x) + sizeOffset.x : bg->size().x;
    float height = measured.y + sizeOffset.y;
    text::HorizontalAlign h = textMesh->horizontal_alignment();
    text::VerticalAlign v = textMesh->vertical_alignment();
    // The pivot goes to the side the text is aligned to, so the background grows away from that
    // side as the text does.
    float px = h == text::HorizontalAlign::left ? 0.0f : h == text::HorizontalAlign::right ? 1.0f : 0.5f;
    float py = v == text::VerticalAlign::top ? 1.0f : v == text::VerticalAlign::bottom ? 0.0f : 0.5f;
    bg->set_pivot({px, py});
    // Anchors come before size and position, because both are set relative to them.
    bg->set_anchor_min(tr->anchor_min());
    bg->set_anchor_max(tr->anchor_max());
    set_size(*bg, {width, height});
    Vector2 tp = tr->anchored_position(), pivot = tr->pivot();
    // Left-aligned text in a 200 wide rectangle with pivot 0.5 at x 0, and sizeOffset.x 20, gives
    // -100 - 10 = -110. If 120 is measured, the background spans -110 to 30 around text from -100
    // to 20, a margin of 10 on each side.
    bg->set_anchored_position({posOffset.x + tp.x + ts.x * (px - pivot.x) + (px - 0.5f) * sizeOffset.x,
                               posOffset.y + tp.y + ts.y * (py - pivot.y) + (py - 0.5f) * sizeOffset.y});
}

void TextAutoSize::Align(text::HorizontalAlign h, text::VerticalAlign v, engine::Text::Anchor legacy, Vector2 anchor) {
    auto re_anchor = [anchor](engine::Component* c) {
        RectTransform* rt = rect_of(c);
        if (!rt) return;
        // The anchored position is relative to the anchors, so new anchors alone would move the
        // rectangle; the saved world position puts it back.
        engine::Vector3 world = rt->position();
        rt->set_anchor_min(anchor);
        rt->set_anchor_max(anchor);
        rt->set_position(world);
    };
    if (textMesh) {
        textMesh->set_horizontal_alignment(h);
        textMesh->set_vertical_alignment(v);
        re_anchor(textMesh.get());
    }
    if (text) {
        text->set_alignment(legacy);
        re_anchor(text.get());
    }
    Reset();
}

void TextAutoSize::SetCenter() {
    ENGINE_PATCH(&TextAutoSize::SetCenter);
    Align(text::HorizontalAlign::center, text::VerticalAlign::middle, engine::Text::Anchor::middle_center, {0.5f, 0.5f});
}

void TextAutoSize::SetLeft() {
    ENGINE_PATCH(&TextAutoSize::SetLeft);
    Align(text::HorizontalAlign::left, text::VerticalAlign::top, engine::Text::Anchor::upper_left, {0.0f, 1.0f});
}

void TextAutoSize::SetText(const std::string& txt) {
    ENGINE_PATCH(&TextAutoSize::SetText, txt);
    if (!textMesh) return;
    textMesh->set_text(txt);
    Reset();
}

void TextAutoSize::SetTextChildAlignHorizontal(engine::RichText* textMesh, RectTransform* target, Vector2 offset,
                                               bool left) {
    ENGINE_PATCH_STATIC(&TextAutoSize::SetTextChildAlignHorizontal, textMesh, target, offset, left);
    RectTransform* tr = rect_of(textMesh);
    if (!tr || !CUtil::CheckObj(target)) return;
    float a = CUtil::GetTextSize(textMesh, std::nullopt).x;
    float s = tr->size().x;
    float w = target->size().x, p = target->pivot().x;
    text::HorizontalAlign h = textMesh->horizontal_alignment();
    float x;
    if (left) {
        // k is the distance from the rectangle's centre to the visible text's left edge. With s
        // 200 and a 120 it is 20, 100 or 60 for right, left or centred text. For centred text,
        // offset.x 0 and a 40 wide target with pivot 0.5, x is -80, so the target's right edge
        // meets the text at -60.
        float k = h == text::HorizontalAlign::right ? a - s / 2 : h == text::HorizontalAlign::left ? s / 2 : a / 2;
        x = offset.x - w * (1 - p) - k;
    } else {
        float k = h == text::HorizontalAlign::right ? s / 2 : h == text::HorizontalAlign::left ? a - s / 2 : a / 2;
        x = offset.x + w * p + k;
    }
    target->set_anchored_position({x, offset.y});
}
