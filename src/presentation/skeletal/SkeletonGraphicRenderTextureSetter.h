#pragma once
// For scene templates: gives a UI skeleton graphic its render texture, and the texture's raw
// image a chosen material, at creation.
#include "engine/object/component.h"
#include "engine/render/material.h"

class SkeletonGraphicRenderTextureSetter : public engine::Behaviour {
    ENGINE_CLASS(SkeletonGraphicRenderTextureSetter)
public:
    engine::Ref<engine::Material> _mat;

    void awake() override;
};
