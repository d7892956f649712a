#pragma once
// Types a text out character by character through a tween and sizes a background for it.
#include <string>

#include "engine/object/rect_transform.h"
#include "engine/text/text_components.h"
#include "engine/tween/tween.h"

class TypewriterEffect : public engine::Behaviour {
    ENGINE_CLASS(TypewriterEffect)
public:
    engine::Ref<engine::Text> text;
    engine::Ref<engine::RichText> textMesh;
    engine::Vector2 bgOffset{};
    engine::Ref<engine::RectTransform> bg;
    // Seconds per character.
    float speed = 0.1f;
    int textLength = 0;
    // The running typing tween, or none.
    engine::Ref<engine::Tween> _tween;

    void on_destroy() override;

    // Sizes the background and starts typing txt; the tween's position is in seconds of typing.
    // None without a text component.
    engine::Ref<engine::Tween> WriteText(const std::string& txt);
};
