#pragma once
// Marks its own object to survive scene loads.
#include "engine/object/game_object.h"

class NotDestroyOnLoad : public engine::Behaviour {
    ENGINE_CLASS(NotDestroyOnLoad)
public:
    void awake() override;
};
