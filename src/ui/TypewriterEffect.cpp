/*
 * Sizes a background for the whole of a text, then starts a tween that types the text in.
 * WriteText serves the plain text if there is one and the rich text otherwise, and keeps the
 * running tween in _tween so that a new text or the object's end can kill it.
 */
#include "ui/TypewriterEffect.h"

#include <algorithm>

#include "core/CUtil.h"
#include "engine/reflect/patch.h"
#include "engine/text/text_tween.h"

using engine::RectTransform;
using engine::Vector2;

namespace {
void set_size(RectTransform& rt, Vector2 size) {
    rt.set_size_with_current_anchors(RectTransform::Axis::horizontal, size.x);
    rt.set_size_with_current_anchors(RectTransform::Axis::vertical, size.y);
}
}  // namespace

void TypewriterEffect::on_destroy() {
    ENGINE_PATCH(&TypewriterEffect::on_destroy);
    if (_tween) _tween->kill();
    _tween.reset();
}

engine::Ref<engine::Tween> TypewriterEffect::WriteText(const std::string& txt) {
    ENGINE_PATCH(&TypewriterEffect::WriteText, txt);
    // The text typed so far gives way without its completion.
    if (_tween) _tween->kill();
    _tween.reset();
    if (text) {
        // The full text goes in first because the preferred sizes measure what the label holds; it
        // is emptied again before typing starts.
        text->set_text(txt);
        if (bg) {
            engine::Rect box = text->layout_rect();
            float width = text->horizontal_overflow() == engine::Text::HorizontalWrap::wrap ? box.width : text->preferred_width();
            float height =
                text->vertical_overflow() == engine::Text::VerticalWrap::truncate ? box.height : text->preferred_height();
            set_size(*bg, {width + bgOffset.x, height + bgOffset.y});
        }
        text->set_text("");
        // With a speed of 0.1, a text of length 20 takes 2 seconds.
        float duration = speed * float(CUtil::GetStringLength(txt));
        auto t = engine::tween::type_text(text.get(), txt, std::max(0.0f, duration), true);
        // A speed of 0 or less would never type anything: the text is shown at once.
        if (!(duration > 0)) t->complete();
        // Only a tween that is still active is kept, so one that finished at once leaves _tween
        // empty.
        if (t->is_active()) _tween = t;
        return t;
    }
    if (textMesh) {
        if (bg) {
            engine::Rect box = textMesh->layout_rect();
            // The background grows with a tall text but never gets lower than the layout box; its
            // width always follows the box.
            float height = std::max(box.height, CUtil::GetTextSize(textMesh.get(), txt).y);
            set_size(*bg, {box.width + bgOffset.x, height + bgOffset.y});
        }
        engine::Ref<TypewriterEffect> self(this);
        // This tween takes a rate, not a duration: 0.1 seconds per character becomes 10 characters
        // per second. The test also keeps a speed of 0 out of the division.
        float charsPerSecond = speed > 0 ? 1 / speed : 0;  // 0: typed at once
        auto t = CUtil::DOTween_DOTextBySpeed(textMesh.get(), txt, charsPerSecond, [self] { self->_tween.reset(); },
                                              nullptr);
        if (t && t->is_active()) _tween = t;
        return t;
    }
    return {};
}
