#pragma once
// The built-in sound notice; its continue button runs the caller's close action (the panel does
// not close itself).
#include <functional>

#include "engine/object/game_object.h"
#include "engine/ui/selectable.h"

class AudioTipsPanel : public engine::Behaviour {
    ENGINE_CLASS(AudioTipsPanel)
public:
    engine::Ref<engine::Button> btnContinue;
    std::function<void()> closeCallback;

    static void Show(engine::Transform* parent, std::function<void()> closeAction);

    void awake() override;
};
