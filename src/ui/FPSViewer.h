#pragma once
// The frame-rate overlay: hides its own object before its first frame and does nothing else.
#include "engine/object/game_object.h"

class FPSViewer : public engine::Behaviour {
    ENGINE_CLASS(FPSViewer)
public:
    float UpdateInterval = 0.5f;  // not used

    void start() override;
};
