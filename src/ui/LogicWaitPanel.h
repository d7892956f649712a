#pragma once
// The logic-wait overlay: a busy indicator that the scripts show and hide. A built-in version
// serves while the resource update runs; the bundle version takes its place.
#include "engine/object/game_object.h"

class LogicWaitPanel : public engine::Behaviour {
    ENGINE_CLASS(LogicWaitPanel)
public:
    static inline engine::Ref<LogicWaitPanel> _;

    static void InitInResources(engine::Transform* parent);
    static void InitInAb();
    static void SetParentInAb(engine::Transform* parent);
    static void View(bool show);
};
