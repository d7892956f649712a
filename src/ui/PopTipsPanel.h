#pragma once
// The tip overlay: short messages that appear, animate and go; the panel hides itself 5 s (real
// time) after the latest tip. Idle tip items wait in a queue for the next tip.
#include <deque>
#include <functional>
#include <string>

#include "engine/object/game_object.h"
#include "ui/PopTipsPanelMono.h"

class PopTipsPanel : public engine::Behaviour {
    ENGINE_CLASS(PopTipsPanel)
public:
    // The tip item inside the panel, copied for each tip.
    engine::Ref<PopTipsPanelMono> template_;
    static inline engine::Ref<PopTipsPanel> _;
    static constexpr float Duration = 5.0f;
    // Seconds left until the panel hides.
    static inline float _timer = 0;
    std::deque<engine::Ref<PopTipsPanelMono>> _objQueue;

    static void InitInResources(engine::Transform* parent);
    static void InitInAb();
    static void SetParentInAb(engine::Transform* parent);
    static void Show(const std::string& text, std::function<void()> action);
    void DoShow(const std::string& text, std::function<void()> action);

    void update() override;
};
