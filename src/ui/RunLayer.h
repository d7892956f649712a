#pragma once
// Puts a running object's renderers on two fixed orders: the object's own renderer on posLayer,
// every other active one below it on renderLayer.
#include "engine/object/component.h"

class RunLayer : public engine::Behaviour {
    ENGINE_CLASS(RunLayer)
public:
    int renderLayer = 0;
    int posLayer = 0;
    float moveOffset = 1;

    void ResetChildRenderLayer();
};
