#pragma once
// Small components that effect and scene templates carry; they act through their own callbacks.
#include <string>
#include <vector>

#include "engine/animation/curve.h"
#include "engine/app/routine.h"
#include "engine/object/component.h"
#include "engine/object/transform.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/particle_system.h"
#include "engine/skeleton/view/skeleton_view.h"

// Holds two float values on its graphic's (or renderer's) material every frame.
class MaterialPropSetter : public engine::Behaviour {
    ENGINE_CLASS(MaterialPropSetter)
public:
    std::string propName1;
    float propValue1 = 0;
    std::string propName2;
    float propValue2 = 0;
    engine::Ref<engine::Material> _material;

    void on_enable() override;
    void update() override;
};

// On enable, animates named floats of its graphic's (or renderer's) material along curves, paired
// by index, until every curve has ended.
class MaterialPropAnimator : public engine::Behaviour {
    ENGINE_CLASS(MaterialPropAnimator)
public:
    std::vector<std::string> propNames;
    std::vector<engine::AnimationCurve> curves;
    engine::Ref<engine::Material> _material;

    void on_enable() override;
    engine::Routine AnimateProperties();
};

// The material of the UI graphic on the object, else its renderer's own instance; none without either.
engine::Material* effect_material_of(engine::GameObject& go);

// After delay seconds flips "_fanse" of its particle materials, and after delay more flips it back.
class ParticleSystemColorReverse : public engine::Behaviour {
    ENGINE_CLASS(ParticleSystemColorReverse)
public:
    float delay = 1;
    float duration = 1;  // not used
    std::vector<engine::Ref<engine::Material>> _particleMaterials;

    void awake() override;
    void start() override;
    void update() override;
    static void Flip(engine::Material& m);

private:
    int flips_ = -1;  // -1 before start, then flips done
    double waited_ = 0;
};

// Pauses its child particle systems while enabled and plays them when disabled.
class EffectPauseGroup : public engine::Behaviour {
    ENGINE_CLASS(EffectPauseGroup)
public:
    std::vector<engine::Ref<engine::ParticleSystem>> _particles;

    void awake() override;
    void on_enable() override;
    void on_disable() override;
};

// Restarts the set animation of its child world-space skeletons whenever it is enabled.
class EffectReplayGroup : public engine::Behaviour {
    ENGINE_CLASS(EffectReplayGroup)
public:
    std::vector<engine::Ref<engine::SkeletonAnimation>> _spines;

    void awake() override;
    void on_enable() override;
};

// Builds the "WeatherFall" mesh of camera-facing quads for a falling-weather shader.
class FallMesh : public engine::Behaviour {
    ENGINE_CLASS(FallMesh)
public:
    engine::Vector3 size{300, 200, 300};
    int count = 10;
    bool test = false;

    // count^3 quads on a unit grid centred on the origin; none, with an error line, when the
    // mesh would pass the vertex limit or count is negative.
    static engine::Ref<engine::Mesh> BuildMesh(engine::Vector3 size, int count);

    void start() override;
    void update() override;

private:
    void assign();
};

// Endless side-scrolling of a back and a front row of scenery segments.
class LoopScene : public engine::Behaviour {
    ENGINE_CLASS(LoopScene)
public:
    float speedXBack = -0.1f;
    float stepBack = 16;
    std::vector<engine::Ref<engine::Transform>> subScenesBack;
    int _currentIndexBack = 0;
    float speedXFront = -0.1f;
    float stepFront = 16;
    std::vector<engine::Ref<engine::Transform>> subScenesFront;
    int _currentIndexFront = 0;

    void update() override;
};

// The effect components for templates and scenes; safe to call more than once.
void register_effect_component_types();
