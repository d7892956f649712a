#pragma once
// One tip item: its text in the rich text when the font has every character, else in the plain
// text; a background sized to it; the "PopTips" animation, whose closing event hides the item.
#include <functional>
#include <string>

#include "engine/animation/animator.h"
#include "engine/object/game_object.h"
#include "engine/text/text_components.h"
#include "engine/ui/image.h"

class PopTipsPanelMono : public engine::Behaviour {
    ENGINE_CLASS(PopTipsPanelMono)
public:
    engine::Ref<engine::Image> imgBg;
    engine::Ref<engine::RichText> txtContentMeshPro;
    engine::Ref<engine::Text> txtContentText;  // optional
    engine::Ref<engine::Animator> _anim;
    std::function<void()> _overCallback;

    void Show(const std::string& text, std::function<void()> callback);
    // The closing event of the item's animation.
    void OnAnimCpl();

    void awake() override;
};
