#include "core/CUtil.h"
#include "engine/reflect/patch.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui.h"

using engine::Ref;

Ref<engine::Tween> CUtil::DOTween_DOFadeImage(engine::Image* image, float endValue, float duration, float delay,
                                              int ease, std::function<void()> onComplete) {
    ENGINE_PATCH_STATIC(&CUtil::DOTween_DOFadeImage, image, endValue, duration, delay, ease, onComplete);
    if (!CheckObj(image)) return {};
    Ref<engine::Image> img(image);
    auto t = engine::tween::to([img] { return img->color.a; }, [img](float a) { img->color.a = a; }, endValue, duration);
    t->set_target(image).set_delay(delay).set_ease(ease);
    if (onComplete) t->on_complete(std::move(onComplete));
    return t;
}
