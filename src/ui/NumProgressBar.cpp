/*
 * Turns a value out of max into an image fill, a number and the position of an object that follows
 * the end of the fill. SetNum stores the value in cur and either tweens the main bar or sets it at
 * once, while SetForecastNum changes only the number and the preview bar and leaves cur alone. The
 * star markers work apart from this: GetStarNum has to fill subStar before SetStarNum can place
 * one along the bar.
 */
#include "ui/NumProgressBar.h"

#include <algorithm>

#include "core/OrluneLog.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/patch.h"
#include "engine/tween/tween.h"

using engine::Vector3;

void NumProgressBar::update() {
    ENGINE_PATCH(&NumProgressBar::update);
    if (!test) return;
    test = false;
    SetNum(-1, false);
    GetStarNum();
}

void NumProgressBar::on_destroy() {
    ENGINE_PATCH(&NumProgressBar::on_destroy);
    // Tweens are tied to their image by set_target, so killing by image ends the ones started here
    // before the bar goes away.
    if (previewBar.get()) engine::tween::kill(previewBar.get());
    if (bar.get()) engine::tween::kill(bar.get());
}

// With max 100 and reverse set, 30 becomes 70 and 130 becomes 0. Without reverse the value passes
// through unclamped.
int NumProgressBar::Shown(int value) const { return reverse ? std::max(0, max - value) : value; }

// With no maximum the bar shows full rather than dividing by it.
float NumProgressBar::Fill(int value) const { return max > 0 ? float(value) / float(max) : 1.0f; }

void NumProgressBar::ShowNum(int value) {
    if (text) text->set_text(std::to_string(value) + suffix);
}

namespace {
// The sprite's texture rectangle width and its offset: the follower sits at offset + width x fill.
engine::Vector2 span_of(const engine::Image& image) {
    engine::Sprite* sprite = image.sprite.get();
    return sprite ? engine::Vector2{sprite->padding().x, sprite->rect().width} : engine::Vector2{};
}
}  // namespace

void NumProgressBar::PlaceFollower(engine::Vector2 span) {
    if (fellowTarget && bar) fellowTarget->transform()->set_local_position({span.x + span.y * bar->fill_amount, 0, 0});
}

void NumProgressBar::SetNum(int newNum, bool ignorAni) {
    ENGINE_PATCH(&NumProgressBar::SetNum, newNum, ignorAni);
    // cur holds the value after reversal, so a later call with -1 redraws it without reversing it
    // a second time.
    if (newNum != -1) cur = Shown(newNum);
    if (numChange && !ignorAni) numChange->PlayAddNum(cur);
    else ShowNum(cur);
    // The preview jumps to the settled value even when the main bar tweens. Its forecast tween has
    // to end first, or its next step would overwrite this fill.
    if (previewBar) {
        engine::tween::kill(previewBar.get());
        previewBar->fill_amount = Fill(cur);
    }
    if (fellowTarget) fellowTarget->set_active(cur > 0);
    if (!bar) return;
    engine::Vector2 span = span_of(*bar);
    if (!ignorAni) {
        engine::Ref<NumProgressBar> self(this);
        engine::Ref<engine::Image> image = bar;
        engine::tween::to([image] { return image->fill_amount; }, [image](float f) { image->fill_amount = f; },
                          Fill(cur), time)
            ->set_target(image)
            .set_ease(engine::ease::in_out_quint)
            .on_update([self, span] { self->PlaceFollower(span); });
        return;
    }
    // A tween still running from an animated call would move the fill away from the value set
    // below.
    engine::tween::kill(bar.get());
    bar->fill_amount = Fill(cur);
    PlaceFollower(span);
}

void NumProgressBar::SetForecastNum(int newNum, bool ignorAni) {
    ENGINE_PATCH(&NumProgressBar::SetForecastNum, newNum, ignorAni);
    int value = Shown(newNum);
    if (numChange) numChange->PlayAddNum(value);
    else ShowNum(value);
    if (!previewBar) return;
    if (ignorAni) {
        engine::tween::kill(previewBar.get());
        previewBar->fill_amount = Fill(value);
        return;
    }
    engine::Ref<engine::Image> image = previewBar;
    engine::tween::to([image] { return image->fill_amount; }, [image](float f) { image->fill_amount = f; },
                      Fill(value), time)
        ->set_target(image)
        .set_ease(engine::ease::in_out_quint);
}

void NumProgressBar::GetStarNum() {
    ENGINE_PATCH(&NumProgressBar::GetStarNum);
    subStar.clear();
    for (const auto& child : transform()->children()) {
        if (!child || child->name().find("scoreStar") == std::string::npos) continue;
        auto star = engine::make_object<Star>();
        star->obj = engine::Ref<engine::Transform>(child->transform());
        subStar.push_back(std::move(star));
    }
}

void NumProgressBar::SetStarNum(int index, int num) {
    ENGINE_PATCH(&NumProgressBar::SetStarNum, index, num);
    if (index < 0 || size_t(index) >= subStar.size()) {
        OrluneLog::LogErrorFormat(this, "NumProgressBar.SetStarNum, star {0} NOT in 0..{1}", index,
                                  int(subStar.size()) - 1);
        return;
    }
    Star* star = subStar[size_t(index)].get();
    if (!star) return;
    // The value is kept even when there is no bar or star object to position.
    star->num = num;
    auto* rt = bar ? dynamic_cast<engine::RectTransform*>(bar->transform()) : nullptr;
    if (!star->obj || !rt) return;
    float width = rt->size().x;
    Vector3 p = star->obj->local_position();
    // The pivot term leads from the bar's pivot back to its left edge: width 200, pivot 0.5,
    // position 0 and fill 0.25 give 0 + 50 - 100 = -50.
    p.x = rt->local_position().x + Fill(num) * width - width * rt->pivot().x;
    star->obj->set_local_position(p);
}

Vector3 NumProgressBar::GetPos(float f) {
    ENGINE_PATCH(&NumProgressBar::GetPos, f);
    if (!bar) return {};
    engine::Vector2 span = span_of(*bar);
    return {span.x + span.y * bar->fill_amount, 0, 0};
}
